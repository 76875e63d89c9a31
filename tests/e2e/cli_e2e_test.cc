// The built program from the outside: command words, options, errors and
// what each leaves on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using test::run_reader;
using test::TempDir;

// Environment pointing every default folder into dir.
test::ProgramOptions isolated(const TempDir& dir) {
  test::ProgramOptions options;
  // These lines name the xdg folder without creating it, so empty_folder on dir still shows
  // whether the program wrote anything. The reader then keeps its files in dir/xdg/ryx-reader, as
  // ParsePrintsTheReading checks.
  options.env = {{"HOME", dir.path().string()},
                 {"XDG_CONFIG_HOME", (dir / "xdg").string()},
                 {"RYX_HOME", std::nullopt},
                 {"APPDATA", std::nullopt}};
  return options;
}

// This overload of is_empty throws when the folder is missing, so a deleted folder fails the test
// instead of passing as empty.
bool empty_folder(const fs::path& p) { return fs::is_empty(p); }

TEST(ProgramCli, VersionPrintsAndCreatesNothing) {
  for (const auto& word : {"version", "--version", "-V"}) {
    TempDir dir;
    const auto r = run_reader({word}, isolated(dir));
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "1.0.0\n") << word;
    EXPECT_TRUE(empty_folder(dir.path())) << word;
  }
}

