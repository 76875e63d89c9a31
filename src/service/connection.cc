// The reader service's connection loop: keeps Telegram connected for as long
// as the process lives.

#include <chrono>
#include <system_error>

#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "service/engine_keeper.h"
#include "service/reader_app.h"
#include "storage/store.h"
#include "telegram/client_options.h"
#include "telegram/reader.h"
#include "util/log.h"

namespace ryx {
namespace {

asio::awaitable<void> pause(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds)));
  co_await timer.async_wait(asio::use_awaitable);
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

asio::awaitable<void> ReaderApp::connection_loop() {
  // Messages come only once the engine has its state, read while the page is served.
  if (!keeper_->loaded()) co_await load_engine_state(*keeper_);
  TelegramReader& tg = *tg_;
  for (;;) {
    try {
      const ApiKey key = load_api_key(store_.settings);
      if (co_await tg.connect()) {
        // Waits for the user to log in through the web page. A key entered
        // meanwhile (the one in use was refused at the login) takes a new
        // client at once: this one keeps the key it was made with.
        bool new_key = false;
        while (tg.status() != "online") {
          if (!tg.has_client() || !tg.is_connected()) break;
          if ((new_key = load_api_key(store_.settings) != key)) break;
          co_await pause(1);
        }
        if (new_key) continue;
        if (tg.status() == "online") {
          _report_catch_up(co_await tg.catch_up(catch_up_map(store_)));
          co_await tg.run_forever();
        }
      } else if (tg.status() == "no_api_key") {
        while (load_api_key(store_.settings).id == 0) co_await pause(2);
        continue;  // the key is there: connect at once
      }
    } catch (const std::system_error& e) {
      if (e.code() == asio::error::operation_aborted) throw;  // the loop is being stopped
      log::ryx().error("telegram connection: {}", e.what());
    } catch (const std::exception& e) {
      log::ryx().error("telegram connection: {}", e.what());
    }
    // On the service's clock: a stretch of time that tests step over, where
    // the polls above watch for a change made on the event loop.
    co_await clock_->sleep(20);
  }
}

}  // namespace ryx
