/*
 * Checks the JSON that state_object builds from a ReaderStatus and the endpoint that serves it.
 * The first two tests call state_object directly, once for the exact text and once for how the
 * proxy block is masked. The last test wraps a gathering callback with state_endpoint and runs the
 * resulting coroutines on a local io_context, so no server or socket is involved.
 */
#include "web/state.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace ryx {
namespace {

TEST(StateObject, KeysInOrderAndSettingsAsStored) {
  ReaderStatus v;
  v.status = "online";
  v.me = "Ana";
  v.seq = 42;
  v.common = "/home/ana/.wine/Common/Files";
  v.channels = json::array({{{"id", -1001}, {"name", "Gold"}, {"enabled", true}, {"username", ""}}});
  v.web_port = "9000";  // a value of the wrong type is shown as it stands
  v.own_api = true;
  v.uptime = 7;
  v.feed_n = 3;
  v.bridge_error = "no Common folder";
  // Comparing the dumped text rather than parsed JSON also pins key order, spacing and number
  // form, such as 72.0 against 600. Fields left unset above still have to appear, for example eas
  // as [] and proxy as {}.
  EXPECT_EQ(dump_line(state_object(v, "1.0.0")),
            R"({"version": "1.0.0", "status": "online", "me": "Ana", "tg_error": "", "tg_available": false, )"
            R"("seq": 42, "common": "/home/ana/.wine/Common/Files", )"
            R"("channels": [{"id": -1001, "name": "Gold", "enabled": true, "username": ""}], "eas": [], "proxy": {}, )"
            R"("settings": {"common_dir": "", "web_port": "9000", "open_hours": 72.0, "dup_window": 600, "own_api": true}, )"
            R"("uptime": 7, "feed_n": 3, "bridge_error": "no Common folder"})");
  // Demo mode overrides two stored values: v still holds the Linux path and the bridge error, yet
  // the output shows a fixed Windows path and an empty error.
  v.demo = true;
  EXPECT_EQ(state_object(v, "1.0.0")["common"], R"(C:\Users\Trader\AppData\Roaming\MetaQuotes\Terminal\Common\Files)");
  EXPECT_EQ(state_object(v, "1.0.0")["bridge_error"], "");
}

// A password or secret that holds something comes out as "***", even when it is the number 1234.
// An empty string or null stays as it is, so a reader can tell unset from hidden. Keys that are
// absent are not added, and a null proxy becomes an empty object.
TEST(StateObject, ProxySecretsHidden) {
  struct Case {
    json stored;
    json shown;
  };
  const Case cases[] = {
      {{{"type", "socks5"}, {"host", "h"}, {"port", 1080}, {"user", "u"}, {"password", "pw"}, {"secret", ""}},
       {{"type", "socks5"}, {"host", "h"}, {"port", 1080}, {"user", "u"}, {"password", "***"}, {"secret", ""}}},
      {{{"type", "mtproxy"}, {"secret", "ee00"}}, {{"type", "mtproxy"}, {"secret", "***"}}},
      {{{"host", "h"}, {"password", nullptr}}, {{"host", "h"}, {"password", nullptr}}},
      {{{"host", "h"}, {"password", 1234}}, {{"host", "h"}, {"password", "***"}}},
      {json::object(), json::object()},
      {nullptr, json::object()},
  };
  for (const auto& c : cases) {
    ReaderStatus v;
    v.proxy = c.stored;
    EXPECT_EQ(state_object(v, "1.0.0")["proxy"], c.shown) << c.stored.dump();
  }
}

TEST(StateEndpoint, GathersAtEveryCall) {
  int calls = 0;
  const Endpoint endpoint = state_endpoint(
      [&] {
        ReaderStatus v;
        v.feed_n = ++calls;
        return v;
      },
      "1.0.0");
  // Both coroutines wait until run() drives them on this thread, so get() must come after it or it
  // would block forever. Two calls to one endpoint must give feed_n 1 and then 2; a result cached
  // from the first call would show 1 twice.
  asio::io_context io;
  Request request;
  auto first = asio::co_spawn(io, endpoint(request), asio::use_future);
  auto second = asio::co_spawn(io, endpoint(request), asio::use_future);
  io.run();
  const Response a = first.get(), b = second.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.ctype, "application/json");
  EXPECT_EQ(parse_json(a.body).value()["feed_n"], 1);
  EXPECT_EQ(parse_json(b.body).value()["feed_n"], 2);
}

}  // namespace
}  // namespace ryx
