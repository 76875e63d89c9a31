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

// The console's last line, without its line end.
std::string last_line(const std::string& out) {
  const std::string text = out.ends_with('\n') ? out.substr(0, out.size() - 1) : out;
  const auto start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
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

TEST(ProgramDemo, RunsWithoutCommonFolderAndSaysWhyNothingReachesTheTerminal) {
  struct Case {
    std::string name;
    bool named;           // --common names a folder that does not exist
    std::string warning;  // the start of the warning
  };
  TempDir dir;
  const std::string tail = "/drive_c/users/*/AppData/Roaming/MetaQuotes/Terminal/Common/Files";
  const Case cases[] = {
      {.name = "named",
       .named = true,
       .warning = "the Common folder " + (dir / "none").string() +
                  " (setting common_dir) does not exist: trade events will not reach the terminal (MetaTrader 5) "
                  "until it does."},
      {.name = "detected",
       .named = false,
       .warning = "no Common folder of MetaTrader 5 found: trade events will not reach the terminal until it is "
                  "found. Looked in: "},
  };
  for (const auto& c : cases) {
    const auto home = dir / c.name;
    std::vector<std::string> args = {"--home", home.string(), "demo", "--speed", "1000"};
    if (c.named) args.insert(args.begin(), {"--common", (dir / "none").string()});
    auto options = env_without_bridge_override();
    options.env["HOME"] = dir.path().string();  // nothing to detect there
    options.env["WINEPREFIX"] = std::nullopt;
    const auto r = run_reader(args, options);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto log = read_text(home / "reader.log");
    EXPECT_NE(log.find("INFO ryx: OPEN Demo channel | "), std::string::npos) << log;
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(home / "journal.seq"));
    // Warned at start, on the console and in the log, before the first event.
    const auto warning = r.out.find(c.warning);
    ASSERT_NE(warning, std::string::npos) << r.out;
    EXPECT_LT(warning, r.out.find("OPEN Demo channel")) << r.out;
    EXPECT_NE(log.find("WARNING ryx: " + c.warning), std::string::npos) << log;
    EXPECT_NE(r.out.find("Common/Files folder with --common <folder> or the setting common_dir."),
              std::string::npos)
        << r.out;
    if (!c.named) {
      EXPECT_NE(r.out.find((dir / ".wine").string() + tail), std::string::npos) << r.out;
    }
    // The last line says that the events went nowhere, and why.
    EXPECT_NE(last_line(r.out).find(" demo: the events went to no journal: " + c.warning), std::string::npos)
        << r.out;
  }
  // A folder that does not exist yet stays in the settings: the terminal may be installed later.
  EXPECT_EQ(json::parse(read_text(dir / "named" / "settings.json"))["common_dir"], (dir / "none").string());
}

TEST(ProgramDemo, EndsWithWhereTheJournalWentAndFailsWhenNoWriteSucceeded) {
  TempDir dir;
  const auto common = dir / "common";
  fs::create_directories(common);
  auto r = run_reader({"--home", (dir / "home").string(), "--common", common.string(), "demo", "--speed", "1000"},
                      env_without_bridge_override());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(last_line(r.out).ends_with(" demo: 9 events written to the journal " +
                                         (common / "RYX" / "signals.ryx").string()))
      << r.out;

  // A journal that every write fails on.
  const auto blocked = dir / "blocked";
  fs::create_directories(blocked / "RYX" / "signals.ryx");  // a folder where the journal should be
  r = run_reader({"--home", (dir / "home2").string(), "--common", blocked.string(), "demo", "--speed", "1000"},
                 env_without_bridge_override());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(last_line(r.out).find(" demo: none of the 9 events reached the journal " +
                                  (blocked / "RYX" / "signals.ryx").string() + ": "),
            std::string::npos)
      << r.out;
}

