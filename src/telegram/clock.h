#pragma once
// Wall-clock time and waiting, behind an interface so that tests of flood
// waits and QR renewals control time instead of sleeping.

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
