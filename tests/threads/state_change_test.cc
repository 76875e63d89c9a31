#include "threads/state_change.h"

#include <gtest/gtest.h>

#include <random>

#include "threads/engine.h"
#include "threads/records.h"

namespace ryx {
namespace {

using test::open_thread;
using test::signal_record;

constexpr std::int64_t BASE_TS = 1'800'000'000;

// What the engine does to its state, told change by change (through the
// line form) to a second state, must leave the two equal after every
// message: new signals, replies, updates, unlinked follow-ups, edits and
// deletions, with message pruning (a small keep_msgs) and thread pruning
// (over 500 signals in a channel).
TEST(StateChange, ChangesRebuildTheEnginesStateMessageByMessage) {
  ThreadEngine engine({}, 72.0, 600, /*keep_msgs=*/40);
  ChannelStates told;
  std::mt19937 rng(3);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  const char* symbols[] = {"XAUUSD", "EURUSD", "GBPUSD"};
  const char* follows[] = {"TP1 hit", "move SL to entry", "close half", "SL hit", "close all", "TP2 hit"};
  std::int64_t mids[2] = {1, 1};
  for (int i = 0; i < 2400; ++i) {
    const int c = pick(2);
    const std::int64_t ch = -1001000000001 - c;
    const std::int64_t ts = BASE_TS + i * 20;
    const int roll = pick(100);
    const std::int64_t known = mids[c] > 1 ? mids[c] - 1 - pick(static_cast<int>(std::min<std::int64_t>(mids[c] - 1, 30))) : 0;
    const ChangeWatch watch(engine.channels(), ch);
    std::vector<Event> events;
    std::int64_t mid = 0;
    if (roll < 8 && known) {
      mid = known;
      const std::string text = pick(2) ? std::string(symbols[pick(3)]) + " SELL @ " + std::to_string(900 + i)
                                       : std::string(follows[pick(6)]);
      events = engine.on_edit(Post{.ch = ch, .chn = "C", .mid = mid, .ts = ts - 100, .ets = ts, .text = text});
    } else if (roll < 12 && known) {
      events = engine.on_delete(ch, "C", {known, known + 1}, ts);
    } else {
      mid = mids[c]++;
      std::string text;
      std::int64_t reply = 0;
      if (roll < 55) {
        text = std::string(symbols[pick(3)]) + (pick(2) ? " BUY @ " : " SELL @ ") + std::to_string(1000 + i) +
               " SL " + std::to_string(990 + i) + " TP " + std::to_string(1010 + i);
      } else if (roll < 75) {
        text = follows[pick(6)];
        reply = known;
      } else if (roll < 85) {
        text = "SL " + std::to_string(980 + i) + " TP " + std::to_string(1050 + i);
        reply = pick(2) ? known : 0;
      } else {
        text = std::string(symbols[pick(3)]) + " " + follows[pick(6)];
      }
      events = engine.on_message(Post{.ch = ch, .chn = "C", .mid = mid, .ts = ts, .reply = reply, .text = text});
    }
    const StateChange change = watch.finish(engine.channels(), mid, events);
    apply_change(told, change_from_json(json::parse(change_to_json(change).dump())));
    ASSERT_TRUE(told == engine.channels()) << "after message " << i << ": " << change_to_json(change).dump();
  }
  EXPECT_EQ(engine.channels().at(-1001000000001).order.size(), 500u);  // thread pruning took place
}

// A loaded state may hold more than 500 thread keys; the first new message
// prunes many at once, which the change tells by the whole order.
TEST(StateChange, APruneOfManyThreadsIsToldWhole) {
  ThreadEngine engine;
  ChannelStates start;
  ChannelState& st = start[-1001];
  for (int mid = 1; mid <= 520; ++mid) {
    const std::string key = thread_key(-1001, mid);
    st.threads[key] = open_thread(key, mid, BASE_TS);
    st.order.push_back(key);
    st.msgs[mid] = signal_record(key, BASE_TS);
  }
  ChannelStates told = start;
  engine.replace_state(std::move(start));
  const ChangeWatch watch(engine.channels(), -1001);
  const auto events = engine.on_message(Post{.ch = -1001, .mid = 600, .ts = BASE_TS + 10, .text = "EURUSD SELL @ 1.1"});
  const StateChange change = watch.finish(engine.channels(), 600, events);
  ASSERT_TRUE(change.order.has_value());
  apply_change(told, change);
  EXPECT_TRUE(told == engine.channels());
  EXPECT_EQ(told.at(-1001).threads.size(), 500u);
}

// A change with every number field filled: a message, a thread with a hit, a cut order.
StateChange signal_change_for_test() {
  StateChange c;
  c.ch = -1001;
  const std::string key = thread_key(-1001, 7);
  c.msgs.emplace_back(7, signal_record(key, 7));
  Thread t = open_thread(key, 7, 7);
  t.hits = {1};
  c.threads.push_back(t);
  c.msgs_from = 3;
  c.order_len = 1;
  return c;
}

TEST(StateChange, AMalformedChangeIsAnError) {
  EXPECT_THROW((void)change_from_json(json::parse(R"({"msgs": []})")), std::runtime_error);
  EXPECT_THROW((void)change_from_json(json::parse(R"({"ch": 1, "threads": [{"key": "x"}]})")), std::runtime_error);
  // Numbers that are not whole numbers of their type do not convert (a cast out of range is undefined).
  const StateChange good = signal_change_for_test();
  for (const char* path : {"/ch", "/msgs/0/id", "/msgs/0/ts", "/threads/0/mid", "/threads/0/last_ts",
                           "/threads/0/hits/0", "/order_len", "/msgs_from"}) {
    for (const char* number : {"1.5", "1e300", "-1e300", "18446744073709551615"}) {
      json j = change_to_json(good);
      j[json::json_pointer(path)] = json::parse(number);
      EXPECT_THROW((void)change_from_json(j), std::runtime_error) << path << " = " << number;
    }
  }
  json negative = change_to_json(good);
  negative["order_len"] = -1;
  EXPECT_THROW((void)change_from_json(negative), std::runtime_error);
  json hit = change_to_json(good);
  hit["threads"][0]["hits"] = {5000000000};
  EXPECT_THROW((void)change_from_json(hit), std::runtime_error);
}

}  // namespace
}  // namespace ryx
