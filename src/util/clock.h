#pragma once
// Wall-clock time and waiting, behind an interface so that tests control
// time instead of sleeping. One clock is shared by the reader service, the
// journal and Telegram access, so the times they write agree.

#include <asio/awaitable.hpp>

namespace ryx {

class Clock {
 public:
  virtual ~Clock() = default;
  // Unix seconds.
  [[nodiscard]] virtual double now() const = 0;
  // Waits this many seconds on the event loop; cancellable like a timer.
  virtual asio::awaitable<void> sleep(double seconds) = 0;
};

// The real clock: the system time and steady timers.
class SystemClock final : public Clock {
 public:
  [[nodiscard]] double now() const override;
  asio::awaitable<void> sleep(double seconds) override;
};

}  // namespace ryx
