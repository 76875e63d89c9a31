// `demo` from the outside: the scripted channel through the whole pipeline
// into the history, the journal (read back by the test expert), the engine
// state and the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "threads/engine.h"
#include "util/json.h"
#include "util/lines.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::run_program;
using test::run_reader;
using test::TempDir;

std::map<std::string, std::string> fields(std::string_view line) {
  std::map<std::string, std::string> out;
  std::stringstream in{std::string(line)};
  std::string field;
  while (std::getline(in, field, '\t')) {
    const auto eq = field.find('=');
    if (eq != std::string::npos) out[field.substr(0, eq)] = field.substr(eq + 1);
  }
  return out;
}

test::ProgramOptions env_without_bridge_override() {
  test::ProgramOptions options;
  options.env = {{"RYX_BRIDGE", std::nullopt}, {"RYX_DEMO_UI", std::nullopt}};
  return options;
}

TEST(ProgramDemo, PlaysTheScriptIntoJournalHistoryStateAndLog) {
  TempDir dir;
  const auto home = dir / "home";
  const auto common = dir / "common";
  fs::create_directories(common);
  const auto r = run_reader({"--home", home.string(), "--common", common.string(), "demo", "--speed", "100"},
                            env_without_bridge_override());
  ASSERT_EQ(r.status, 0) << r.err;

  // History: eight records with exactly the six keys of a demo record.
  const auto history = read_text(home / "history" / "-1000000000001.jsonl");
  const auto history_lines = split_lines(history);
  ASSERT_EQ(history_lines.size(), 8u);
  for (const auto& line : history_lines) {
    const json record = json::parse(line);
    std::vector<std::string> keys;
    for (const auto& [k, v] : record.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ch", "chn", "mid", "ts", "text", "reply"}));
    EXPECT_EQ(record["ch"], -1000000000001);
    EXPECT_EQ(record["chn"], "Demo channel");
  }

  // The journal, read through the test expert as the terminal would.
  const auto taken = dir / "taken.txt";
  const auto expert = run_program(RYX_TEST_EXPERT, {"--bridge", (common / "RYX").string(), "--until-seq", "9",
                                                    "--timeout", "20", "--out", taken.string()});
  ASSERT_EQ(expert.status, 0) << expert.out << expert.err;
  const std::string taken_text = read_text(taken);
  const auto lines = split_lines(taken_text);
  ASSERT_EQ(lines.size(), 9u);
  std::vector<std::map<std::string, std::string>> ev;
  for (size_t i = 0; i < lines.size(); ++i) {
    ev.push_back(fields(lines[i]));
    EXPECT_EQ(ev.back()["seq"], std::to_string(i + 1));
  }
  const std::vector<std::string> kinds = {"INFO", "OPEN", "OPEN", "TPHIT", "BE", "PARTIAL", "INFO", "CLOSE", "CLOSE"};
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(ev[i]["kind"], kinds[i]) << i;
  EXPECT_EQ(ev[1]["side"], "BUY");
  EXPECT_EQ(ev[1]["sym"], "XAUUSD");
  EXPECT_EQ(ev[1]["ord"], "MARKET");
  EXPECT_EQ(ev[1]["sl"], "60");
  EXPECT_EQ(ev[1]["slu"], "pips");
  EXPECT_EQ(ev[1]["tp"], "30,60,0");
  EXPECT_EQ(ev[1]["tpu"], "pips");
  EXPECT_EQ(ev[2]["side"], "SELL");
  EXPECT_EQ(ev[2]["sym"], "EURUSD");
  const std::string gold = ev[1]["sig"];
  const std::string euro = ev[2]["sig"];
  EXPECT_NE(gold, euro);
  EXPECT_EQ(ev[3]["sig"], gold);
  EXPECT_EQ(ev[3]["idx"], "1");
  EXPECT_EQ(ev[4]["sig"], gold);
  EXPECT_EQ(ev[5]["sig"], euro);
  EXPECT_EQ(ev[5]["val"], "50");
  EXPECT_EQ(ev[7]["sig"], gold);
  EXPECT_EQ(ev[8]["sig"], euro);

  EXPECT_EQ(read_text(home / "journal.seq"), "9");
  // The saved state loads back: both trades are there, closed.
  ThreadEngine engine;
  engine.load_json(read_text(home / "engine_state.json"));
  ASSERT_EQ(engine.channels().count(-1000000000001), 1u);
  const auto& demo_state = engine.channels().at(-1000000000001);
  EXPECT_EQ(demo_state.threads.size(), 2u);
  EXPECT_EQ(demo_state.msgs.size(), 8u);

  // One info line per event: "KIND Demo channel | summary ...".
  const auto log = read_text(home / "reader.log");
  size_t count = 0;
  for (const auto& line : split_lines(log))
    if (line.find(" INFO ryx: ") != std::string_view::npos && line.find(" Demo channel | ") != std::string_view::npos)
      ++count;
  EXPECT_EQ(count, 9u) << log;
  EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
  // The console copy: "hh:mm:ss message".
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"((^|\n)\d\d:\d\d:\d\d OPEN Demo channel \| BUY XAUUSD)")))
      << r.out;
}

