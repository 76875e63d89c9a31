// The crash drill: a stream of channel posts (signals, replies, updates,
// follow-ups, edits, deletions, media) through `run` on the Telegram test
// double, the reader killed with SIGKILL again and again, at named moments
// (after the input is logged, after its history line, after its journal
// lines, after its state change, inside a compaction) and at random times,
// and started again each time while the double delivers the last updates
// once more. Afterwards the journal must hold, message by message, exactly
// the events of a run that was never killed, and the engine state must read
// the same.
//
// The short form runs by default; RYX_CRASH_DRILL=long runs the long form
// (over 200 kills on a small and on a large state).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "bridge/protocol.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "threads/engine_state.h"
#include "util/json.h"
#include "util/lines.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Process;
using test::read_text;
using test::TempDir;

constexpr std::int64_t SHIFT = 1 << 20;
constexpr std::int64_t FIRST_DATE = 1'900'000'000;
const std::int64_t CHANNELS[] = {-1001000000001, -1001000000002};

json text_content(const std::string& text) {
  return {{"@type", "messageText"}, {"text", {{"@type", "formattedText"}, {"text", text}, {"entities", json::array()}}}};
}

json new_message(std::int64_t ch, std::int64_t sid, std::int64_t date, json content, std::int64_t reply = 0) {
  json reply_to = nullptr;
  if (reply != 0) reply_to = {{"@type", "messageReplyToMessage"}, {"chat_id", ch}, {"message_id", reply * SHIFT}};
  return {{"@type", "updateNewMessage"},
          {"message", {{"@type", "message"}, {"id", sid * SHIFT}, {"chat_id", ch}, {"date", date}, {"edit_date", 0},
                       {"reply_to", reply_to}, {"content", std::move(content)}}}};
}

struct Stream {
  json updates = json::array();
  std::int64_t sentinel_ch = 0, sentinel_mid = 0;
};

// Posts of two channels, picked at random but the same for every seed. Edits
// and deletions name messages at least 24 updates old, so that they are never
// among the updates delivered again after a restart together with their
// message.
Stream make_stream(int count, std::uint32_t seed, std::int64_t first_sid) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  const char* symbols[] = {"XAUUSD", "EURUSD", "GBPUSD", "US30"};
  const char* follows[] = {"TP1 hit", "move SL to entry", "close half", "SL hit", "close now", "TP2 reached"};
  Stream s;
  std::map<std::int64_t, std::int64_t> next_sid;
  struct Posted {
    std::int64_t ch, sid;
    int at;  // index of its last version in the stream
    bool signal, gone;
    std::string text;
  };
  std::vector<Posted> posted;
  for (std::int64_t ch : CHANNELS) next_sid[ch] = first_sid;
  for (int i = 0; i < count; ++i) {
    const std::int64_t ch = CHANNELS[pick(2)];
    const std::int64_t date = FIRST_DATE + i * 30;
    const int roll = pick(100);
    std::vector<Posted*> old;
    for (auto& p : posted)
      if (p.ch == ch && !p.gone && p.at + 24 <= i && p.signal) old.push_back(&p);
    std::vector<Posted*> recent;
    for (auto& p : posted)
      if (p.ch == ch && !p.gone && p.signal && p.at + 40 > i) recent.push_back(&p);
    if (roll < 10 && !old.empty()) {  // an edit of a signal: new levels or the other side
      Posted& p = *old[static_cast<std::size_t>(pick(static_cast<int>(old.size())))];
      p.text = pick(2) ? p.text + " SL " + std::to_string(1500 + i) : "GBPUSD SELL @ 1." + std::to_string(2000 + i);
      p.at = i;
      s.updates.push_back({{"@type", "updateMessageEdited"}, {"chat_id", ch}, {"message_id", p.sid * SHIFT},
                           {"edit_date", date}, {"fake_text", p.text}});
      continue;
    }
    if (roll < 14 && !old.empty()) {
      Posted& p = *old[static_cast<std::size_t>(pick(static_cast<int>(old.size())))];
      p.gone = true;
      s.updates.push_back({{"@type", "updateDeleteMessages"}, {"chat_id", ch}, {"message_ids", {p.sid * SHIFT}},
                           {"is_permanent", true}, {"from_cache", false}});
      continue;
    }
    const std::int64_t sid = next_sid[ch]++;
    std::string text;
    std::int64_t reply = 0;
    bool signal = false;
    if (roll < 45) {
      const int base = 1000 + i * 3;
      text = std::string(symbols[pick(4)]) + (pick(2) ? " BUY @ " : " SELL @ ") + std::to_string(base) + "\nSL " +
             std::to_string(base - 15) + "\nTP1 " + std::to_string(base + 15) + "\nTP2 " + std::to_string(base + 30);
      signal = true;
    } else if (roll < 65 && !recent.empty()) {
      reply = recent[static_cast<std::size_t>(pick(static_cast<int>(recent.size())))]->sid;
      text = follows[pick(6)];
    } else if (roll < 72 && !recent.empty()) {
      reply = recent[static_cast<std::size_t>(pick(static_cast<int>(recent.size())))]->sid;
      text = "SL " + std::to_string(990 + i) + " TP " + std::to_string(1100 + i);
    } else if (roll < 82) {
      text = std::string(symbols[pick(4)]) + " " + follows[pick(6)];
    } else if (roll < 86) {
      s.updates.push_back(new_message(
          ch, sid, date, {{"@type", "messagePhoto"}, {"caption", {{"@type", "formattedText"}, {"text", ""}}}}));
      continue;
    } else {
      text = "Good morning traders, analysis " + std::to_string(i);
    }
    posted.push_back({ch, sid, i, signal, false, text});
    s.updates.push_back(new_message(ch, sid, date, text_content(text), reply));
  }
  const std::int64_t sid = next_sid[CHANNELS[0]]++;
  s.updates.push_back(new_message(CHANNELS[0], sid, FIRST_DATE + count * 30, text_content("EURUSD SELL @ 1.2000 SL 1.2100")));
  s.sentinel_ch = CHANNELS[0];
  s.sentinel_mid = sid;
  return s;
}

