// The thread engine on a long, realistic stream of channel messages, and the
// engine state file at the retention limits (saved after every published
// batch, so its cost is paid per batch).

#include "threads/engine.h"
#include "threads/engine_state.h"
#include "bridge/replay.h"
#include "recognise/parser.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using ryx::ChannelState;
using ryx::ChannelStates;
using ryx::MsgInfo;
using ryx::Thread;
using ryx::ThreadEngine;

// One message of the stream: new, edited or deleted.
struct Step {
  enum Op { New, Edit, Delete } op;
  ryx::Post post;
};

Step step(Step::Op op, std::int64_t ch, std::int64_t mid, std::int64_t ts, std::int64_t ets, std::string text,
          std::int64_t reply) {
  return {op, {.ch = ch, .chn = "Channel", .mid = mid, .ts = ts, .ets = ets, .reply = reply, .text = std::move(text)}};
}

constexpr std::int64_t T0 = 1700000000;

const char* const SYMBOLS[] = {"GOLD", "EURUSD", "GBPUSD", "US30", "BTCUSD", "USDJPY", "NAS100", "XAGUSD"};
const char* const FOLLOWS[] = {
    "TP1 hit \u2705", "move SL to entry", "close half", "TP2 reached, SL to TP1", "close all now",
    "SL hit", "cancelled", "move SL to 2345", "all TPs hit", "close 30%",
};
const char* const CHATTER[] = {
    "Good morning traders! First idea of the day coming up.",
    "Gold looks bullish, waiting to buy",
    "+120 pips profit this week \U0001F4B0\U0001F4B0",
    "Join our VIP group for more signals",
};

// A day of many channels: signals with levels, updates, replies and unlinked
// follow-ups, edits of signals and follow-ups, chatter and a few deletions.
std::vector<Step> stream(int channels, int count, std::uint32_t seed, std::int64_t start = T0) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  std::vector<std::int64_t> next_mid(channels, 1);
  std::vector<std::vector<std::int64_t>> signals(channels);
  std::vector<Step> posts;
  posts.reserve(count);
  std::int64_t ts = start;
  for (int i = 0; i < count; ++i) {
    const int c = pick(channels);
    const std::int64_t ch = -1001000000000 - c;
    ts += 1 + pick(20);
    const std::int64_t mid = next_mid[c]++;
    const int roll = pick(100);
    auto& sigs = signals[c];
    const std::int64_t recent = sigs.empty() ? 0 : sigs[sigs.size() - 1 - pick(std::min<int>(5, sigs.size()))];
    if (roll < 25) {
      const char* sym = SYMBOLS[pick(8)];
      const bool buy = pick(2);
      const int base = 1000 + pick(3000);
      std::string text = std::string(sym) + (buy ? " BUY" : " SELL") + " @ " + std::to_string(base) +
                         "\nSL " + std::to_string(buy ? base - 10 : base + 10) + "\nTP1 " +
                         std::to_string(buy ? base + 10 : base - 10) + "\nTP2 " +
                         std::to_string(buy ? base + 20 : base - 20) + "\n\U0001F4C8 risk 1%";
      posts.push_back(step(Step::New, ch, mid, ts, 0, std::move(text), 0));
      sigs.push_back(mid);
    } else if (roll < 30) {
      posts.push_back(step(Step::New, ch, mid, ts, 0, "GOLD BUY NOW", 0));
      sigs.push_back(mid);
    } else if (roll < 37) {
      posts.push_back(step(Step::New, ch, mid, ts, 0, "SL " + std::to_string(1000 + pick(3000)) + " TP 2360", 0));
    } else if (roll < 62) {
      posts.push_back(step(Step::New, ch, mid, ts, 0, FOLLOWS[pick(10)], recent));
    } else if (roll < 72) {
      posts.push_back(step(Step::New, ch, mid, ts, 0, FOLLOWS[pick(10)], 0));
    } else if (roll < 82 && recent != 0) {
      const int base = 1000 + pick(3000);
      posts.push_back(step(Step::Edit, ch, recent, ts - 30, ts,
                       "GOLD BUY @ " + std::to_string(base) + "\nSL " + std::to_string(base - 15) +
                           "\nTP1 " + std::to_string(base + 10) + " \u2705\nTP2 " + std::to_string(base + 20),
                       0));
    } else if (roll < 84 && recent != 0) {
      posts.push_back(step(Step::Delete, ch, recent, ts, 0, "", 0));
    } else {
      posts.push_back(step(Step::New, ch, mid, ts, 0, CHATTER[pick(4)], 0));
    }
  }
  return posts;
}

std::size_t feed(ThreadEngine& engine, const std::vector<Step>& posts) {
  std::size_t events = 0;
  for (const auto& [op, p] : posts) {
    switch (op) {
      case Step::New: events += engine.on_message(p).size(); break;
      case Step::Edit: events += engine.on_edit(p).size(); break;
      case Step::Delete: events += engine.on_delete(p.ch, p.chn, {p.mid}, p.ts).size(); break;
    }
  }
  return events;
}

