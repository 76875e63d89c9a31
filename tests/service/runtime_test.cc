/*
 * Runs a reader runtime on an event loop that the test itself owns and drives, with a fake
 * Telegram client and a temporary folder tree, and checks the files it leaves while it runs and
 * after it stops. The address file ties the two tests together: the first reads back through
 * recorded_page what the runtime wrote there, the second feeds that function contents written by
 * hand.
 */
#include "service/runtime.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "service/reader_app.h"
#include "storage/store.h"
#include "support/fake_client.h"
#include "support/temp_dir.h"
#include "telegram/reader.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;

TEST(ReaderRuntime, ServesBeatsAndStopsOnItsOwnLoopWithoutSignals) {
  asio::io_context io;  // goes last: the clients made keep timers on it
  test::TempDir dir;
  fs::create_directories(dir / "common");
  Store store(dir / "home");
  store.settings.common_dir = (dir / "common").string();
  store.settings.api_id = 12345;
  store.settings.api_hash = "0123456789abcdef";
  ReaderAppOptions options;
  options.telegram = std::make_shared<ReaderOptions>();
  options.telegram->clients = std::make_shared<test::FakeClientFactory>();
  ReaderApp app(store, options);
  ReaderRuntime runtime(io, app,
                        RuntimeOptions{.host = "127.0.0.1",
                                       .port = 0,
                                       .static_dir = dir / "static",
                                       .address_file = dir / "home" / "web_address"});
  runtime.start();

  // Port 0 has the system pick a free port, so the address is read only after start().
  const std::string url = runtime.address().url;
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_EQ(url.find("http://127.0.0.1:0/"), std::string::npos) << url;  // the port the system chose
  EXPECT_NE(url.find("/?t=" + app.token()), std::string::npos) << url;
  // Recorded for other front ends on the folder, without the token.
  EXPECT_EQ(recorded_page(dir / "home" / "web_address"), url.substr(0, url.find('?')));

  // The wait ends as soon as both conditions hold. The 5 second limit turns a runtime that never
  // gets there into failed expectations below instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((!fs::exists(dir / "common" / "RYX" / "reader.ryx") || app.telegram_status() != "need_login") &&
         std::chrono::steady_clock::now() < deadline)
    io.run_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(dir / "common" / "RYX" / "reader.ryx"));  // the first heartbeat comes at once
  EXPECT_EQ(app.telegram_status(), "need_login");                   // the connection loop runs

  // Absent here, so that finding the file after stop() shows that stopping wrote it.
  EXPECT_FALSE(fs::exists(store.engine_path()));
  runtime.stop();
  EXPECT_TRUE(fs::exists(store.engine_path()));
  EXPECT_FALSE(fs::exists(dir / "home" / "web_address"));
  // Nothing of the reader is left on the host's loop: it runs dry.
  io.restart();
  // run_for returns early and leaves the loop stopped only when no work remains. A timer still
  // pending after 3 seconds would make stopped() false.
  io.run_for(std::chrono::seconds(3));
  EXPECT_TRUE(io.stopped());
  runtime.stop();  // a second stop does nothing more
}

TEST(RecordedPage, OnlyAPlainPageAddressCounts) {
  struct Case {
    const char* content;
    std::optional<std::string> expected;
  };
  // One line end, LF or CRLF, is dropped from a valid address. A query, a missing final slash or
  // another scheme voids the whole content.
  const Case cases[] = {
      {.content = "http://127.0.0.1:8765/\n", .expected = "http://127.0.0.1:8765/"},
      {.content = "http://[::1]:9000/\r\n", .expected = "http://[::1]:9000/"},
      {.content = "", .expected = std::nullopt},
      {.content = "\n", .expected = std::nullopt},
      {.content = "http://127.0.0.1:8765/?t=secret", .expected = std::nullopt},
      {.content = "http://127.0.0.1:8765", .expected = std::nullopt},
      {.content = "file:///etc/", .expected = std::nullopt},
  };
  test::TempDir dir;
  EXPECT_EQ(recorded_page(dir / "missing"), std::nullopt);
  for (const auto& c : cases) {
    test::write_text(dir / "web_address", c.content);
    EXPECT_EQ(recorded_page(dir / "web_address"), c.expected) << c.content;
  }
}

}  // namespace
}  // namespace ryx
