/*
 * Connects a TelegramReader through the demo client factory with api_id 0 and expects it to be
 * online without any login step. It then lists the demo dialogs. The reader lives in its own
 * scope, so it is gone before the stored session and the absence of a tdlib folder are checked.
 */
#include "cli/demo_client.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "storage/store.h"
#include "support/temp_dir.h"
#include "telegram/reader.h"

namespace ryx {
namespace {

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  // An io_context whose last run ended for lack of work stays stopped, so without restart() the
  // second task would not run.
  io.restart();
  io.run_for(std::chrono::seconds(5));
  return result.get();
}

TEST(DemoClient, OnlineAtOnceWithTheDemoDialogsAndTheStoredLoginKept) {
  test::TempDir dir;
  Store store(dir / "home");
  store.settings.api_id = 0;  // no key needed
  store.save_session("a real login");
  ReaderOptions options;
  options.clients = std::make_shared<DemoClientFactory>();
  asio::io_context io;
  {
    TelegramReader reader(store, {}, options);
    EXPECT_TRUE(reader.available());
    EXPECT_TRUE(run(io, reader.connect()));
    EXPECT_EQ(reader.status(), "online");
    EXPECT_EQ(reader.me(), "Demo account (@demo_trader)");
    const auto dialogs = run(io, reader.dialogs(1));
    ASSERT_EQ(dialogs.size(), 6u);
    EXPECT_EQ(dialogs[0].title, "Gold Signals VIP");
    EXPECT_EQ(dialogs[4].kind, "group");
    EXPECT_EQ(dialogs[5].id, -1001000000006);
  }
  EXPECT_EQ(store.load_session(), "a real login");
  EXPECT_FALSE(std::filesystem::exists(dir / "home" / "tdlib"));
}

}  // namespace
}  // namespace ryx
