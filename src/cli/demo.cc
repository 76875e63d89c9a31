/*
 * Plays a fixed script of posts into the reader service and then reports where the resulting
 * events went. demo waits out each post's delay, builds a record of the post and awaits the
 * service's handler before the next delay starts. demo_report reads the service's journal tally,
 * so it belongs after the script has run.
 */
#include "cli/demo.h"

#include <chrono>
#include <cmath>
#include <string>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "service/reader_app.h"
#include "util/json.h"
#include "util/log.h"

namespace ryx {

const DemoMessage demo_messages[8] = {
    {3, "Good morning traders! First idea of the day coming up."},
    {6, "XAUUSD BUY NOW\nSL 60 pips\nTP1 30 pips\nTP2 60 pips\nTP3 open"},
    {20, "EURUSD SELL NOW\nSL 25 pips\nTP 20 / 40 pips"},
    {30, "Gold TP1 hit \u2705 move SL to entry"},
    {25, "EURUSD close half"},
    {20, "Weekly results: +350 pips"},
    {20, "GOLD close the rest now"},
    {20, "EURUSD close all"},
};

// The remainder stays below 2e9 and so fits in 32 bits: t = 1700000000.25 gives 17000000002, then
// 1000000002.
std::int64_t demo_message_id(double t) {
  return static_cast<std::int64_t>(std::floor(t * 10)) % 2'000'000'000;
}

asio::awaitable<void> demo(ReaderApp& app, double speed) {
  if (!(speed >= 0.01)) speed = 0.01;  // also for NaN
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::int64_t last_mid = -1;
  for (const auto& message : demo_messages) {
    // The delay starts after the previous post was handled, so handling time adds to it. At speed
    // 10 a delay of 6 becomes 0.6 seconds.
    timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(message.delay / speed)));
    co_await timer.async_wait(asio::use_awaitable);
    const double t = app.now();
    json record = json::object();
    record["ch"] = DEMO_CH;
    record["chn"] = DEMO_NAME;
    // At high speeds two posts can fall into the same tenth of a second; a
    // channel never repeats an id, and the service would drop the second as
    // a repeated delivery, so ids are kept increasing.
    std::int64_t mid = demo_message_id(t);
    // Two posts that both compute 500 become 500 and 501; an id that wrapped round to 0 also
    // continues above the last one.
    if (mid <= last_mid) mid = last_mid + 1;
    last_mid = mid;
    record["mid"] = mid;
    record["ts"] = static_cast<std::int64_t>(t);
    record["text"] = std::string(message.text);
    record["reply"] = 0;
    co_await app.on_telegram("new", std::move(record));
  }
}

namespace {

std::string events(std::int64_t n) { return std::to_string(n) + (n == 1 ? " event" : " events"); }

}  // namespace

int demo_report(const ReaderApp& app) {
  const JournalTally& tally = app.journal_tally();
  const std::string journal = tally.journal.string();
  if (tally.written == 0 && tally.failed == 0) {
    log::ryx().warn("demo: the events went to no journal: {}", app.bridge_error());
    return 0;
  }
  // Here failed is above zero, as the case with both counts at zero has returned already.
  if (tally.written == 0) {
    log::ryx().error("demo: none of the {} reached the journal {}: {}", events(tally.failed), journal, tally.error);
    return 1;
  }
  if (tally.failed > 0) {
    log::ryx().warn("demo: {} written to the journal {}, {} not: {}", events(tally.written), journal,
                    events(tally.failed), tally.error);
  } else {
    log::ryx().info("demo: {} written to the journal {}", events(tally.written), journal);
  }
  return 0;
}

}  // namespace ryx