TEST(ProgramDemo, WithoutStandardOutputLogsToTheFileAlone) {
  TempDir dir;
  const auto home = dir / "home";
  auto options = env_without_bridge_override();
  options.close_stdout = true;
  const auto r = run_reader({"--home", home.string(), "demo", "--speed", "100"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto log = read_text(home / "reader.log");
  EXPECT_NE(log.find("INFO ryx: CLOSE Demo channel | "), std::string::npos);
  EXPECT_FALSE(std::regex_search(log, std::regex(R"((^|\n)\d\d:\d\d:\d\d [A-Z])"))) << log;  // no console lines
}

TEST(ProgramDemo, AClosedOutputPipeDoesNotStopIt) {
  TempDir dir;
  const auto home = dir / "home";
  const std::string command = std::string("'") + RYX_READER_BIN + "' --home '" + home.string() +
                              "' demo --speed 100 | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}";
  const auto r = run_program("/bin/bash", {"-c", command}, env_without_bridge_override());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(split_lines(read_text(home / "history" / "-1000000000001.jsonl")).size(), 8u);
}

TEST(ProgramDemo, RunsWithoutCommonFolder) {
  TempDir dir;
  const auto home = dir / "home";
  const auto r = run_reader({"--home", home.string(), "--common", (dir / "none").string(), "demo", "--speed", "100"},
                            env_without_bridge_override());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto log = read_text(home / "reader.log");
  EXPECT_NE(log.find("INFO ryx: OPEN Demo channel | "), std::string::npos) << log;
  EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(home / "journal.seq"));
}

TEST(ProgramDemo, ASecondPublishingProcessIsRefused) {
  TempDir dir;
  const auto home = dir / "home";
  const auto common = dir / "common";
  fs::create_directories(common);
  // The first demo plays at normal speed (over two minutes) in the background.
  const pid_t first = ::fork();
  if (first == 0) {
    const std::string h = home.string(), c = common.string();
    ::execl(RYX_READER_BIN, RYX_READER_BIN, "--home", h.c_str(), "--common", c.c_str(), "demo", nullptr);
    ::_exit(127);
  }
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(common / "RYX" / "signals.lock"); }, std::chrono::seconds(10)));
  // Same reader folder: refused, before its --common reaches the settings.
  auto r = run_reader({"--home", home.string(), "--common", (dir / "other").string(), "demo", "--speed", "100"},
                      env_without_bridge_override());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(home.string()), std::string::npos) << r.err;
  EXPECT_EQ(json::parse(read_text(home / "settings.json"))["common_dir"], common.string());
  // Another reader folder on the same bridge folder: refused too.
  r = run_reader({"--home", (dir / "home2").string(), "--common", common.string(), "demo", "--speed", "100"},
                 env_without_bridge_override());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find((common / "RYX").string()), std::string::npos) << r.err;
  ::kill(first, SIGTERM);
  int status = 0;
  ::waitpid(first, &status, 0);
}

}  // namespace
}  // namespace ryx