// A state as months of use leave it, for the two channels of the stream and
// 48 more: 4,000 message records and 500 open threads each.
std::string large_state() {
  ChannelStates channels;
  for (int c = 0; c < 50; ++c) {
    const std::int64_t ch = c < 2 ? CHANNELS[c] : -1001000000100 - c;
    ChannelState& st = channels[ch];
    for (std::int64_t mid = 1; mid <= 4000; ++mid) {
      MsgInfo m{.kind = "INFO", .thread = "", .targets = {}, .acts = {}, .ts = FIRST_DATE - 7200};
      if (mid > 3500) {
        const std::string key = thread_key(ch, mid);
        st.threads[key] = Thread{.key = key, .mid = mid, .ts = FIRST_DATE - 3600, .sym = mid % 2 ? "XAUUSD" : "EURUSD",
                                 .side = mid % 3 ? "BUY" : "SELL", .order = "AUTO", .entry = {900.0 + mid},
                                 .sl = 890.0 + mid, .sl_unit = "price", .tps = {910.0 + mid}, .tp_unit = "price",
                                 .lot = 0, .risk = 0, .status = "open", .last_ts = FIRST_DATE - 3600, .hits = {},
                                 .hash = "h" + std::to_string(mid)};
        st.order.push_back(key);
        m.kind = "SIGNAL";
        m.thread = key;
      }
      st.msgs[mid] = std::move(m);
    }
  }
  return state_to_json(channels);
}

// One reader folder with its Common folder and scenario, started again and
// again.
struct Drill {
  TempDir dir;
  Stream stream;
  std::string state;  // engine_state.json to start from, "" for none

