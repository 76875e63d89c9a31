/*
 * Takes the time from the system clock but waits on a steady timer, so adjusting the system time
 * does not stretch or shorten a sleep.
 */
#include "util/clock.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

namespace ryx {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

asio::awaitable<void> SystemClock::sleep(double seconds) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Negative and NaN durations both become zero.
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds > 0 ? seconds : 0)));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace ryx
