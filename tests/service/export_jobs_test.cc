// Export jobs over the real Telegram reader and the libtdjson test double,
// and rebuilds of the archives they write.
#include "service/export_jobs.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "bridge/protocol.h"
#include "bridge/replay.h"
#include "tdlib_fixture.h"
#include "util/lines.h"

namespace ryx {
namespace {

using test::read_text;
using test::write_text;

constexpr std::int64_t GOLD = -1001000000001;
constexpr std::int64_t T0 = 1'767'225'600;  // 2026-01-01 00:00:00 UTC

// A text message in the GOLD channel. Its server_id is the number that archives and events later
// carry as mid.
json message_at(std::int64_t server_id, std::int64_t date, const std::string& text) {
  return test::tdlib_message(GOLD, server_id, date, test::text_content(text));
}

class Exports : public test::ReaderFixture {
 protected:
  // The Common folder exists from the start, so replay files go to common/RYX/replay unless a test
  // points the setting elsewhere. The name lookup ignores the id it is given, which is why file
  // names here begin with Gold_Signals_VIP.
  Exports() {
    fs::create_directories(dir / "common");
    store->settings.common_dir = (dir / "common").string();
    jobs = std::make_unique<ExportJobs>(
        *store, *reader, [](std::int64_t) { return std::string("Gold Signals VIP"); }, *clock);
  }
  // Ends the jobs while the store, reader and clock they were built on still exist in the base
  // fixture.
  ~Exports() override { jobs.reset(); }

  // 300 messages a minute apart from 50 minutes before 2026-01-01 on, and
  // one on the next day: 250 of them lie on 2026-01-01.
  static json day_scenario(const json& extra_messages = json::array()) {
    // Generated message n lies at T0 - 3000 + (n - 1) * 60. Number 51 therefore falls exactly on
    // midnight and number 300 on T0 + 14940, which leaves 250 messages on the day. Message 1000, a
    // day after T0, must stay out of a one-day export.
    json s = test::base_scenario();
    json messages = extra_messages;
    messages.push_back(message_at(1000, T0 + 86400, "next day"));
    s["history"] = {{std::to_string(GOLD),
                     {{"generate", {{"count", 300}, {"first_id", 1}, {"first_date", T0 - 3000}, {"step", 60}}},
                      {"messages", messages}}}};
    return s;
  }

  // Runs the coroutine that starts the job and returns the job's id; the export itself goes on in
  // the event loop. Passing std::nullopt as the channel means that none was chosen.
  std::string start(const std::string& from, const std::string& to, std::optional<std::int64_t> ch = GOLD) {
    return run(jobs->start_export(ch, from, to));
  }
  // Runs the loop until the job has ended, letting every pause pass.
  const ExportJob& finish(const std::string& id) {
    // From here on each new pause passes by itself. A pause that is already sleeping would stay
    // asleep, so the loop condition moves the clock for it.
    clock->auto_advance = true;
    EXPECT_TRUE(run_until([&] {
      if (clock->sleeping() > 0) clock->advance(1);  // a pause that began before auto_advance
      return jobs->job(id)->state != "running";
    }));
    return *jobs->job(id);
  }

