// Trade threading through the running program: posts, replies, edits and
// deletions come from the Telegram test double as the client library hands
// them out, and every line the expert would read from the journal is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "bridge/protocol.h"
#include "e2e/reader_harness.h"
#include "support/temp_dir.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::GOLD;
using test::FOREX;
using test::MESSAGE_ID_SHIFT;
using test::now_seconds;
using test::ReaderSetup;
using test::RunningReader;


// All posts of a scenario are dated from here on, a minute apart by default.
const std::int64_t T0 = now_seconds() - 3600;

json post(std::int64_t chat, std::int64_t id, const std::string& text, std::int64_t reply = 0,
          std::int64_t date = 0) {
  json message = {{"@type", "message"},
                  {"id", id * MESSAGE_ID_SHIFT},
                  {"chat_id", chat},
                  {"date", date != 0 ? date : T0 + id * 60},
                  {"edit_date", 0},
                  {"reply_to", nullptr},
                  {"content", {{"@type", "messageText"}, {"text", {{"@type", "formattedText"}, {"text", text}}}}}};
  if (reply != 0) message["reply_to"] = {{"@type", "messageReplyToMessage"}, {"chat_id", chat}, {"message_id", reply * MESSAGE_ID_SHIFT}};
  return {{"@type", "updateNewMessage"}, {"message", message}};
}

json edited(std::int64_t chat, std::int64_t id, const std::string& text, std::int64_t edit_date) {
  return {{"@type", "updateMessageEdited"}, {"chat_id", chat}, {"message_id", id * MESSAGE_ID_SHIFT},
          {"edit_date", edit_date}, {"fake_text", text}};
}

json deleted(std::int64_t chat, std::vector<std::int64_t> ids) {
  json mids = json::array();
  for (const auto id : ids) mids.push_back(id * MESSAGE_ID_SHIFT);
  return {{"@type", "updateDeleteMessages"}, {"chat_id", chat}, {"message_ids", mids},
          {"is_permanent", true}, {"from_cache", false}};
}

json channels_settings() {
  return {{"channels", {{{"id", GOLD}, {"name", "Gold"}}, {{"id", FOREX}, {"name", "Forex"}}}}};
}

json scenario_with(json updates) {
  return {{"authorized", true},
          {"account", {{"phone", "+4915112345678"}, {"first_name", "Desk"}}},
          {"chats",
           {{{"id", GOLD}, {"title", "Gold"}, {"kind", "channel"}},
            {{"id", FOREX}, {"title", "Forex"}, {"kind", "channel"}}}},
          {"stream_after", "openChat"},
          {"stream", {{"updates", std::move(updates)}, {"start_ms", 300}, {"interval_ms", 150}}}};
}

std::vector<Fields> journal(const RunningReader& reader) {
  return read_lines(reader.common() / "RYX" / "signals.ryx", 1000);
}

// One journal line as the tables write it: kind, channel letter and message,
// thread, then the trade's side, symbol, levels, and the action's value and
// index when there are, and the note.
std::string brief(const Fields& f) {
  auto get = [&](const char* key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
  };
  const std::string ch = get("ch") == std::to_string(GOLD) ? "G" : get("ch") == std::to_string(FOREX) ? "F" : get("ch");
  std::string s = get("kind") + " " + ch + get("mid");
  if (!get("rep").empty()) s += "^" + get("rep");
  if (!get("sig").empty()) s += " @" + get("sig").substr(get("sig").find(':') + 1);
  if (!get("sym").empty()) s += " " + get("side") + " " + get("sym");
  if (!get("sl").empty()) s += " sl" + get("sl");
  if (!get("tp").empty()) s += " tp" + get("tp");
  if (!get("val").empty()) s += " v" + get("val");
  if (!get("idx").empty()) s += " i" + get("idx");
  if (!get("note").empty()) s += " (" + get("note") + ")";
  return s;
}

std::vector<std::string> briefs(const RunningReader& reader) {
  std::vector<std::string> out;
  for (const Fields& f : journal(reader)) out.push_back(brief(f));
  return out;
}

bool wait_for_lines(const RunningReader& reader, std::size_t count, std::chrono::milliseconds timeout = 15s) {
  return test::wait_for([&] { return journal(reader).size() >= count; }, timeout);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Journal lines numbered 1, 2, 3, ...: none lost between them, none written twice.
void expect_numbered(const std::vector<Fields>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto seq = lines[i].find("seq");
    ASSERT_NE(seq, lines[i].end());
    EXPECT_EQ(seq->second, std::to_string(i + 1));
  }
}

const std::string GOLD_BUY = "XAUUSD BUY 2350 SL 2340 TP 2360 TP 2370";