  Drill(int count, std::uint32_t seed, bool large) {
    stream = make_stream(count, seed, large ? 5000 : 1);
    if (large) state = large_state();
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "common");
    json channels = json::array();
    for (std::int64_t ch : CHANNELS) channels.push_back({{"id", ch}, {"name", "Channel " + std::to_string(ch)}});
    test::write_text(dir / "home" / "settings.json", json{{"channels", channels}}.dump());
    if (large) test::write_text(dir / "home" / "engine_state.json", state);
    json chats = json::array();
    for (std::int64_t ch : CHANNELS) chats.push_back({{"id", ch}, {"title", "Channel"}, {"kind", "channel"}});
    const json scenario = {{"authorized", true},
                           {"account", {{"first_name", "Desk"}}},
                           {"chats", chats},
                           // The reader opens its channels once it listens for their updates.
                           {"stream_after", "openChat"},
                           {"stream", {{"updates", stream.updates}, {"start_ms", 50}, {"interval_ms", 50},
                                       {"redeliver", 10}}}};
    test::write_text(dir / "scenario.json", scenario.dump());
  }

  // Starts the reader on `port` without waiting for it: the drill kills it
  // at any moment, its start-up included.
  std::unique_ptr<Process> start(const std::string& failpoint = "", int port = test::free_port()) const {
    return std::make_unique<Process>(
        RYX_READER_BIN,
        std::vector<std::string>{"--home", (dir / "home").string(), "--common", (dir / "common").string(), "--port",
                                 std::to_string(port), "--no-browser", "run"},
        std::map<std::string, std::optional<std::string>>{
            {"RYX_TDJSON", FAKE_TDJSON},
            {"RYX_FAKE_TDJSON_SCENARIO", (dir / "scenario.json").string()},
            {"RYX_FAKE_TDJSON_RECORD", std::nullopt},
            {"RYX_API_ID", "12345"},
            {"RYX_API_HASH", "0123456789abcdef0123456789abcdef"},
            {"RYX_BRIDGE", std::nullopt},
            {"RYX_NO_KEYRING", "1"},
            {"RYX_DEMO_UI", std::nullopt},
            {"RYX_FAILPOINT", failpoint.empty() ? std::nullopt : std::optional<std::string>(failpoint)},
            {"RYX_STATE_COMPACT_BYTES", "8000"}});
  }

  [[nodiscard]] std::string journal() const {
    return read_text(dir / "common" / "RYX" / "signals.prev.ryx") + read_text(dir / "common" / "RYX" / "signals.ryx");
  }
  [[nodiscard]] bool finished() const {
    const std::string j = journal();
    return j.find("\tch=" + std::to_string(stream.sentinel_ch) + "\tchn=Channel " +
                  std::to_string(stream.sentinel_ch) + "\tmid=" + std::to_string(stream.sentinel_mid) + "\t") !=
           std::string::npos;
  }

  // Runs until the stream is through and stops with Ctrl+C.
  void run_to_end() const {
    std::unique_ptr<Process> reader;
    ASSERT_NE(test::start_serving(reader, [&](int port) { return start("", port); }, "(press Ctrl+C to stop)", 10s), 0)
        << reader->out() << reader->err();
    // The double hands out one update every 50 ms.
    const auto time = std::chrono::milliseconds(60'000 + 50 * static_cast<std::int64_t>(stream.updates.size()));
    // Its console output is read as it comes: a full pipe would stop the reader.
    ASSERT_TRUE(test::wait_for([&] { return !reader->out().empty() && finished(); }, time)) << reader->err();
    std::this_thread::sleep_for(300ms);
    reader->signal(SIGINT);
    ASSERT_EQ(reader->wait(60s), std::optional<int>(0)) << reader->err();
  }
};

struct JournalView {
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> per_message;
  bool increasing = true;
  std::size_t lines = 0;
};

JournalView read_journal(const std::string& text) {
  JournalView j;
  std::int64_t last = 0;
  for (const auto& line : split_lines(text)) {
    if (line.empty()) continue;
    Fields f = decode(line);
    const std::int64_t seq = std::stoll(f["seq"]);
    j.increasing = j.increasing && seq > last;
    last = seq;
    ++j.lines;
    j.per_message[{f["ch"], f["mid"]}].push_back(f["kind"] + " sig=" + f["sig"] + " idx=" + f["idx"]);
  }
  return j;
}

struct Tally {
  std::map<std::string, int> kills;
  int total = 0;
};

