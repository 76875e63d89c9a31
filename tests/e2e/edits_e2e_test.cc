// Edits and deletions of posts through the running program: a channel that
// corrects its signals and follow-ups, deletes them, and the journal lines the
// expert reads from that, checked line by line and byte by byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
#include <thread>

#include "bridge/journal_tail.h"
#include "bridge/protocol.h"
#include "e2e/reader_harness.h"
#include "support/temp_dir.h"

namespace ryx::edits_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::GOLD;
using test::MESSAGE_ID_SHIFT;
using test::now_seconds;
using test::RunningReader;

// One hour back keeps all dates of this file in the past: the latest post is at T0 + 420 and the
// latest edit at T0 + 900. It is fixed once per process, so expected times can be computed from
// it.
const std::int64_t T0 = now_seconds() - 3600;

// Tests use small ids; the shift turns them into the library's message ids, and the journal shows
// the small number again as `mid`. Dates follow from the id: post 2 is dated T0 + 120. A reply of
// 0 means the post answers nothing.
json post(std::int64_t id, const std::string& text, std::int64_t reply = 0) {
  json message = {{"@type", "message"},
                  {"id", id * MESSAGE_ID_SHIFT},
                  {"chat_id", GOLD},
                  {"date", T0 + id * 60},
                  {"edit_date", 0},
                  {"reply_to", nullptr},
                  {"content", {{"@type", "messageText"}, {"text", {{"@type", "formattedText"}, {"text", text}}}}}};
  // The target's id is shifted like the post's own id; without that the reply would point to no
  // known message.
  if (reply != 0)
    message["reply_to"] = {{"@type", "messageReplyToMessage"}, {"chat_id", GOLD}, {"message_id", reply * MESSAGE_ID_SHIFT}};
  return {{"@type", "updateNewMessage"}, {"message", message}};
}

// TDLib's own update names the message and its edit date but not the new text. The extra field
// `fake_text` hands that text to the test double.
json edited(std::int64_t id, const std::string& text, std::int64_t edit_date) {
  return {{"@type", "updateMessageEdited"}, {"chat_id", GOLD}, {"message_id", id * MESSAGE_ID_SHIFT},
          {"edit_date", edit_date}, {"fake_text", text}};
}

// TDLib also sends this update when messages merely leave its cache. These two flags mark a real
// deletion by the channel.
json deleted(std::vector<std::int64_t> ids) {
  json mids = json::array();
  for (const auto id : ids) mids.push_back(id * MESSAGE_ID_SHIFT);
  return {{"@type", "updateDeleteMessages"}, {"chat_id", GOLD}, {"message_ids", mids},
          {"is_permanent", true}, {"from_cache", false}};
}

// The updates wait for the reader to open the chat, then start after 300 ms and follow at 200 ms
// intervals. Their order in the array is the order in which the reader meets them, so it also
// decides the order of the journal lines.
json scenario_with(json updates, const std::string& title = "Gold") {
  return {{"authorized", true},
          {"account", {{"phone", "+4915112345678"}, {"first_name", "Desk"}}},
          {"chats", {{{"id", GOLD}, {"title", title}, {"kind", "channel"}}}},
          {"stream_after", "openChat"},
          {"stream", {{"updates", std::move(updates)}, {"start_ms", 300}, {"interval_ms", 200}}}};
}

// Selects the channel for copying. The default name equals the default title in scenario_with; a
// test that changes one passes the same text for the other.
std::string settings(const std::string& name = "Gold") {
  return json{{"channels", {{{"id", GOLD}, {"name", name}}}}}.dump();
}

fs::path journal_path(const RunningReader& reader) { return reader.common() / "RYX" / "signals.ryx"; }

// Reads the file anew at each call, so the polling conditions below see lines as the running
// reader appends them.
std::vector<Fields> journal(const RunningReader& reader) { return read_lines(journal_path(reader), 1000); }

