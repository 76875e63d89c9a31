/*
 * Pins how a time becomes a message id, then runs demo() on a clock that stands still to show that
 * posts sharing one tenth of a second still get ids of their own.
 */
#include "cli/demo.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "service/reader_app.h"
#include "storage/store.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace ryx {
namespace {

TEST(Demo, MessageIdIsTenthsOfSecondsModuloTwoBillion) {
  // 1767225600.35 s is 17672256003 whole tenths; taking off 8 times two billion leaves 1672256003.
  EXPECT_EQ(demo_message_id(1'767'225'600.35), 1'672'256'003);
  EXPECT_EQ(demo_message_id(0.09), 0);
}

TEST(Demo, PostsWithinOneTenthGetDistinctIncreasingIds) {
  test::TempDir dir;
  ::unsetenv("RYX_BRIDGE");
  Store store(dir / "home");
  store.settings.common_dir = (dir / "none").string();
  asio::io_context io;
  ReaderAppOptions options;
  options.clock = std::make_shared<test::ManualClock>(io, 1'767'225'600.35);  // time stands still
  ReaderApp app(store, options);
  bool done = false;
  asio::co_spawn(io, demo(app, 1e6), [&](std::exception_ptr e) {
    done = true;
    if (e) std::rethrow_exception(e);
  });
  io.run();
  ASSERT_TRUE(done);
  const auto records = store.read_history(DEMO_CH);
  ASSERT_EQ(records.size(), 8u);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The first post takes the id of its time, and later ones count up by one from there.
    EXPECT_EQ(records[i]["mid"], 1'672'256'003 + static_cast<std::int64_t>(i));
    EXPECT_EQ(records[i]["ts"], 1'767'225'600);
  }
  EXPECT_EQ(app.feed_after(0).n, 9);  // every post was read, none dropped as a repeat
}

}  // namespace
}  // namespace ryx