// Kills the reader again and again until the stream is through.
void drill(const Drill& d, int kills, std::uint32_t seed, const std::vector<std::string>& points, Tally& tally) {
  std::mt19937 rng(seed);
  while (tally.total < kills && !d.finished()) {
    const bool named = rng() % 4 != 0;
    const std::string point = points[rng() % points.size()];
    auto reader = d.start(named ? point + ":" + std::to_string(1 + rng() % 4) : "");
    if (named) {
      // Dies at the point, unless it does not come by soon; then it is
      // killed where it is.
      std::optional<int> status;
      const int polls = 30 + static_cast<int>(rng() % 40);
      for (int waited = 0; waited < polls && !status && !d.finished(); ++waited) status = reader->wait(50ms);
      if (status == std::optional<int>(128 + SIGKILL)) {
        ++tally.kills[point];
        ++tally.total;
        continue;
      }
      // Another program took the free port first: nothing was killed, start again.
      if (test::ended_with_port_in_use(*reader)) continue;
      ASSERT_FALSE(status.has_value()) << "the reader ended by itself: " << reader->err();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 600));
      if (test::ended_with_port_in_use(*reader)) continue;
    }
    reader->signal(SIGKILL);
    reader->wait(10s);
    ++tally.kills["random moment"];
    ++tally.total;
  }
}

void compare(const Drill& reference, const Drill& killed, const Tally& tally) {
  const JournalView expected = read_journal(reference.journal());
  const JournalView got = read_journal(killed.journal());
  EXPECT_TRUE(expected.increasing);
  EXPECT_TRUE(got.increasing) << "sequence numbers must grow strictly";
  EXPECT_GT(expected.lines, 20u);
  for (const auto& [message, events] : expected.per_message) {
    auto it = got.per_message.find(message);
    ASSERT_NE(it, got.per_message.end()) << "lost: message " << message.second << " of " << message.first;
    EXPECT_EQ(it->second, events) << "message " << message.second << " of " << message.first;
  }
  for (const auto& [message, events] : got.per_message)
    EXPECT_TRUE(expected.per_message.contains(message)) << "made up: message " << message.second;
  EXPECT_EQ(got.lines, expected.lines);
  if (testing::Test::HasFailure()) {
    const std::string log = read_text(killed.dir / "home" / "reader.log");
    std::printf("reader log of the killed runs, last part:\n%s\n", log.substr(log.size() > 6000 ? log.size() - 6000 : 0).c_str());
  }
  const auto a = state_from_json(read_text(reference.dir / "home" / "engine_state.json"));
  const auto b = state_from_json(read_text(killed.dir / "home" / "engine_state.json"));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b) << "the engine state differs from the unkilled run's";
  std::string counts;
  for (const auto& [point, n] : tally.kills) counts += " " + point + "=" + std::to_string(n);
  std::printf("crash drill: %d kills (%s), %zu journal lines, %zu messages\n", tally.total, counts.c_str(),
              got.lines, got.per_message.size());
  testing::Test::RecordProperty("kills", tally.total);
}

const std::vector<std::string> POINTS = {"input", "history", "journal", "change"};
const std::vector<std::string> COMPACTION = {"input", "history", "journal", "change", "compact-written",
                                             "compact-named", "compact-renamed"};

bool long_form() {
  const char* v = std::getenv("RYX_CRASH_DRILL");
  return v && std::string(v) == "long";
}

TEST(CrashDrill, KilledRunsJournalTheSameAsAnUnkilledOne) {
  const int count = long_form() ? 2000 : 60;
  const int kills = long_form() ? 160 : 12;
  Drill reference(count, 11, /*large=*/false);
  reference.run_to_end();
  Drill killed(count, 11, /*large=*/false);
  Tally tally;
  drill(killed, kills, 5, COMPACTION, tally);
  killed.run_to_end();
  compare(reference, killed, tally);
}

TEST(CrashDrill, OnALargeState) {
  const int count = long_form() ? 700 : 25;
  const int kills = long_form() ? 70 : 4;
  Drill reference(count, 23, /*large=*/true);
  reference.run_to_end();
  Drill killed(count, 23, /*large=*/true);
  Tally tally;
  drill(killed, kills, 9, POINTS, tally);
  killed.run_to_end();
  compare(reference, killed, tally);
}

}  // namespace
}  // namespace ryx
