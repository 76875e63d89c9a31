// A stand-alone web server over a static folder, with the test backend and a
// representative `state` endpoint: what the web benchmark drives with wrk.
//
//   web_test_server <static folder> <token> [port]
//
// Prints "port <n>" once listening; stops on SIGINT or SIGTERM.

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "test_server.h"
#include "web/state.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <static folder> <token> [port]\n", argv[0]);
    return 2;
  }
  ryx::test::FakeBackend backend;
  backend.folder = argv[1];
  backend.token_text = argv[2];
  const int port = argc > 3 ? std::atoi(argv[3]) : 0;
  backend.table["state"] = ryx::state_endpoint(
      [] {
        ryx::StateValues v;
        v.status = "online";
        v.me = "Trader";
        v.tg_available = true;
        v.seq = 1234;
        v.common = "/home/trader/.wine/drive_c/users/trader/AppData/Roaming/MetaQuotes/Terminal/Common/Files";
        for (int i = 1; i <= 4; ++i) {
          v.channels.push_back({{"id", -1001000000000 - i}, {"name", "Channel " + std::to_string(i)},
                                {"enabled", true}, {"username", ""}});
        }
        v.eas.push_back({{"login", "5012345"}, {"alive", true}});
        v.proxy = {{"type", "socks5"}, {"host", "127.0.0.1"}, {"port", 1080}, {"password", "pw"}};
        v.uptime = 3600;
        v.feed_n = 77;
        return v;
      },
      "1.0.0");

  try {
    asio::io_context io;
    ryx::WebServer server(io, backend, "127.0.0.1", port);
    server.start();
    std::printf("port %d\n", server.port());
    std::fflush(stdout);
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](std::error_code, int) { server.stop(); });
    io.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