// One journal line as a trader reads it: kind, message (^ the one replied
// to), thread, side, symbol, order, levels, action value and index, note.
std::string brief(const Fields& f) {
  // An absent key reads as an empty string, so brief() shows a missing field and an empty one
  // alike: not at all.
  auto get = [&](const char* key) {
    auto it = f.find(key);
    return it == f.end() ? std::string() : it->second;
  };
  std::string s = get("kind") + " " + get("mid");
  if (!get("rep").empty()) s += "^" + get("rep");
  // `sig` is the channel id, a colon and the number of the opening post: "-1001000000001:1"
  // becomes "@1". Without a colon, npos + 1 wraps to 0 and the whole value is shown.
  if (!get("sig").empty()) s += " @" + get("sig").substr(get("sig").find(':') + 1);
  // Side and order type hang on the symbol, so an INFO line without a symbol stays short.
  if (!get("sym").empty()) s += " " + get("side") + " " + get("sym") + " " + get("ord");
  if (!get("e1").empty()) s += " e" + get("e1");
  if (!get("sl").empty()) s += " sl" + get("sl");
  if (!get("tp").empty()) s += " tp" + get("tp");
  if (!get("val").empty()) s += " v" + get("val");
  if (!get("idx").empty()) s += " i" + get("idx");
  if (!get("note").empty()) s += " (" + get("note") + ")";
  return s;
}

std::string briefs(const RunningReader& reader) {
  std::string s;
  for (const Fields& f : journal(reader)) s += brief(f) + "\n";
  return s;
}

// Ends every line, the last one too, with a line end just as briefs() does; otherwise equal
// journals would compare as different.
std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Runs the updates through a reader and compares its journal with `expected`.
void expect_journal(const json& updates, const std::vector<std::string>& expected) {
  RunningReader reader({.scenario = scenario_with(updates), .files = {{"settings.json", settings()}}});
  // Waits for at least the expected count, not for exactly that count, so that surplus lines reach
  // the comparison below instead of running into the timeout. A failed ASSERT leaves this helper
  // only, which is why the tests call it as their last statement.
  ASSERT_TRUE(test::wait_for([&] { return journal(reader).size() >= expected.size(); }, 20s)) << briefs(reader);
  // Time for a line too many to come.
  std::this_thread::sleep_for(700ms);
  // Compared as one string, so a failure prints both journals in full.
  EXPECT_EQ(briefs(reader), joined(expected));
}

// Names neither NOW nor LIMIT, so its order type is AUTO, and it has two targets: "BUY XAUUSD AUTO
// e2350 sl2340 tp2360,2370".
const std::string GOLD_BUY = "XAUUSD BUY 2350 SL 2340 TP 2360 TP 2370";