  std::unique_ptr<ExportJobs> jobs;
};

// A date means midnight UTC, or 23:59:59 with end_of_day, hence T0 + 86399. Month and day may have
// one digit: 2026-1-5 is T0 plus four days. Blanks around the text and a time after a full date
// are dropped, but a trailing word after 2026-1-5 is refused, as are two-digit years, slashes and
// days the calendar lacks, such as 29 February 2025.
TEST(DateTs, ReadsYearMonthDayAndNamesTheTextItCannotRead) {
  struct Case {
    std::string text;
    bool end_of_day;
    std::optional<std::int64_t> expected;  // none: refused
  };
  const Case cases[] = {
      {.text = "2026-01-01", .end_of_day = false, .expected = T0},
      {.text = "2026-01-01", .end_of_day = true, .expected = T0 + 86399},
      {.text = "2026-1-5", .end_of_day = false, .expected = T0 + 4 * 86400},
      {.text = "  2026-01-05T10:30:00Z ", .end_of_day = false, .expected = T0 + 4 * 86400},
      {.text = "2024-02-29", .end_of_day = false, .expected = 1'709'164'800},
      {.text = "abc", .end_of_day = false, .expected = std::nullopt},
      {.text = "", .end_of_day = false, .expected = std::nullopt},
      {.text = "2026-13-01", .end_of_day = false, .expected = std::nullopt},
      {.text = "2025-02-29", .end_of_day = false, .expected = std::nullopt},
      {.text = "26-01-01", .end_of_day = false, .expected = std::nullopt},
      {.text = "2026/01/01", .end_of_day = false, .expected = std::nullopt},
      {.text = "2026-1-5 late", .end_of_day = false, .expected = std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(_date_ts(c.text, c.end_of_day), *c.expected) << c.text;
    } else {
      // Another exception type would leave this block and fail the test, so callers can rely on
      // std::invalid_argument. The message must hold the text in double quotes, because a job
      // shows it to the user as its error.
      try {
        (void)_date_ts(c.text, c.end_of_day);
        ADD_FAILURE() << c.text << " was read as a date";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + c.text + "\""), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(Exports, ADayOf250MessagesShowsProgressAndWritesBothFiles) {
  scenario(day_scenario());
  login_and_watch({{GOLD, "Gold Signals VIP"}});
  // Pauses taken during the login are already in the list; counting from here keeps them apart
  // from those of the export.
  std::size_t pauses = clock->sleeps.size();
  const std::string id = start("2026-01-01", "2026-01-01");
  // Each page of 100 is followed by a pause that waits for the clock: the
  // count grows page by page.
  std::vector<std::int64_t> counts;
  // Each round waits for a new pause or the end of the job, notes the count if it has changed, and
  // then moves the clock one second to release the pause. The limit of ten rounds keeps a job that
  // makes no progress from looping forever.
  for (int step = 0; step < 10 && jobs->job(id)->state == "running"; ++step) {
    ASSERT_TRUE(run_until([&] { return clock->sleeps.size() > pauses || jobs->job(id)->state != "running"; }));
    pauses = clock->sleeps.size();
    if (counts.empty() || counts.back() != jobs->job(id)->count) counts.push_back(jobs->job(id)->count);
    clock->advance(1);
  }
  const ExportJob& job = finish(id);
  ASSERT_EQ(job.state, "done") << job.error;
  // The job may end without a pause after its last page, in which case the loop above has not seen
  // the final count.
  if (counts.back() != job.count) counts.push_back(job.count);
  // The history is read from new to old: 300 to 201, then 200 to 101. The third page reaches back
  // before midnight, so only messages 100 to 51 of it count and the total is 250.
  EXPECT_EQ(counts, (std::vector<std::int64_t>{100, 200, 250}));

  const std::string base = "Gold_Signals_VIP_2026-01-01_2026-01-01";
  const fs::path csv = dir / "home" / "exports" / (base + ".messages.csv");
  const fs::path jsonl = dir / "home" / "exports" / (base + ".messages.jsonl");
  const fs::path replay = dir / "common" / "RYX" / "replay" / (base + ".ryx");
  // The from and to values are the times of the first and last message found, T0 and T0 + 14940,
  // not the bounds that were asked for. The archive lists the CSV first and the JSONL second, and
  // other tests rely on that order.
  const json expected = {{"file", replay.string()}, {"messages", 250},        {"events", 250},
                         {"counts", {{"INFO", 250}}}, {"from", T0},           {"to", T0 + 249 * 60},
                         {"archive", {csv.string(), jsonl.string()}},        {"replay_name", base + ".ryx"}};
  EXPECT_EQ(job.result, expected);
  const json record = job.to_json();
  EXPECT_EQ(record["id"], id);
  EXPECT_EQ(record["ch"], GOLD);
  EXPECT_EQ(record["error"], "");
  // The first seven characters show that id is the first key of the record.
  EXPECT_EQ(record.dump().substr(0, 7), R"({"id":")");
  // The fetch asked for the messages before the day's last second.
  bool asked = false;
  // If there are several such requests, the last one decides.
  for (const json& r : requests()) {
    if (r.value("@type", "") == "getChatMessageByDate") asked = r.value("date", 0) == T0 + 86399 - 1;
  }
  EXPECT_TRUE(asked);
  const std::string archived = read_text(jsonl);
  const auto lines = split_lines(archived);
  ASSERT_EQ(lines.size(), 250u);
  // The pages arrive newest first, yet the archive runs from the oldest message, 51, to the
  // newest, 300.
  EXPECT_EQ(json::parse(lines.front())["mid"], 51);
  EXPECT_EQ(json::parse(lines.back())["mid"], 300);
}

TEST_F(Exports, AFloodWaitDuringTheFetchIsWaitedOutAndResumed) {
  json s = day_scenario();
  // The second history request is answered with a wait of 50 s, so the interruption falls between
  // the first page and the rest.
  s["flood"] = json::array({{{"request", "getChatHistory"}, {"call", 2}, {"seconds", 50}}});
  scenario(s);
  login_and_watch({{GOLD, "Gold Signals VIP"}});
  const ExportJob& job = finish(start("2026-01-01", "2026-01-01"));
  ASSERT_EQ(job.state, "done") << job.error;
  EXPECT_EQ(job.count, 250);
  // The pause is one second longer than the 50 s asked for.
  EXPECT_NE(std::find(clock->sleeps.begin(), clock->sleeps.end(), 51.0), clock->sleeps.end());
  // The set drops repeats. A count of 250 together with 250 different ids shows that resuming
  // neither skipped messages nor fetched a page twice.
  std::set<std::int64_t> mids;
  for (const json& r : read_jsonl(job.result["archive"][1].get<std::string>())) mids.insert(r["mid"].get<std::int64_t>());
  EXPECT_EQ(mids.size(), 250u);
}

TEST_F(Exports, FailuresEndTheJobWithTheirReason) {
  scenario(day_scenario());
  struct Case {
    std::string from;
    std::string to;
    std::optional<std::int64_t> ch;
    std::string error_part;
  };
  // Offline throughout: the dates are read before that is found.
  const Case cases[] = {
      {.from = "2026-01-01", .to = "", .ch = GOLD, .error_part = "log in to Telegram first"},
      {.from = "abc", .to = "", .ch = GOLD, .error_part = "\"abc\""},
      {.from = "2026-01-01", .to = "2026-02-30", .ch = GOLD, .error_part = "\"2026-02-30\""},
      {.from = "", .to = "", .ch = GOLD, .error_part = "no from-date"},
      {.from = "2026-01-01", .to = "", .ch = std::nullopt, .error_part = "no channel"},
      {.from = "2025-06-30", .to = "2025-06-01", .ch = GOLD, .error_part = "lies after the to-date 2025-06-01"},
  };
  for (const auto& c : cases) {
    const ExportJob& job = finish(start(c.from, c.to, c.ch));
    EXPECT_EQ(job.state, "error");
    EXPECT_NE(job.error.find(c.error_part), std::string::npos) << job.error;
    // A failed job has a null result, so nobody can mistake it for an export without messages.
    EXPECT_EQ(job.to_json()["result"], nullptr);
  }
  EXPECT_EQ(std::count(request_types().begin(), request_types().end(), "getChatHistory"), 0);
  // The folder for exports is not even created when the job ends before the fetch.
  EXPECT_FALSE(fs::exists(dir / "home" / "exports"));
  // Every job stays listed, in order, each under its own id.
  const json listed = jobs->jobs();
  ASSERT_EQ(listed.size(), 6u);
  std::set<std::string> ids;
  for (const json& j : listed) {
    EXPECT_TRUE(std::regex_match(j["id"].get<std::string>(), std::regex("[0-9a-f]{8}"))) << j["id"];
    ids.insert(j["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 6u);
  // The jobs are listed in the order they were started, so index 4 is the case without a channel,
  // shown as null.
  EXPECT_EQ(listed[4]["ch"], nullptr);
}

TEST_F(Exports, WithoutAnEndDateItEndsNowAndWithoutABridgeTheReplayStaysInExports) {
  store->settings.common_dir = (dir / "no-terminal").string();
  json s = test::base_scenario();
  // The first message is at 12:20 UTC on 2025-06-15, an hour before the time of the test clock, so
  // it lies inside a range that ends now.
  s["history"] = {{std::to_string(GOLD), {{"generate", {{"count", 3}, {"first_id", 1}, {"first_date", 1'749'990'000}}}}}};
  scenario(s);
  login_and_watch({{GOLD, "Gold Signals VIP"}});
  // The test clock stands at 2025-06-15 13:20 UTC.
  const ExportJob& job = finish(start("2025-6-1", ""));
  ASSERT_EQ(job.state, "done") << job.error;
  // The to-date in the name comes from the clock, and the from-date is written with two digits
  // although the test passed 2025-6-1.
  EXPECT_EQ(job.result["replay_name"], "Gold_Signals_VIP_2025-06-01_2025-06-15.ryx");
  EXPECT_EQ(job.result["file"], (dir / "home" / "exports" / "Gold_Signals_VIP_2025-06-01_2025-06-15.ryx").string());
  EXPECT_TRUE(fs::exists(job.result["file"].get<std::string>()));
  EXPECT_EQ(job.result["messages"], 3);
}

// The event lines of a replay file: everything after its header line.
std::string events_of(const fs::path& replay) {
  // If the text had no line break, npos + 1 would wrap to 0 and the whole text would be returned.
  const std::string text = read_text(replay);
  return text.substr(text.find('\n') + 1);
}

TEST_F(Exports, RebuildGivesTheSameEventsAndATemplateChangesOnlyItsLines) {
  // Both messages lie after the last generated one and on the same day, which makes 252 events.
  // EURUSD is known and opens a trade; KRONE is not known yet and is read as INFO.
  const json extra = json::array({message_at(400, T0 + 15000, "KRONE BUY 2350 SL 2340 TP 2360"),
                                  message_at(401, T0 + 15060, "EURUSD SELL 1.0850 SL 1.0900 TP 1.0800")});
  scenario(day_scenario(extra));
  login_and_watch({{GOLD, "Gold Signals VIP"}});
  const ExportJob& job = finish(start("2026-01-01", "2026-01-01"));
  ASSERT_EQ(job.state, "done") << job.error;
  const fs::path replay = job.result["file"].get<std::string>();
  // Read now, because each rebuild writes to the same replay path and replaces the content.
  const std::string exported = events_of(replay);
  const fs::path jsonl = job.result["archive"][1].get<std::string>();

  const json same = jobs->rebuild_replay(jsonl);
  EXPECT_EQ(same["file"], replay.string());
  EXPECT_EQ(same["archive"], job.result["archive"]);
  EXPECT_EQ(events_of(replay), exported);

  // The alias gives KRONE a symbol. It is saved for the channel after the export, and the rebuild
  // has to pick it up, since it reads the archived texts again instead of copying earlier events.
  auto tpl = std::make_shared<Template>();
  tpl->aliases = {{"KRONE", "XAUUSD"}};
  store->save_template(GOLD, tpl);
  const json changed = jobs->rebuild_replay(jsonl);
  // One event moves from INFO to OPEN compared with the first rebuild, and the sum stays at 252.
  EXPECT_EQ(changed["counts"], json({{"INFO", 250}, {"OPEN", 2}}));
  EXPECT_EQ(same["counts"], json({{"INFO", 251}, {"OPEN", 1}}));
  const auto before = split_lines(exported);
  const std::string rebuilt = events_of(replay);
  const auto after = split_lines(rebuilt);
  ASSERT_EQ(before.size(), after.size());
  std::vector<std::string> differ;
  // Comparing line by line is possible because both files have the same number of events in the
  // same order. The result names the one line that changed, the message with the alias.
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) differ.push_back(decode(after[i]).at("mid") + " " + decode(after[i]).at("kind"));
  }
  EXPECT_EQ(differ, std::vector<std::string>{"400 OPEN"});
}

TEST_F(Exports, RebuildUnderItsOwnNameSortsAndAFailureKeepsTheArchive) {
  const fs::path exports = dir / "home" / "exports";
  const fs::path own = exports / "Gold_2026-01-01_2026-01-02.messages.jsonl";
  // The later message, a day after T0, stands first, so the rebuild has to sort.
  const std::string unsorted =
      "{\"ch\": -1001000000001, \"chn\": \"Gold\", \"mid\": 2, \"ts\": 1767312000, \"text\": \"b\"}\n"
      "{\"ch\": -1001000000001, \"chn\": \"Gold\", \"mid\": 1, \"ts\": 1767225600, \"text\": \"a\"}\n";
  write_text(own, unsorted);

  // The archive's second file cannot be written: neither file changes.
  fs::create_directories(exports / "Gold_2026-01-01_2026-01-02.messages.jsonl.tmp" / "x");
  EXPECT_ANY_THROW(jobs->rebuild_replay(own));
  EXPECT_EQ(read_text(own), unsorted);
  // The CSV comes before the JSONL, so its prepared version must be withdrawn when the second file
  // fails. Neither a finished file nor a temporary one may remain.
  EXPECT_FALSE(fs::exists(exports / "Gold_2026-01-01_2026-01-02.messages.csv"));
  EXPECT_FALSE(fs::exists(exports / "Gold_2026-01-01_2026-01-02.messages.csv.tmp"));
  fs::remove_all(exports / "Gold_2026-01-01_2026-01-02.messages.jsonl.tmp");

  // With the obstacle gone, the same call succeeds and replaces the archive it has just read,
  // under the same name.
  const json d = jobs->rebuild_replay(own);
  EXPECT_EQ(d["archive"][1], own.string());
  const std::string rebuilt = read_text(own);
  const auto lines = split_lines(rebuilt);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["mid"], 1);
  EXPECT_EQ(d["from"], T0);
  EXPECT_EQ(d["to"], T0 + 86400);
}

TEST_F(Exports, RebuildOfAnEmptyArchiveOrOneWithoutANameFallsBack) {
  // The file has lines, but they are blank, which counts as having no messages.
  write_text(dir / "empty.jsonl", "\n  \n");
  try {
    (void)jobs->rebuild_replay(dir / "empty.jsonl");
    ADD_FAILURE() << "an empty archive was rebuilt";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "no messages in " + (dir / "empty.jsonl").string());
  }
  // Neither the record nor the file name tells what the channel is called. The name then comes
  // from the lookup by ch, and both dates from the time of the single message.
  write_text(dir / "nameless.jsonl", "{\"ch\": -1001000000001, \"mid\": 1, \"ts\": 1767225600, \"text\": \"a\"}\n");
  EXPECT_EQ(jobs->rebuild_replay(dir / "nameless.jsonl")["replay_name"], "Gold_Signals_VIP_2026-01-01_2026-01-01.ryx");
}

}  // namespace
}  // namespace ryx
