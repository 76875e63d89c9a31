// The engine keeps an index of each channel's threads up to date as it goes;
// one built afresh from the same state must choose exactly the same. Every
// step of a long random stream runs on the live engine and on a copy made
// from its state just before, and the two must give the same events and
// leave the same state: signals read again under the same id, replies,
// updates, follow-ups with and without a symbol or "all", closes, side
// changes by edits (a closed thread opens again), deletions, threads that
// outlive the open window, times that go back, and pruning of threads and
// of message records.

#include "threads/engine.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace ryx {
namespace {

constexpr std::int64_t FIRST_TS = 1'800'000'000;

TEST(EngineIndex, AnIndexKeptUpToDateChoosesAsOneBuiltAfresh) {
  const auto engine = [] { return ThreadEngine({}, /*open_hours=*/0.5, 600, /*keep_msgs=*/60); };
  ThreadEngine live = engine();
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  const char* symbols[] = {"XAUUSD", "EURUSD", "GBPUSD"};
  const char* follows[] = {"TP1 hit",   "move SL to entry", "close half", "SL hit",
                           "close all", "TP2 hit",          "cancelled",  "all TPs hit"};
  const std::int64_t chs[] = {-1001000000001, -1001000000002};
  std::int64_t next_mid[] = {1, 1};
  std::int64_t ts = FIRST_TS;
  for (int i = 0; i < 5000; ++i) {
    // Phases of many signals (pruning) and of few, in which older threads
    // kept alive by their follow-ups are the newest open ones.
    const int signals = (i / 500) % 2 ? 15 : 50;
    const int c = pick(2);
    const std::int64_t ch = chs[c];
    ts += pick(5) == 0 ? -pick(4000) : pick(300);  // now and then an older message
    const std::int64_t last = next_mid[c] - 1;
    const std::int64_t known = last > 0 ? last - pick(static_cast<int>(std::min<std::int64_t>(last, 40))) : 0;
    const int roll = pick(100);
    std::string signal = std::string(symbols[pick(3)]) + (pick(2) ? " BUY @ " : " SELL @ ") +
                         std::to_string(1000 + pick(50)) + " SL " + std::to_string(990 + pick(5)) + " TP " +
                         std::to_string(1010 + pick(5)) + " TP " + std::to_string(1020 + pick(5)) + " TP " +
                         std::to_string(1030 + pick(5));

    ThreadEngine fresh = engine();
    fresh.replace_state(ChannelStates(live.channels()));
    auto both = [&](auto&& call) {
      const auto expected = call(live);
      ASSERT_EQ(call(fresh), expected) << "step " << i;
    };
    if (roll < 10 && known) {
      const std::string text = pick(2) ? signal : std::string(follows[pick(8)]);
      both([&](ThreadEngine& e) {
        return e.on_edit(Post{.ch = ch, .chn = "C", .mid = known, .ts = ts - 50, .ets = ts, .text = text});
      });
    } else if (roll < 13 && known) {
      both([&](ThreadEngine& e) { return e.on_delete(ch, "C", {known}, ts); });
    } else {
      // A few ids come again: the same signal read a second time.
      const std::int64_t mid = roll < 16 && known ? known : next_mid[c]++;
      std::string text;
      std::int64_t reply = 0;
      if (roll < signals) {
        text = signal;
      } else if (roll < signals + (100 - signals) / 3) {
        text = follows[pick(8)];
        reply = pick(2) ? known : 0;
      } else if (roll < 82) {
        text = std::string(symbols[pick(3)]) + (pick(2) ? " SELL " : " ") + follows[pick(8)];
      } else if (roll < 90) {
        text = "SL " + std::to_string(980 + pick(9)) + " TP " + std::to_string(1050 + pick(9));
      } else {
        text = "Good morning traders";
      }
      both([&](ThreadEngine& e) {
        return e.on_message(Post{.ch = ch, .chn = "C", .mid = mid, .ts = ts, .reply = reply, .text = text});
      });
    }
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fresh.channels() == live.channels()) << "step " << i;
  }
  // Both prunings took place.
  EXPECT_EQ(live.channels().at(chs[0]).order.size(), 500u);
  EXPECT_EQ(live.channels().at(chs[0]).msgs.size(), 60u);
}

}  // namespace
}  // namespace ryx