TEST(ProgramCli, BadArgumentsPrintUsageAndCreateNothing) {
  // An unknown command, an unknown option, a missing value, values of the wrong kind before and
  // after the command word, and a shortened option: --ver must be refused, not taken for
  // --version.
  const std::vector<std::vector<std::string>> cases = {
      {"launch"}, {"--colour"}, {"parse", "--port"}, {"--port", "x"}, {"--channel", "abc", "parse"},
      {"demo", "--speed", "fast"}, {"--ver"},
  };
  for (const auto& words : cases) {
    TempDir dir;
    const auto r = run_reader(words, isolated(dir));
    EXPECT_NE(r.status, 0) << words.front();
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match at the very start alone, so 0 means the text begins with the
    // usage line. The newline in the next search makes the error start a line of its own.
    EXPECT_EQ(r.err.rfind("usage: ryx-reader", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nryx-reader: error: "), std::string::npos) << r.err;
    EXPECT_TRUE(empty_folder(dir.path())) << words.front();
  }
}

TEST(ProgramCli, HelpSucceeds) {
  TempDir dir;
  const auto r = run_reader({"--help"}, isolated(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Read-only Telegram reader for the Corvanta EA (MetaTrader 5)."), std::string::npos);
  EXPECT_TRUE(empty_folder(dir.path()));
}

TEST(ProgramCli, ParsePrintsTheReading) {
  TempDir dir;
  auto options = isolated(dir);
  auto r = run_reader({"parse", "GOLD", "BUY", "2350", "SL", "2340", "TP", "2360"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "SIGNAL | BUY XAUUSD @ 2350 SL 2340 TP 2360\n");
  EXPECT_TRUE(fs::is_directory(dir / "xdg" / "ryx-reader" / "templates"));
  EXPECT_FALSE(fs::exists(dir / "xdg" / "ryx-reader" / "reader.log"));  // no log for parse

  // With no words to read, parse turns to standard input. An empty input and, below, a closed one
  // must both end in the same INFO line, not in an error.
  r = run_reader({"parse"}, options);
  EXPECT_EQ(r.out, "INFO | ignored: empty or media only\n");
  options.close_stdin = true;
  r = run_reader({"parse"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "INFO | ignored: empty or media only\n");
}

TEST(ProgramCli, ParseReadsStandardInputAndTypedLineBreaks) {
  TempDir dir;
  auto options = isolated(dir);
  options.stdin_text = "GOLD BUY 2350\nSL 2340\nTP 2360\n";
  const auto from_input = run_reader({"parse"}, options);
  // Cleared so that the second result can come from the argument alone. The doubled backslash
  // reaches the program as a backslash and an n, which it must treat as a line break.
  options.stdin_text.clear();
  const auto typed = run_reader({"parse", "GOLD BUY 2350\\nSL 2340\\nTP 2360"}, options);
  EXPECT_EQ(from_input.out, typed.out);
  // Two identical failures would satisfy the comparison above, so the text must also be a signal.
  EXPECT_EQ(typed.out.rfind("SIGNAL | ", 0), 0u) << typed.out;
}

TEST(ProgramCli, ParseJsonPrintsTheReadingRecord) {
  TempDir dir;
  const auto r = run_reader({"parse", "--json", "GOLD BUY 2350\\nSL 2340\\nTP1 2360\\nTP2 2370 \u2705"}, isolated(dir));
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  const auto record = parse_json(r.out);
  ASSERT_TRUE(record.has_value()) << r.out;
  std::vector<std::string> keys;
  for (const auto& [key, value] : record->items()) keys.push_back(key);
  // Comparing vectors fixes the order of the keys as well as their names. The order is not
  // alphabetical, so a JSON type that sorts its keys would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "summary", "reason", "text", "spans", "parsed"}));
  EXPECT_EQ((*record)["kind"], "SIGNAL");
  EXPECT_EQ((*record)["summary"], "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370");
  // The check mark becomes the word HITMARK in the text, and the TP2 line is also read as news
  // that TP2 was hit. Inside a signal that news is set aside with this reason, while 2370 stays
  // the second target and actions still lists the hit with index 2.
  EXPECT_EQ((*record)["reason"], "follow-up words inside a signal ignored: TP2 hit");
  EXPECT_EQ((*record)["text"], "GOLD BUY 2350\nSL 2340\nTP1 2360\nTP2 2370 HITMARK");
  EXPECT_EQ((*record)["spans"][0], json::array({0, 4, "symbol"}));
  const json& parsed = (*record)["parsed"];
  EXPECT_EQ(parsed.size(), 15u);
  EXPECT_EQ(parsed["tps"], json::array({2360.0, 2370.0}));
  EXPECT_EQ(parsed["actions"][0], (json{{"kind", "tphit"}, {"value", 0.0}, {"index", 2}}));
}

TEST(ProgramCli, ParseUsesTheChannelTemplate) {
  TempDir dir;
  const auto home = dir / "home";
  // The two templates give the same word different symbols, so the symbol printed tells which one
  // was read. Without --channel the result must be that of channel 0.
  test::write_text(home / "templates" / "0.json", R"({"aliases": {"Shiny": "XAUUSD"}})");
  test::write_text(home / "templates" / "-1001000000001.json", R"({"aliases": {"Shiny": "XAGUSD"}})");
  const auto opts = isolated(dir);
  const auto none = run_reader({"--home", home.string(), "parse", "Shiny BUY 2350 SL 2340"}, opts);
  const auto zero = run_reader({"--home", home.string(), "parse", "--channel", "0", "Shiny BUY 2350 SL 2340"}, opts);
  const auto other =
      run_reader({"--home", home.string(), "--channel", "-1001000000001", "parse", "Shiny BUY 2350 SL 2340"}, opts);
  EXPECT_EQ(none.out, zero.out);
  EXPECT_NE(none.out.find("XAUUSD"), std::string::npos) << none.out;
  EXPECT_NE(other.out.find("XAGUSD"), std::string::npos) << other.out;
}

TEST(ProgramCli, ParseSaysWhenTheTemplateDoesNotLoad) {
  TempDir dir;
  const auto home = dir / "home";
  const std::string broken = (home / "templates" / "-1001000000001.json").string();
  test::write_text(broken, R"({"aliases": {"Shiny": )");
  test::write_text(home / "templates" / "-1001000000002.json", R"({"aliases": {"Shiny": "XAGUSD"}})");
  const auto opts = isolated(dir);
  const auto bad = run_reader({"--home", home.string(), "--channel", "-1001000000001", "parse", "GOLD BUY 2350"}, opts);
  // A broken template does not stop the reading: the result goes to standard output with status 0
  // and the note to standard error.
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.out, "SIGNAL | BUY XAUUSD @ 2350 SL none TP none\n");
  EXPECT_NE(bad.err.find("the template " + broken + " does not load ("), std::string::npos) << bad.err;
  // A template that loads, or none at all, gives no such note.
  for (const char* ch : {"-1001000000002", "-1001000000003"}) {
    const auto good = run_reader({"--home", home.string(), "--channel", ch, "parse", "GOLD BUY 2350"}, opts);
    EXPECT_EQ(good.err.find("does not load"), std::string::npos) << ch << ": " << good.err;
  }
}

TEST(ProgramCli, AnUnreadableSettingsFileIsKeptAsideAndSaidSo) {
  TempDir dir;
  const auto home = dir / "home";
  const std::string typed = R"({"api_id": 777, "web_port": 8766,)";
  test::write_text(home / "settings.json", typed);
  auto opts = isolated(dir);
  opts.env["RYX_NO_KEYRING"] = "1";
  // --common saves the settings at once.
  const auto r = run_reader({"--home", home.string(), "--common", (dir / "common").string(), "doctor"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find((home / "settings.json").string() + " is not valid JSON: the reader runs with the default "
                       "settings. The file was moved to " + (home / "settings.json.broken").string()),
            std::string::npos)
      << r.out;
  // The old text must survive byte for byte. --common writes a new settings.json in the same run,
  // so the broken file has to be moved before that save.
  EXPECT_EQ(test::read_text(home / "settings.json.broken"), typed);
  EXPECT_EQ(json::parse(test::read_text(home / "settings.json"))["common_dir"], (dir / "common").string());
}

TEST(ProgramCli, CommonIsSavedBeforeTheTextIsRead) {
  TempDir dir;
  const auto home = dir / "home";
  // The path starts with a space and need not exist: it is stored exactly as given, neither
  // trimmed nor refused.
  const auto r = run_reader({"--home", home.string(), "--common", " /no/such folder", "parse", "hi"}, isolated(dir));
  EXPECT_EQ(r.status, 0);
  const auto settings = json::parse(test::read_text(home / "settings.json"));
  EXPECT_EQ(settings["common_dir"], " /no/such folder");
}

}  // namespace
}  // namespace ryx
