#include "cli/run_loop.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "cli/browser.h"
#include "cli/web_address.h"
#include "service/engine_keeper.h"
#include "service/reader_app.h"
#include "storage/store.h"
#include "telegram/client_options.h"
#include "telegram/reader.h"
#include "util/log.h"
#include "util/program_dir.h"
#include "web/api.h"
#include "web/server.h"

namespace ryx {
namespace {

asio::awaitable<void> pause(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds)));
  co_await timer.async_wait(asio::use_awaitable);
}

// Logs what escapes a background task; the loop goes on with the others.
void report(const char* task, std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& err) {
    log::ryx().error("{} stopped: {}", task, err.what());
  }
}

}  // namespace

std::map<std::int64_t, std::int64_t> catch_up_map(const Store& store) {
  std::map<std::int64_t, std::int64_t> last;
  for (const auto& channel : store.settings.channel_list()) {
    for (const auto& record : store.read_history(channel.id)) {
      const auto it = record.find("mid");
      if (it == record.end() || !it->is_number_integer()) continue;
      const auto mid = it->get<std::int64_t>();
      auto [pos, inserted] = last.emplace(channel.id, mid);
      if (!inserted && mid > pos->second) pos->second = mid;
    }
  }
  return last;
}

asio::awaitable<void> connection_loop(ReaderApp& app) {
  TelegramReader& tg = *app.tg;
  for (;;) {
    try {
      if (co_await tg.connect()) {
        // Waits for the user to log in through the web page.
        while (tg.status() != "online") {
          if (!tg.has_client() || !tg.is_connected()) break;
          co_await pause(1);
        }
        if (tg.status() == "online") {
          co_await tg.catch_up(catch_up_map(app.store));
          co_await tg.run_forever();
        }
      } else if (tg.status() == "no_api_key") {
        while (load_api_key(app.store.settings).id == 0) co_await pause(2);
        continue;  // the key is there: connect at once
      }
    } catch (const std::exception& e) {
      log::ryx().error("telegram connection: {}", e.what());
    }
    co_await pause(20);
  }
}

namespace {

// Messages come only once the engine has its state, read while the page is served.
asio::awaitable<void> load_then_connect(ReaderApp& app) {
  if (!app.state().loaded()) co_await load_engine_state(app.state());
  co_await connection_loop(app);
}

}  // namespace

int run_reader(ReaderApp& app, const RunOptions& options) {
  asio::io_context io;
  ReaderWeb backend(app, find_static_dir(program_dir()));
  WebServer server(io, backend, options.host, options.port, options.allow_remote);
  // Stopping is armed first, so a Ctrl+C at any moment from here on saves the engine.
  // A closed terminal (SIGHUP, as when an SSH session ends) stops it the same way.
  asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([&](const std::error_code&, int) {
    server.stop();
    io.stop();
  });
  server.start();  // a port in use ends the command here, before anything is printed

  const WebAddress address =
      web_address(options.host, server.port(), app.token, options.allow_remote, machine_name());
  std::printf("\nRYX Reader %s is running. Open %s\n", RYX_VERSION, address.url.c_str());
  for (const auto& note : address.notes) std::printf("%s\n", note.c_str());
  std::printf("(press Ctrl+C to stop)\n\n");
  std::fflush(stdout);
  if (options.open_browser) open_in_browser(address.url);

  asio::co_spawn(io, app.heartbeat_loop(), [](std::exception_ptr e) { report("heartbeat", e); });
  asio::co_spawn(io, load_then_connect(app), [](std::exception_ptr e) { report("connection loop", e); });

  io.run();

  app.tg->shutdown();
  app.save_engine();
  std::printf("stopped\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace ryx