TEST(ThreadsE2e, PostsRepliesEditsAndDeletionsOfTwoChannels) {
  const json updates = {
      post(GOLD, 1, GOLD_BUY),
      post(FOREX, 1, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800"),
      // The reader fetches an edited post as it stands when it asks: two
      // edits of one post stand apart, so that the first is read before the
      // second comes.
      edited(GOLD, 1, "XAUUSD BUY 2350 SL 2335 TP 2360 TP 2370", T0 + 100),
      post(GOLD, 2, "TP1 hit", 1),
      post(GOLD, 3, "move SL to entry", 2),
      // A second instruction added by an edit; the same edit delivered twice.
      edited(GOLD, 3, "move SL to entry, close half", T0 + 250),
      edited(GOLD, 3, "move SL to entry, close half", T0 + 250),
      edited(GOLD, 1, "XAUUSD SELL 2350 SL 2365 TP 2340 TP 2330", T0 + 320),
      // The first text again: a trade in another channel, a duplicate in this one.
      post(FOREX, 5, GOLD_BUY),
      post(GOLD, 6, GOLD_BUY),
      post(GOLD, 7, "GBPUSD BUY 1.2700 SL 1.2650 TP 1.2800"),
      post(GOLD, 8, "close all"),
      deleted(GOLD, {1}),
      deleted(GOLD, {1}),
      post(GOLD, 9, "cancel", 1),
      post(FOREX, 10, "close", 1),
      post(GOLD, 11, "nice profits today"),
      edited(GOLD, 11, "USDJPY SELL 150.20 SL 150.80 TP 149.50", T0 + 700),
  };
  const std::vector<std::string> expected = {
      "OPEN G1 @1 BUY XAUUSD sl2340 tp2360,2370",
      "OPEN F1 @1 SELL EURUSD sl1.088 tp1.08",
      "MODIFY G1 @1 BUY XAUUSD sl2335 tp2360,2370",
      "TPHIT G2^1 @1 BUY XAUUSD sl2335 tp2360,2370 i1",
      "BE G3^2 @1 BUY XAUUSD sl2335 tp2360,2370",
      "PARTIAL G3^2 @1 BUY XAUUSD sl2335 tp2360,2370 v50",
      "REOPEN G1 @1 SELL XAUUSD sl2365 tp2340,2330 (symbol or side changed by an edit)",
      "OPEN F5 @5 BUY XAUUSD sl2340 tp2360,2370",
      "INFO G6 (duplicate of message #1)",
      "OPEN G7 @7 BUY GBPUSD sl1.265 tp1.28",
      "CLOSE G8 @7 BUY GBPUSD sl1.265 tp1.28",
      "CLOSE G8 @1 SELL XAUUSD sl2365 tp2340,2330",
      "DELETE G1 @1 SELL XAUUSD sl2365 tp2340,2330",
      "CANCEL G9^1 @1 SELL XAUUSD sl2365 tp2340,2330",
      "CLOSE F10^1 @1 SELL EURUSD sl1.088 tp1.08",
      "INFO G11 (no symbol, side or levels)",
      "OPEN G11 @11 SELL USDJPY sl150.8 tp149.5",
  };
  RunningReader reader({.scenario = scenario_with(updates), .files = {{"settings.json", channels_settings().dump()}}});
  ASSERT_TRUE(wait_for_lines(reader, expected.size())) << joined(briefs(reader));
  // Time for a line too many to come.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(joined(briefs(reader)), joined(expected));
  expect_numbered(journal(reader));
}

TEST(ThreadsE2e, APostForSeveralInstrumentsActsOnEachOnesTrade) {
  const json updates = {
      post(GOLD, 1, GOLD_BUY),
      post(GOLD, 2, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800"),
      post(GOLD, 3, "GBPUSD BUY 1.2700 SL 1.2650 TP 1.2800"),
      // A reply to EURUSD's signal: gold's hit still goes to gold's trade.
      post(GOLD, 4, "GOLD TP1 hit\nEURUSD close now", 2),
      post(GOLD, 5, "Close GBPUSD and move SL to BE on gold"),
  };
  const std::vector<std::string> expected = {
      "OPEN G1 @1 BUY XAUUSD sl2340 tp2360,2370",
      "OPEN G2 @2 SELL EURUSD sl1.088 tp1.08",
      "OPEN G3 @3 BUY GBPUSD sl1.265 tp1.28",
      "TPHIT G4^2 @1 BUY XAUUSD sl2340 tp2360,2370 i1",
      "CLOSE G4^2 @2 SELL EURUSD sl1.088 tp1.08",
      "BE G5 @1 BUY XAUUSD sl2340 tp2360,2370",
      "CLOSE G5 @3 BUY GBPUSD sl1.265 tp1.28",
  };
  RunningReader reader({.scenario = scenario_with(updates), .files = {{"settings.json", channels_settings().dump()}}});
  ASSERT_TRUE(wait_for_lines(reader, expected.size())) << joined(briefs(reader));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(joined(briefs(reader)), joined(expected));
}

TEST(ThreadsE2e, ARestartAndItsCatchUpNeitherLoseNorRepeat) {
  json first = {
      post(GOLD, 1, GOLD_BUY),
      post(GOLD, 2, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800"),
      post(FOREX, 3, "GBPUSD BUY 1.2700 SL 1.2650 TP 1.2800"),
  };
  json scenario = scenario_with(first);
  // After the restart the double hands out the last two updates again.
  scenario["stream"]["redeliver"] = 2;
  RunningReader reader({.scenario = scenario, .files = {{"settings.json", channels_settings().dump()}}});
  ASSERT_TRUE(wait_for_lines(reader, 3)) << joined(briefs(reader));
  ASSERT_TRUE(reader.stop());

  // Posted while the reader was stopped: message 4, and message 5, which also
  // comes live after the restart. Then edits, replies and a deletion.
  json more = first;
  for (json u : {edited(GOLD, 1, "XAUUSD BUY 2350 SL 2338 TP 2360 TP 2370", T0 + 900), post(GOLD, 6, "TP1 hit", 1),
                 deleted(GOLD, {2}), post(GOLD, 5, "GBPUSD SELL 1.2700 SL 1.2750 TP 1.2600"), post(FOREX, 7, "close", 3)})
    more.push_back(u);
  scenario["stream"]["updates"] = more;
  scenario["history"][std::to_string(GOLD)]["messages"] = {
      post(GOLD, 4, "close half", 1)["message"], post(GOLD, 5, "GBPUSD SELL 1.2700 SL 1.2750 TP 1.2600")["message"]};
  test::write_text(reader.home().parent_path() / "scenario.json", scenario.dump());
  reader.start();

  const std::vector<std::string> expected = {
      "OPEN G1 @1 BUY XAUUSD sl2340 tp2360,2370",
      "OPEN G2 @2 SELL EURUSD sl1.088 tp1.08",
      "OPEN F3 @3 BUY GBPUSD sl1.265 tp1.28",
      "PARTIAL G4^1 @1 BUY XAUUSD sl2340 tp2360,2370 v50",
      "OPEN G5 @5 SELL GBPUSD sl1.275 tp1.26",
      "MODIFY G1 @1 BUY XAUUSD sl2338 tp2360,2370",
      "TPHIT G6^1 @1 BUY XAUUSD sl2338 tp2360,2370 i1",
      "DELETE G2 @2 SELL EURUSD sl1.088 tp1.08",
      "CLOSE F7^3 @3 BUY GBPUSD sl1.265 tp1.28",
  };
  ASSERT_TRUE(wait_for_lines(reader, expected.size())) << joined(briefs(reader));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(joined(briefs(reader)), joined(expected));
  expect_numbered(journal(reader));
}

TEST(ThreadsE2e, AReplyToAPrunedTradeClosesNoOther) {
  // 501 newer signals push Gold's trade out of the kept 500; a late "close
  // now" replying to it must not close the newest EURUSD trade instead.
  json updates = {post(GOLD, 1, GOLD_BUY)};
  for (int i = 2; i <= 502; ++i)
    updates.push_back(post(GOLD, i, "EURUSD BUY 1." + std::to_string(1000 + i) + " SL 1.0500 TP 1.3000", 0, T0 + i));
  updates.push_back(post(GOLD, 503, "close now", 1, T0 + 1000));
  json scenario = scenario_with(updates);
  scenario["stream"]["interval_ms"] = 2;
  RunningReader reader({.scenario = scenario, .files = {{"settings.json", channels_settings().dump()}}});
  ASSERT_TRUE(wait_for_lines(reader, 503, 60s)) << journal(reader).size();
  const auto lines = briefs(reader);
  EXPECT_EQ(lines.back(), "INFO G503^1 (replies to a trade no longer kept)");
  EXPECT_EQ(lines.size(), 503u);
}

TEST(ThreadsE2e, ALiveReplyDuringTheCatchUpWaitsForThePostItAnswers) {
  json first = {post(GOLD, 1, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800")};
  json scenario = scenario_with(first);
  RunningReader reader({.scenario = scenario, .files = {{"settings.json", channels_settings().dump()}}});
  ASSERT_TRUE(wait_for_lines(reader, 1)) << joined(briefs(reader));
  ASSERT_TRUE(reader.stop());

  // Gold's signal 2 was posted while the reader was stopped; after the
  // restart a reply to it comes live while the slow catch-up still fetches
  // it (the catch-up starts within a second of the connection, the reply
  // 1.5 s after it, the fetch is answered after 3 s).
  json more = first;
  more.push_back(post(GOLD, 3, "TP1 hit", 2));
  scenario["stream"]["updates"] = more;
  scenario["stream"]["start_ms"] = 1500;
  scenario["hold"] = {{{"request", "getChatHistory"}, {"ms", 3000}}};
  scenario["history"][std::to_string(GOLD)]["messages"] = {post(GOLD, 2, GOLD_BUY)["message"]};
  test::write_text(reader.home().parent_path() / "scenario.json", scenario.dump());
  reader.start();

  const std::vector<std::string> expected = {
      "OPEN G1 @1 SELL EURUSD sl1.088 tp1.08",
      "OPEN G2 @2 BUY XAUUSD sl2340 tp2360,2370",
      "TPHIT G3^2 @2 BUY XAUUSD sl2340 tp2360,2370 i1",
  };
  ASSERT_TRUE(wait_for_lines(reader, expected.size())) << joined(briefs(reader));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(joined(briefs(reader)), joined(expected));
}

}  // namespace
}  // namespace ryx
