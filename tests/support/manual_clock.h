#pragma once
// A clock for tests: time moves only when told.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <memory>
#include <vector>

#include "util/clock.h"

namespace ryx::test {

// In auto mode every sleep advances the time at once (flood waits, history
// pacing); otherwise sleepers wait for advance().
class ManualClock final : public Clock {
 public:
  explicit ManualClock(asio::io_context& io, double start = 1'750'000'000) : io_(io), now_(start) {}
  [[nodiscard]] double now() const override { return now_; }
  asio::awaitable<void> sleep(double seconds) override;
  void advance(double seconds);
  // Sets the time without waking anyone (for tests that only read it).
  void set(double now) { now_ = now; }
  // How many sleeps are waiting right now.
  [[nodiscard]] std::size_t sleeping() const { return sleepers_.size(); }

  bool auto_advance = false;
  std::vector<double> sleeps;  // every sleep asked for, in order

 private:
  struct Sleeper {
    double until;
    std::shared_ptr<asio::steady_timer> timer;
  };
  asio::io_context& io_;
  double now_;
  std::vector<Sleeper> sleepers_;
};

}  // namespace ryx::test