void BM_Stream(benchmark::State& state) {
  const auto posts = stream(50, static_cast<int>(state.range(0)), 7);
  std::size_t events = 0;
  for (auto _ : state) {
    ThreadEngine engine;
    events += feed(engine, posts);
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(posts.size() * state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Stream)->Arg(50000)->Unit(benchmark::kMillisecond);

// A history export's replay of the same kind of stream, as its archive holds
// it: every message once with its final text, deleted ones missing, oldest
// first. Its msgs/s stands beside BM_Stream's live rate.
std::vector<ryx::json> archive_of(const std::vector<Step>& posts) {
  std::map<std::pair<std::int64_t, std::int64_t>, ryx::json> kept;
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  for (const auto& [op, p] : posts) {
    const auto key = std::make_pair(p.ch, p.mid);
    if (op == Step::New) {
      kept[key] = ryx::json{{"ch", p.ch}, {"chn", p.chn}, {"mid", p.mid}, {"ts", p.ts}, {"ets", 0},
                            {"reply", p.reply}, {"text", p.text}, {"media", false}};
      order.push_back(key);
    } else if (op == Step::Edit && kept.count(key)) {
      kept[key]["text"] = p.text;
      kept[key]["ets"] = p.ets;
    } else if (op == Step::Delete) {
      kept.erase(key);
    }
  }
  std::vector<ryx::json> records;
  for (const auto& key : order)
    if (auto it = kept.find(key); it != kept.end()) records.push_back(it->second);
  return records;
}

void BM_BuildEvents(benchmark::State& state) {
  // About 20,000 archived messages of 8 channels: edits and deletions of the
  // stream are not records of their own.
  const auto records = archive_of(stream(8, static_cast<int>(state.range(0)), 7));
  std::size_t events = 0;
  for (auto _ : state) events += ryx::build_events(records, nullptr).events.size();
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(records.size() * state.iterations()),
                                                benchmark::Counter::kIsRate);
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["messages"] = static_cast<double>(records.size());
}
BENCHMARK(BM_BuildEvents)->Arg(23300)->Unit(benchmark::kMillisecond);

// The recogniser's share of BM_Stream: the same texts read without the engine.
void BM_StreamParseOnly(benchmark::State& state) {
  const auto posts = stream(50, static_cast<int>(state.range(0)), 7);
  for (auto _ : state) {
    for (const auto& [op, p] : posts) {
      if (op != Step::Delete) benchmark::DoNotOptimize(ryx::parse(p.text));
    }
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(posts.size() * state.iterations()),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamParseOnly)->Arg(50000)->Unit(benchmark::kMillisecond);

// 50 channels at the retention limits: 4,000 message records and 500 threads
// each, the records carrying targets and signatures.
ChannelStates full_state() {
  ChannelStates channels;
  for (int c = 0; c < 50; ++c) {
    const std::int64_t ch = -1001000000000 - c;
    ChannelState& st = channels[ch];
    for (std::int64_t i = 0; i < 4000; ++i) {
      const std::int64_t mid = 100000 + i;
      MsgInfo m;
      m.ts = T0 + i * 60;
      if (i % 8 == 0) {
        Thread t;
        t.key = ryx::thread_key(ch, mid);
        t.mid = mid;
        t.ts = m.ts;
        t.sym = "XAUUSD";
        t.side = i % 16 ? "BUY" : "SELL";
        t.entry = {2350.5};
        t.sl = 2340.25;
        t.tps = {2360, 2370, 0};
        t.risk = 1;
        t.last_ts = m.ts + 300;
        t.hits = {1};
        t.hash = "0123456789abcdef";
        st.threads[t.key] = t;
        st.order.push_back(t.key);
        m.kind = "SIGNAL";
        m.thread = t.key;
      } else if (i % 8 < 5) {
        m.kind = "FOLLOW";
        m.thread = ryx::thread_key(ch, mid - i % 8);
        m.targets = {m.thread};
        m.acts = {"tphit:1:0", "be:0:0"};
      } else {
        m.kind = "INFO";
      }
      st.msgs[mid] = std::move(m);
    }
  }
  return channels;
}

void BM_ToJson(benchmark::State& state) {
  ThreadEngine engine;
  engine.load_json(ryx::state_to_json(full_state()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = engine.to_json();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToJson)->Unit(benchmark::kMillisecond);

void BM_LoadJson(benchmark::State& state) {
  const std::string text = ryx::state_to_json(full_state());
  for (auto _ : state) {
    ThreadEngine engine;
    engine.load_json(text);
    if (engine.channels().size() != 50) state.SkipWithError("state did not load");
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_LoadJson)->Unit(benchmark::kMillisecond);

// Per-message cost on an empty engine and on one at the retention limits
// whose stored threads are past their open window (as they are in a channel
// that has run for weeks): the two must be alike.
void BM_MessagesOnState(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  const std::string text = full ? ryx::state_to_json(full_state()) : "{}";
  auto posts = stream(50, 2000, 11, T0 + 1000000);
  for (auto& [op, p] : posts) {  // above the stored ids, so nothing is pruned at once
    p.mid += 200000;
    if (p.reply != 0) p.reply += 200000;
  }
  std::size_t n = 0;
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<ThreadEngine>();
    engine->load_json(text);
    state.ResumeTiming();
    events += feed(*engine, posts);
    n += posts.size();
    state.PauseTiming();
    engine.reset();  // freeing a full state is not per-message work
    state.ResumeTiming();
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  state.counters["events/msg"] = static_cast<double>(events) / static_cast<double>(n);
}
BENCHMARK(BM_MessagesOnState)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