TEST(ProgramDemo, AReaderFolderThatCannotBeWrittenStopsNoSignal) {
  TempDir dir;
  const auto home = dir / "home";
  const auto common = dir / "common";
  fs::create_directories(common);
  // Folders where the history file and the sequence file's temporary file go.
  fs::create_directories(home / "history" / "-1000000000001.jsonl");
  fs::create_directories(home / "journal.tmp" / "x");
  const auto r = run_reader({"--home", home.string(), "--common", common.string(), "demo", "--speed", "1000"},
                            env_without_bridge_override());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string journal = read_text(common / "RYX" / "signals.ryx");
  const auto lines = split_lines(journal);
  ASSERT_EQ(lines.size(), 9u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(fields(lines[i])["seq"], std::to_string(i + 1));
  EXPECT_NE(r.out.find("cannot write the history of channel -1000000000001: "), std::string::npos) << r.out;
  // What failed is the sequence file, not the journal.
  EXPECT_NE(r.out.find("cannot save the sequence number in " + (home / "journal.seq").string() + " ("),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("event 9 is in the journal all the same"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("cannot write the journal"), std::string::npos) << r.out;
  EXPECT_TRUE(last_line(r.out).ends_with(" demo: 9 events written to the journal " +
                                         (common / "RYX" / "signals.ryx").string()))
      << r.out;
}

TEST(ProgramDemo, ASequenceFileThatCannotBeContinuedIsRecoveredFromTheJournal) {
  TempDir dir;
  const auto home = dir / "home";
  const auto common = dir / "common";
  test::write_text(home / "journal.seq", "9223372036854775807");
  test::write_text(common / "RYX" / "signals.ryx", "v=1\tseq=41\tkind=INFO\n");
  const std::vector<std::string> args = {"--home", home.string(), "--common", common.string(), "demo", "--speed",
                                         "1000"};
  auto r = run_reader(args, env_without_bridge_override());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find((home / "journal.seq").string() +
                       " holds '9223372036854775807', not a sequence number the journal can go on from"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_text(home / "journal.seq"), "50");
  // After a restart numbering goes on upwards.
  r = run_reader(args, env_without_bridge_override());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string journal = read_text(common / "RYX" / "signals.ryx");
  const auto lines = split_lines(journal);
  // A quick second run repeats message ids of the first (tenths of seconds),
  // which the engine drops as repeated deliveries; the others are numbered on.
  ASSERT_GT(lines.size(), 10u);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(fields(lines[i])["seq"], std::to_string(41 + i));
  EXPECT_EQ(read_text(home / "journal.seq"), std::to_string(40 + lines.size()));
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
  // The bridge lock may come before the settings are saved: wait for both.
  const auto saved_common = [&] {
    const json settings = json::parse(read_text(home / "settings.json"), nullptr, false);
    return settings.is_object() && settings.value("common_dir", "") == common.string();
  };
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(common / "RYX" / "signals.lock") && saved_common(); },
                             std::chrono::seconds(10)));
  // Same reader folder: refused, before its --common reaches the settings.
  auto r = run_reader({"--home", home.string(), "--common", (dir / "other").string(), "demo", "--speed", "100"},
                      env_without_bridge_override());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(home.string()), std::string::npos) << r.err;
  EXPECT_TRUE(saved_common()) << read_text(home / "settings.json");
  // Another reader folder on the same bridge folder: refused too, before
  // the settings, the access token or the log are written there.
  r = run_reader({"--home", (dir / "home2").string(), "--common", common.string(), "demo", "--speed", "100"},
                 env_without_bridge_override());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find((common / "RYX").string()), std::string::npos) << r.err;
  for (const char* name : {"settings.json", "web_token", "reader.log", "engine_state.json", "journal.seq"})
    EXPECT_FALSE(fs::exists(dir / "home2" / name)) << name;
  ::kill(first, SIGTERM);
  int status = 0;
  ::waitpid(first, &status, 0);
}

}  // namespace
}  // namespace ryx
