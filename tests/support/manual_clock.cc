/*
 * Sleeps on simulated time: a sleeper waits on a timer that does not expire by itself, and
 * advance() moves the time and cancels the timers that are due.
 */
#include "support/manual_clock.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <system_error>

namespace ryx::test {

asio::awaitable<void> ManualClock::sleep(double seconds) {
  sleeps.push_back(seconds);
  if (auto_advance) {
    now_ += seconds;
    co_return;
  }
  auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::steady_clock::time_point::max());
  const double until = now_ + seconds;
  sleepers_.push_back({until, timer});
  co_await timer->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  std::erase_if(sleepers_, [&](const Sleeper& s) { return s.timer == timer; });
  // advance() cancels due timers only, so waking early means the wait was aborted.
  if (now_ < until) throw std::system_error(asio::error::operation_aborted);
}

void ManualClock::advance(double seconds) {
  now_ += seconds;
  for (auto& s : sleepers_)
    if (s.until <= now_) s.timer->cancel();
}

}  // namespace ryx::test
