// `doctor` from the outside: what a new user sees, and an expert reporting
// through the bridge folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "util/lines.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using test::run_program;
using test::run_reader;
using test::TempDir;

// Every default folder inside dir, no API key from the environment, and the
// Telegram library named.
test::ProgramOptions doctor_env(const TempDir& dir, const std::string& library = FAKE_TDJSON) {
  test::ProgramOptions options;
  // The nullopt entries keep values from the developer's own shell out of the run. With a key or a
  // bridge folder set there, the rows that the first test compares word for word would come out
  // differently.
  options.env = {{"HOME", (dir / "user").string()}, {"XDG_CONFIG_HOME", (dir / "xdg").string()},
                 {"RYX_HOME", std::nullopt},         {"WINEPREFIX", std::nullopt},
                 {"RYX_API_ID", std::nullopt},       {"RYX_API_HASH", std::nullopt},
                 {"RYX_DEMO_UI", std::nullopt},      {"RYX_BRIDGE", std::nullopt},
                 {"RYX_TDJSON", library}};
  return options;
}

// The rows and fix lines of the output; the log's console copy comes before them.
std::vector<std::string> check_lines(const std::string& out) {
  std::vector<std::string> lines;
  // Log lines on the console begin with the time of day, so an opening bracket or the indented
  // arrow is enough to tell the check's own lines apart. Each match is copied into a string of its
  // own, so the result does not depend on `out` staying alive.
  for (const std::string_view line : split_lines(out))
    if (line.starts_with("[") || line.starts_with("        -> ")) lines.emplace_back(line);
  return lines;
}

TEST(ProgramDoctor, FreshFolderSaysWhatToDoAndSucceeds) {
  TempDir dir;
  // The home folder exists but is empty, so the search for a Common folder has a place to look and
  // finds nothing.
  fs::create_directories(dir / "user");
  const auto r = run_reader({"--home", (dir / "home").string(), "doctor"}, doctor_env(dir));
  // The exit status is 0 although four rows say FAIL: it tells that the check ran, not that the
  // setup is complete.
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole list is compared, so a changed order, an extra row or a lost fix line fails too.
  // Each row that is not OK has its fix line right below it.
  EXPECT_EQ(check_lines(r.out),
            (std::vector<std::string>{
                "[OK  ] Reader: RYX Reader 1.0.0, Linux",
                "[FAIL] Telegram API key: this build has no API key",
                "        -> Follow Step 1 on the Login page: create your free personal key at "
                "https://my.telegram.org (about 3 minutes).",
                "[WARN] Telegram connection: status: stopped ",
                "        -> Wait a few seconds, then reload.",
                "[FAIL] Channels: no channel selected",
                "        -> Open Channels and tick the signal channels to copy.",
                "[FAIL] MT5 Common folder: not found",
                "        -> Start MetaTrader 5 once, or set the folder in Settings. In MT5: File > Open Data Folder, "
                "go one level up to 'Terminal', then open Common\\Files.",
                "[FAIL] EA connection: no EA has reported yet",
                "        -> Attach the Corvanta EA to one chart in MT5 (any symbol) and allow Algo Trading. Both "
                "programs must use the same Common folder: on a Mac, the reader and MT5 must run as the same "
                "user.",
            }))
      << r.out;
}

TEST(ProgramDoctor, ReportsTheTestExpertAndAMissingLibrary) {
  TempDir dir;
  const fs::path common = dir / "Common" / "Files";
  fs::create_directories(common);
  // Writes its status file once and stops at its deadline.
  const auto expert =
      run_program(RYX_TEST_EXPERT, {"--bridge", (common / "RYX").string(), "--login", "5012345", "--timeout", "0"});
  // Status 2 is the expected end here: with a timeout of 0 the expert reaches its deadline at
  // once, after leaving the status file that doctor reads below.
  ASSERT_EQ(expert.status, 2) << expert.err;
  auto options = doctor_env(dir, (dir / "missing" / "libtdjson.so").string());
  // Replaces the nullopt entries of doctor_env. With a key present, the second row is about the
  // library, where the first test has the missing key.
  options.env["RYX_API_ID"] = "12345";
  options.env["RYX_API_HASH"] = "0123456789abcdef";
  const auto r = run_reader({"--home", (dir / "home").string(), "--common", common.string(), "doctor"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto lines = check_lines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // row is left open.
  EXPECT_EQ(lines[1].rfind("[FAIL] Telegram library: the Telegram client library (libtdjson) is not installed", 0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find("RYX_TDJSON names"), std::string::npos) << lines[1];
  // Counted from the end, so the rows in between may vary. OK rows have no fix line, which makes
  // these two lines neighbours.
  EXPECT_EQ(lines.end()[-2], "[OK  ] MT5 Common folder: " + common.string()) << r.out;
  EXPECT_EQ(lines.back(), "[OK  ] EA 5012345: Test Broker Test-Demo, mode demo, read up to #0 (reader #0)")
      << r.out;
}

}  // namespace
}  // namespace ryx
