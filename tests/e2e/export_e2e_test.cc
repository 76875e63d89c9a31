// `export` and `rebuild` from the outside, the export endpoints of a running
// reader, and the test expert reading an exported replay file as the
// Strategy Tester does; Telegram is the libtdjson test double.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "e2e/reader_harness.h"
#include "storage/store.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/json.h"
#include "util/lines.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempDir;
using test::write_text;

using test::GOLD;
constexpr std::int64_t JAN_1_2026 = 1'767'225'600;  // 2026-01-01 00:00:00 UTC
const std::string BASE = "Gold_Signals_VIP_2026-01-01_2026-01-01";

// A reader folder whose Telegram login is stored, a Common folder, and a
// channel of 250 messages on 2026-01-01.
struct LoggedIn {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path common = dir / "common";

  LoggedIn() {
    fs::create_directories(common);
    {
      Store store(home);
      store.settings.set_channels({{.id = GOLD, .name = "Gold Signals VIP", .enabled = false, .username = "gold"}});
      store.save_settings();
      store.save_session("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    }
    write_text(home / "tdlib" / "fake_db.json", R"({"key": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "authorized": true})");
    write_text(dir / "scenario.json", scenario().dump());
  }

  // The account, its one channel and the channel's 250 messages.
  static json scenario() {
    return {{"account", {{"phone", "+4915112345678"}, {"code", "12345"}, {"first_name", "Desk"}}},
            {"chats", json::array({{{"id", GOLD}, {"title", "Gold Signals VIP"}, {"kind", "channel"}}})},
            {"history",
             {{std::to_string(GOLD),
               {{"generate", {{"count", 250}, {"first_id", 1}, {"first_date", JAN_1_2026}, {"step", 60}}}}}}}};
  }

  [[nodiscard]] std::map<std::string, std::optional<std::string>> env() const {
    return {{"RYX_TDJSON", FAKE_TDJSON},          {"RYX_FAKE_TDJSON_SCENARIO", (dir / "scenario.json").string()},
            {"RYX_API_ID", "12345"},              {"RYX_API_HASH", "0123456789abcdef"},
            {"RYX_BRIDGE", std::nullopt},         {"RYX_NO_KEYRING", "1"},
            {"RYX_DEMO_UI", std::nullopt}};
  }
  [[nodiscard]] std::vector<std::string> args(std::vector<std::string> rest) const {
    std::vector<std::string> out = {"--home", home.string(), "--common", common.string()};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
  [[nodiscard]] test::ProgramResult reader(const std::vector<std::string>& rest) const {
    test::ProgramOptions options;
    options.env = env();
    return test::run_reader(args(rest), options);
  }
};

// The JSON object printed after the log and progress lines.
json printed_record(const std::string& out) {
  const auto brace = out.rfind("\n{\n", out.find("\n}"));
  return brace == std::string::npos ? json() : json::parse(out.substr(brace + 1, out.find("\n}") + 1 - brace), nullptr, false);
}

TEST(ExportCommand, FollowsTheJobToItsRecordAndTheExpertTradesTheReplay) {
  LoggedIn setup;
  const auto r = setup.reader({"export", "--channel", std::to_string(GOLD), "--from", "2026-01-01", "--to", "2026-01-01"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> progress;
  for (const std::string_view line : split_lines(r.out)) {
    if (line.rfind("  ", 0) == 0 && line.find(" messages...") != std::string_view::npos) progress.emplace_back(line);
  }
  ASSERT_GE(progress.size(), 1u) << r.out;
  EXPECT_EQ(progress.back(), "  250 messages... (2026-01-01 00:00:00 to 2026-01-01 04:09:00 UTC)") << r.out;
  const json record = printed_record(r.out);
  ASSERT_TRUE(record.is_object()) << r.out;
  EXPECT_EQ(record["state"], "done") << record.dump();
  EXPECT_EQ(record["count"], 250);
  EXPECT_EQ(record["result"]["replay_name"], BASE + ".ryx");
  // Two blanks per level, keys in the record's order.
  EXPECT_NE(r.out.find("{\n  \"id\": \""), std::string::npos) << r.out;

  const fs::path replay = setup.common / "RYX" / "replay" / (BASE + ".ryx");
  ASSERT_EQ(record["result"]["file"], replay.string());
  const auto expert = test::run_program(RYX_TEST_EXPERT, {"--replay", replay.string()});
  EXPECT_EQ(expert.status, 0) << expert.out;
  EXPECT_NE(expert.out.find("note: history has final texts of edited messages; deleted messages are missing\n"),
            std::string::npos)
      << expert.out;
  EXPECT_NE(expert.out.find("lines=250 last=250 in_order=1"), std::string::npos) << expert.out;
}

TEST(ExportCommand, WithoutALoginItSaysSoAndEndsWell) {
  TempDir dir;
  test::ProgramOptions options;
  options.env = {{"RYX_TDJSON", FAKE_TDJSON}, {"RYX_FAKE_TDJSON_SCENARIO", std::nullopt}, {"RYX_API_ID", "12345"},
                 {"RYX_API_HASH", "0123456789abcdef"}, {"RYX_NO_KEYRING", "1"}, {"RYX_DEMO_UI", std::nullopt}};
  const auto r = test::run_reader(
      {"--home", (dir / "home").string(), "export", "--channel", std::to_string(GOLD), "--from", "2026-01-01"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Log in first: run the reader and use the web UI.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("messages..."), std::string::npos);
}

TEST(ExportCommand, BesideARunningReaderItPointsToTheWebPage) {
  LoggedIn setup;
  FolderLock running(setup.home, Store::lock_name());
  const auto r = setup.reader({"export", "--channel", std::to_string(GOLD), "--from", "2026-01-01"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("the reader is running: use the export on its web page"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Log in first"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(setup.home / "exports"));
}

TEST(RebuildCommand, TheFirstFailureEndsItAndLaterPathsAreLeft) {
  LoggedIn setup;
  const fs::path good = setup.dir / "Gold.messages.jsonl";
  write_text(good, R"({"ch": -1001000000001, "chn": "Gold", "mid": 1, "ts": 1767225600, "text": "GOLD BUY 2350 SL 2340 TP 2360"})"
                   "\n");
  const auto failed = setup.reader({"rebuild", (setup.dir / "missing.jsonl").string(), good.string()});
  EXPECT_NE(failed.status, 0);
  EXPECT_EQ(failed.out.find('{'), std::string::npos) << failed.out;
  EXPECT_NE(failed.err.find("missing.jsonl"), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(setup.home / "exports" / "Gold_2026-01-01_2026-01-01.messages.jsonl"));

  const auto done = setup.reader({"rebuild", good.string()});
  ASSERT_EQ(done.status, 0) << done.err;
  const json d = printed_record(done.out);
  EXPECT_EQ(d["counts"], json({{"OPEN", 1}}));
  EXPECT_EQ(d["replay_name"], "Gold_2026-01-01_2026-01-01.ryx");
}

TEST(ExportEndpoints, StartAJobAndListItUntilDone) {
  test::RunningReader reader({.scenario = LoggedIn::scenario()});
  ASSERT_TRUE(reader.wait_for_status("need_login")) << reader.state().dump();
  ASSERT_EQ(reader.post("/api/login_phone", {{"phone", "+4915112345678"}}).status, 200);
  ASSERT_EQ(reader.post("/api/login_code", {{"code", "12345"}}).body["status"], "online");
  ASSERT_EQ(reader.post("/api/channels", {{"channels", {{{"id", GOLD}, {"name", "Gold Signals VIP"}, {"enabled", false}}}}})
                .status,
            200);

  const test::ApiAnswer without_ch = reader.post("/api/export", {{"from", "2026-01-01"}});
  EXPECT_EQ(without_ch.status, 500) << without_ch.text();
  EXPECT_TRUE(without_ch.body.contains("error")) << without_ch.text();
  EXPECT_EQ(reader.get("/api/jobs").body, (json{{"jobs", json::array()}}));

  const test::ApiAnswer started =
      reader.post("/api/export", {{"ch", std::to_string(GOLD)}, {"from", "2026-01-01"}, {"to", "2026-01-01"}});
  const std::string id = started.body.value("job", "");
  ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << started.text();
  json jobs;
  EXPECT_TRUE(test::wait_for(
      [&] {
        jobs = reader.get("/api/jobs").body;
        return jobs.is_object() && jobs["jobs"].size() == 1 && jobs["jobs"][0]["state"] != "running";
      },
      15s))
      << jobs.dump();
  EXPECT_EQ(jobs["jobs"][0]["id"], id);
  EXPECT_EQ(jobs["jobs"][0]["ch"], GOLD);
  EXPECT_EQ(jobs["jobs"][0]["state"], "done") << jobs.dump();
  EXPECT_EQ(jobs["jobs"][0]["count"], 250);
  EXPECT_TRUE(fs::exists(reader.home() / "exports" / (BASE + ".messages.csv")));
  EXPECT_TRUE(fs::exists(reader.common() / "RYX" / "replay" / (BASE + ".ryx")));
}

}  // namespace
}  // namespace ryx