// The edit dates of a post rise from edit to edit. The text without a signal leaves the trade at
// its last levels, which the next edit proves: it brings back SL 2338 and three targets and counts
// as no trading change.
TEST(EditsE2e, ASignalCorrectedAgainAndAgain) {
  const json updates = {
      post(1, GOLD_BUY),
      edited(1, "XAUUSD BUY 2350 SL 2335 TP 2360 TP 2370", T0 + 100),
      post(2, "TP1 hit", 1),
      // Levels corrected after the first target was hit.
      edited(1, "XAUUSD BUY 2350 SL 2338 TP 2360 TP 2370", T0 + 200),
      // The same text saved once more.
      edited(1, "XAUUSD BUY 2350 SL 2338 TP 2360 TP 2370", T0 + 210),
      edited(1, "XAUUSD BUY 2350 SL 2338 TP 2360", T0 + 220),
      edited(1, "XAUUSD BUY 2350 SL 2338 TP 2360 TP 2370 TP 2380", T0 + 230),
      edited(1, "Great week everyone", T0 + 240),
      edited(1, "XAUUSD BUY 2350 SL 2338 TP 2360 TP 2370 TP 2380", T0 + 250),
      edited(1, "XAUUSD SELL 2350 SL 2365 TP 2340", T0 + 260),
      edited(1, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800", T0 + 270),
      // A market order that gets its entry price.
      post(3, "GBPUSD BUY NOW SL 1.2650 TP 1.2800"),
      edited(3, "GBPUSD BUY 1.2700 SL 1.2650 TP 1.2800", T0 + 300),
      // A pending order whose price the edit leaves out is still that order.
      post(4, "USDJPY SELL LIMIT 150.40 SL 150.80 TP 149.50"),
      edited(4, "USDJPY SELL NOW SL 150.90 TP 149.50", T0 + 400),
  };
  // Fifteen updates, fifteen lines, one for each. A new side or symbol gives REOPEN under the same
  // thread @1, while new levels give MODIFY. The last line keeps LIMIT and e150.4 although the
  // edited text says NOW without a price; just the stop moves, from 150.8 to 150.9. Trailing zeros
  // are dropped, so 1.0850 reads 1.085.
  expect_journal(updates, {
      "OPEN 1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370",
      "MODIFY 1 @1 BUY XAUUSD AUTO e2350 sl2335 tp2360,2370",
      "TPHIT 2^1 @1 BUY XAUUSD AUTO e2350 sl2335 tp2360,2370 i1",
      "MODIFY 1 @1 BUY XAUUSD AUTO e2350 sl2338 tp2360,2370",
      "INFO 1 (edit without trading changes)",
      "MODIFY 1 @1 BUY XAUUSD AUTO e2350 sl2338 tp2360",
      "MODIFY 1 @1 BUY XAUUSD AUTO e2350 sl2338 tp2360,2370,2380",
      "INFO 1 (signal edited into something unreadable; trade kept)",
      "INFO 1 (edit without trading changes)",
      "REOPEN 1 @1 SELL XAUUSD AUTO e2350 sl2365 tp2340 (symbol or side changed by an edit)",
      "REOPEN 1 @1 SELL EURUSD AUTO e1.085 sl1.088 tp1.08 (symbol or side changed by an edit)",
      "OPEN 3 @3 BUY GBPUSD MARKET sl1.265 tp1.28",
      "MODIFY 3 @3 BUY GBPUSD AUTO e1.27 sl1.265 tp1.28",
      "OPEN 4 @4 SELL USDJPY LIMIT e150.4 sl150.8 tp149.5",
      "MODIFY 4 @4 SELL USDJPY LIMIT e150.4 sl150.9 tp149.5",
  });
}

// An edited follow-up adds what its new text says beyond the old one; lines already written stay
// in the journal and are not taken back.
TEST(EditsE2e, FollowUpsCorrectedAndTurnedIntoSignals) {
  const json updates = {
      post(1, GOLD_BUY),
      post(2, "TP1 hit", 1),
      edited(2, "TP1 and TP2 hit", T0 + 200),
      post(3, "close half", 1),
      edited(3, "close all", T0 + 300),
      post(4, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800 TP 1.0750"),
      post(5, "move SL to entry", 4),
      edited(5, "move SL to 1.0860", T0 + 500),
      post(6, "close half", 4),
      edited(6, "USDJPY SELL 150.20 SL 150.80 TP 149.50", T0 + 600),
      post(7, "GBPUSD BUY 1.2700 SL 1.2650 TP 1.2800"),
      edited(7, "close now", T0 + 700),
  };
  // "TP1 and TP2 hit" adds i2 alone, since i1 was reported before the edit. Post 6 turns into a
  // complete USDJPY signal and yet opens nothing, because it began as a follow-up. Post 7 goes the
  // other way: a signal edited into "close now" closes its own thread, with no ^ because it
  // replies to nothing.
  expect_journal(updates, {
      "OPEN 1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370",
      "TPHIT 2^1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370 i1",
      "TPHIT 2^1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370 i2",
      "PARTIAL 3^1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370 v50",
      "CLOSE 3^1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370",
      "OPEN 4 @4 SELL EURUSD AUTO e1.085 sl1.088 tp1.08,1.075",
      "BE 5^4 @4 SELL EURUSD AUTO e1.085 sl1.088 tp1.08,1.075",
      "SLMOVE 5^4 @4 SELL EURUSD AUTO e1.085 sl1.088 tp1.08,1.075 v1.086",
      "PARTIAL 6^4 @4 SELL EURUSD AUTO e1.085 sl1.088 tp1.08,1.075 v50",
      "INFO 6 (edited follow-up no longer has an action)",
      "OPEN 7 @7 BUY GBPUSD AUTO e1.27 sl1.265 tp1.28",
      "CLOSE 7 @7 BUY GBPUSD AUTO e1.27 sl1.265 tp1.28",
  });
}

// The last update must leave no trace. The expected count is already reached with post 5, and the
// edit follows about 200 ms later, so it is the pause in expect_journal that would catch a line
// from it.
TEST(EditsE2e, DeletionsOfSignalsFollowUpsAndUnknownPosts) {
  const json updates = {
      post(1, GOLD_BUY),
      post(2, "TP1 hit", 1),
      deleted({2}),
      deleted({1}),
      post(3, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800"),
      post(4, "close", 3),
      deleted({3, 4}),
      deleted({99}),
      // The deleted trade is still a reply's target; an edit of the deleted
      // post can no longer be fetched and changes nothing.
      post(5, "close half", 1),
      edited(1, "XAUUSD BUY 2350 SL 2330 TP 2360 TP 2370", T0 + 700),
  };
  // Ten updates, seven lines. Deleting follow-up 2, deleting the unknown post 99 and editing the
  // deleted post 1 write nothing. Deleting 3 and 4 together gives one line, for the signal, and it
  // comes even though trade 3 was already closed.
  expect_journal(updates, {
      "OPEN 1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370",
      "TPHIT 2^1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370 i1",
      "DELETE 1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370",
      "OPEN 3 @3 SELL EURUSD AUTO e1.085 sl1.088 tp1.08",
      "CLOSE 4^3 @3 SELL EURUSD AUTO e1.085 sl1.088 tp1.08",
      "DELETE 3 @3 SELL EURUSD AUTO e1.085 sl1.088 tp1.08",
      "PARTIAL 5^1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370 v50",
  });
}

TEST(EditsE2e, AHitMarkOnTheSignalAfterTheReplyThatReportedIt) {
  // Channels report a hit in a reply and then also mark the target on the
  // signal: one hit, one line.
  const json updates = {
      post(1, "XAUUSD BUY 2350\nSL 2340\nTP1 2360\nTP2 2370\nTP3 2380"),
      post(2, "TP1 hit", 1),
      edited(1, "XAUUSD BUY 2350\nSL 2340\nTP1 2360 \u2705\nTP2 2370\nTP3 2380", T0 + 200),
      edited(1, "XAUUSD BUY 2350\nSL 2340\nTP1 2360 \u2705\nTP2 2370 \u2705\nTP3 2380", T0 + 300),
  };
  // The first mark repeats what reply 2 reported, so it is no trading change. The second edit
  // still carries the mark on TP1 and adds one on TP2: i2 is written, i1 is not repeated. That
  // line belongs to post 1 itself and so has no ^.
  expect_journal(updates, {
      "OPEN 1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370,2380",
      "TPHIT 2^1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370,2380 i1",
      "INFO 1 (edit without trading changes)",
      "TPHIT 1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370,2380 i2",
  });
}

TEST(EditsE2e, AnEditRedeliveredAfterARestartIsNotAppliedAgain) {
  json first = {
      post(1, GOLD_BUY),
      edited(1, "XAUUSD BUY 2350 SL 2335 TP 2360 TP 2370", T0 + 100),
      post(2, "close half", 1),
      edited(2, "close all", T0 + 200),
  };
  json scenario = scenario_with(first);
  // After the restart the double hands out the last three updates again.
  scenario["stream"]["redeliver"] = 3;
  RunningReader reader({.scenario = scenario, .files = {{"settings.json", settings()}}});
  // The four updates of the first run give one line each, so four lines mean that all of them were
  // handled before the stop.
  ASSERT_TRUE(test::wait_for([&] { return journal(reader).size() >= 4; }, 20s)) << briefs(reader);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(reader.stop());

  // Starts with the same four updates, so the last three of them, the edit of 1, post 2 and its
  // edit, come a second time. New to the reader is just the edit dated T0 + 900, which must add
  // the fifth line.
  json more = first;
  more.push_back(edited(1, "XAUUSD BUY 2350 SL 2338 TP 2360 TP 2370", T0 + 900));
  scenario["stream"]["updates"] = more;
  // Replaced between stop() and start(), so the new run begins with the longer list.
  test::write_text(reader.home().parent_path() / "scenario.json", scenario.dump());
  reader.start();
  const std::string expected = joined({
      "OPEN 1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370",
      "MODIFY 1 @1 BUY XAUUSD AUTO e2350 sl2335 tp2360,2370",
      "PARTIAL 2^1 @1 BUY XAUUSD AUTO e2350 sl2335 tp2360,2370 v50",
      "CLOSE 2^1 @1 BUY XAUUSD AUTO e2350 sl2335 tp2360,2370",
      "MODIFY 1 @1 BUY XAUUSD AUTO e2350 sl2338 tp2360,2370",
  });
  ASSERT_TRUE(test::wait_for([&] { return journal(reader).size() >= 5; }, 20s)) << briefs(reader);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(briefs(reader), expected);
  const auto lines = journal(reader);
  // Numbering goes on across the restart: the new line is number 5, and no repeated update has
  // used up a number.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].at("seq"), std::to_string(i + 1));
}

// Post 2 can reach the reader by two ways, the channel's history and the live stream, and must
// open one trade with the corrected stop.
TEST(EditsE2e, APostEditedWhileTheReaderWasStoppedIsReadOnceInItsFinalForm) {
  json first = {post(1, GOLD_BUY)};
  json scenario = scenario_with(first);
  RunningReader reader({.scenario = scenario, .files = {{"settings.json", settings()}}});
  ASSERT_TRUE(test::wait_for([&] { return journal(reader).size() >= 1; }, 20s)) << briefs(reader);
  ASSERT_TRUE(reader.stop());

  // Posted and corrected while the reader was stopped: the catch-up finds
  // the final text, and the library then also hands out the post and its edit.
  json signal = post(2, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800")["message"];
  // The history holds a post as it stands now: the final text, SL 1.0890, together with the edit
  // date that the live update carries as well.
  signal["edit_date"] = T0 + 200;
  signal["content"]["text"]["text"] = "EURUSD SELL 1.0850 SL 1.0890 TP 1.0800";
  json more = first;
  // The stream still plays the first text, SL 1.0880, and then the correction. If these were
  // applied after the catch-up, a second OPEN or a MODIFY would show up in the journal.
  more.push_back(post(2, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800"));
  more.push_back(edited(2, "EURUSD SELL 1.0850 SL 1.0890 TP 1.0800", T0 + 200));
  more.push_back(post(3, "TP1 hit", 2));
  scenario["stream"]["updates"] = more;
  // Later than the usual 300 ms, to give the catch-up time to read the history before the live
  // updates arrive.
  scenario["stream"]["start_ms"] = 1500;
  scenario["history"][std::to_string(GOLD)]["messages"] = {signal};
  test::write_text(reader.home().parent_path() / "scenario.json", scenario.dump());
  reader.start();
  // One OPEN for post 2, already with sl1.089. The live reply 3 finds thread @2, so a trade opened
  // from history takes follow-ups like any other.
  const std::string expected = joined({
      "OPEN 1 @1 BUY XAUUSD AUTO e2350 sl2340 tp2360,2370",
      "OPEN 2 @2 SELL EURUSD AUTO e1.085 sl1.089 tp1.08",
      "TPHIT 3^2 @2 SELL EURUSD AUTO e1.085 sl1.089 tp1.08 i1",
  });
  ASSERT_TRUE(test::wait_for([&] { return journal(reader).size() >= 3; }, 20s)) << briefs(reader);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(briefs(reader), expected);
}

TEST(EditsE2e, TheExportedReplayHoldsFinalTextsAndNoDeletedPost) {
  const json updates = {
      post(1, GOLD_BUY),
      edited(1, "XAUUSD BUY 2350 SL 2335 TP 2360 TP 2370", T0 + 100),
      post(2, "TP1 hit", 1),
      post(3, "EURUSD SELL 1.0850 SL 1.0880 TP 1.0800"),
      deleted({3}),
      post(4, "close half", 1),
      edited(4, "close all", T0 + 400),
  };
  RunningReader reader({.scenario = scenario_with(updates), .files = {{"settings.json", settings()}}});
  // Seven updates, seven lines. The export must wait for the last one: before it, post 4 would
  // still read "close half".
  ASSERT_TRUE(test::wait_for([&] { return journal(reader).size() >= 7; }, 20s)) << briefs(reader);
  // Formats the day in UTC; ten characters and the terminating zero fit the buffer. T0 may fall on
  // the day before today, and the range below starts a day earlier still, so a run shortly after
  // midnight works too.
  const auto day = [](std::int64_t t) {
    char buf[16];
    const std::time_t time = t;
    std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&time));
    return std::string(buf);
  };
  const test::ApiAnswer started =
      reader.post("/api/export", {{"ch", std::to_string(GOLD)}, {"from", day(T0 - 86400)}, {"to", day(now_seconds())}});
  ASSERT_EQ(started.status, 200) << started.text();
  // Declared outside the condition, so the last answer is still there for the checks and the
  // failure messages below.
  json jobs;
  ASSERT_TRUE(test::wait_for([&] {
    jobs = reader.get("/api/jobs").body;
    // Any state but "running" ends the wait, so a failed job is reported at once by the next check
    // instead of after 20 seconds. The is_object test comes first because the body is indexed
    // right after it.
    return jobs.is_object() && jobs["jobs"].size() == 1 && jobs["jobs"][0]["state"] != "running";
  }, 20s)) << jobs.dump();
  ASSERT_EQ(jobs["jobs"][0]["state"], "done") << jobs.dump();
  const fs::path replay = reader.common() / "RYX" / "replay" / jobs["jobs"][0]["result"]["replay_name"].get<std::string>();
  const std::string text = test::read_text(replay);
  ASSERT_TRUE(text.starts_with("# RYX replay v1\tchannel=Gold\t")) << text;
  // Posts 1, 2 and 4 are counted, the deleted post 3 is not. The tabs on both sides keep a number
  // such as 30 from matching.
  EXPECT_NE(text.find("\tmessages=3\t"), std::string::npos) << text;
  std::string events;
  for (const Fields& f : read_lines(replay, 100)) {
    // A line without a kind, such as the header, is no event.
    if (!f.contains("kind")) continue;
    events += brief(f) + "\n";
    // Replayed at post time: every event is a new message of history.
    EXPECT_EQ(f.at("rts"), f.at("ts"));
    EXPECT_FALSE(f.contains("ets"));
  }
  // Three lines where the live journal has seven. The OPEN carries the corrected sl2335 from the
  // start, with no MODIFY; post 4 closes without the PARTIAL of its first text; the EURUSD trade
  // is absent.
  EXPECT_EQ(events, joined({
      "OPEN 1 @1 BUY XAUUSD AUTO e2350 sl2335 tp2360,2370",
      "TPHIT 2^1 @1 BUY XAUUSD AUTO e2350 sl2335 tp2360,2370 i1",
      "CLOSE 4^1 @1 BUY XAUUSD AUTO e2350 sl2335 tp2360,2370",
  }));
}

TEST(EditsE2e, JournalLinesKeepEveryCharacterOfTheirTexts) {
  // A text of tabs, line ends, quotes, a backslash and characters beyond
  // ASCII; prices with more decimals than a line carries.
  const std::string text = "\U0001F525 GOLD \"VIP\"\tBUY 2350.123456789\nSL 2340.987654321\r\nTP 2360 \u2014 \u00abok\u00bb \\ done";
  const std::string name = "Gold \"VIP\" \U0001F947";
  const json updates = {post(1, text)};
  RunningReader reader({.scenario = scenario_with(updates, name), .files = {{"settings.json", settings(name)}}});
  ASSERT_TRUE(test::wait_for([&] { return journal(reader).size() >= 1; }, 20s));
  // Taken as raw bytes, because reading the line into fields undoes the escaping that is checked
  // here.
  const std::string bytes = test::read_text(journal_path(reader));
  // The one value that depends on the moment of the run; it is read back from the line and put
  // into the expected bytes.
  const std::string rts = journal(reader).at(0).at("rts");
  // Tab, line feed, carriage return and backslash are written as escapes, so the text cannot split
  // the line or its fields; quotes and characters beyond ASCII stay as they are. The price fields
  // round to eight decimals, 2350.123456789 to 2350.12345679, and the summary to six, 2350.123457.
  // The time is T0 + 60 because post 1 is dated so.
  EXPECT_EQ(bytes,
            "v=1\tseq=1\tkind=OPEN\tts=" + std::to_string(T0 + 60) + "\trts=" + rts +
                "\tch=-1001000000001\tchn=Gold \"VIP\" \U0001F947\tmid=1\tsig=-1001000000001:1"
                "\tsym=XAUUSD\tside=BUY\tord=AUTO\te1=2350.12345679\tsl=2340.98765432\tslu=price\ttp=2360\ttpu=price"
                "\tsum=BUY XAUUSD @ 2350.123457 SL 2340.987654 TP 2360"
                "\ttxt=\U0001F525 GOLD \"VIP\"\\tBUY 2350.123456789\\nSL 2340.987654321\\r\\nTP 2360 \u2014 \u00abok\u00bb \\\\ done\n");
  // The expert's reading of it: every character back.
  EXPECT_EQ(journal(reader).at(0).at("txt"), text);
  // Asks for the lines after number 0, so the line with seq=1 must come back, with the channel
  // name unchanged.
  const auto after = journal_lines_after(journal_path(reader), reader.common() / "RYX" / "signals.prev.ryx", 0);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].at("chn"), name);
}

}  // namespace
}  // namespace ryx::edits_e2e
