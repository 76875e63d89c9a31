/*
 * Checks how the program's words become a command, its arguments and its options.
 * read_command_line gives back one of three results: a CommandLine, a CommandLineError with a
 * message, or a HelpRequest with the help text. The tests pick the result apart with std::get_if
 * and compare messages by a part of their text. Two helpers around the parser are covered as well:
 * packaged_default, which may supply words when none were given, and parse_command_text, which
 * builds the text for the parse command.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include "cli/launcher.h"
#include "cli/parse_command.h"

namespace ryx {
namespace {

// An error is recorded as a failure without stopping the test, and the caller then gets a default
// CommandLine to compare against.
CommandLine ok(const std::vector<std::string>& words) {
  auto result = read_command_line(words);
  if (auto* err = std::get_if<CommandLineError>(&result)) ADD_FAILURE() << err->message;
  if (auto* line = std::get_if<CommandLine>(&result)) return *line;
  return {};
}

// Options that were not given stay unset rather than holding a default, so a caller can tell "no
// port" from a chosen one. Only speed starts with a value, 1.0.
TEST(CommandLine, DefaultsToRunWithDefaults) {
  const auto line = ok({});
  EXPECT_EQ(line.cmd, "run");
  EXPECT_TRUE(line.args.empty());
  EXPECT_FALSE(line.home || line.host || line.port || line.common || line.channel || line.since || line.until);
  EXPECT_EQ(line.speed, 1.0);
  EXPECT_FALSE(line.verbose || line.allow_remote || line.no_browser || line.as_json);
}

// A value may follow "=" or be the next word, and a long option may be shortened while it stays
// unique. Options may stand before, between or after the command's words. The word after --channel
// is taken as its value although it starts with a minus sign. --from and --to fill since and
// until, which are kept as text: "x" is accepted here.
TEST(CommandLine, ReadsOptionsInEveryForm) {
  const auto line = ok({"--home=/h", "--hos", "0.0.0.0", "--po", "9000", "--allow", "--no-b", "parse", "GOLD",
                        "BUY", "--channel", "-1001000000001", "--speed=-2.5", "--from", "2026-01-01", "--to=x",
                        "-v", "--com", "C:\\x", "--js"});
  EXPECT_EQ(line.cmd, "parse");
  EXPECT_EQ(line.args, (std::vector<std::string>{"GOLD", "BUY"}));
  EXPECT_EQ(line.home, "/h");
  EXPECT_EQ(line.host, "0.0.0.0");
  EXPECT_EQ(line.port, 9000);
  EXPECT_TRUE(line.allow_remote);
  EXPECT_TRUE(line.no_browser);
  EXPECT_EQ(line.channel, -1001000000001);
  EXPECT_EQ(line.speed, -2.5);
  EXPECT_EQ(line.since, "2026-01-01");
  EXPECT_EQ(line.until, "x");
  EXPECT_TRUE(line.verbose);
  EXPECT_EQ(line.common, "C:\\x");
  EXPECT_TRUE(line.as_json);
}

TEST(CommandLine, NegativeNumbersAreWordsNotOptions) {
  const auto line = ok({"parse", "-5", "--channel=-1"});
  EXPECT_EQ(line.args, (std::vector<std::string>{"-5"}));
  EXPECT_EQ(line.channel, -1);
}

// Numbers must fill the whole word, so "80a" is refused, and so is "0x10", which strtod would read
// as hexadecimal. An option is not taken as the value of the one before it, as "--home --verbose"
// shows. "--h" is ambiguous because --home, --host and --help all begin with it.
TEST(CommandLine, RefusesBadInput) {
  struct Case {
    std::vector<std::string> words;
    std::string message_part;
  };
  const Case cases[] = {
      {.words = {"launch"}, .message_part = "invalid choice: 'launch'"},
      {.words = {"--colour"}, .message_part = "unrecognized arguments: --colour"},
      {.words = {"-x"}, .message_part = "unrecognized arguments"},
      {.words = {"--port"}, .message_part = "--port: expected one argument"},
      {.words = {"--home", "--verbose"}, .message_part = "--home: expected one argument"},
      {.words = {"--port", "80a"}, .message_part = "invalid int value: '80a'"},
      {.words = {"--channel", "1.5"}, .message_part = "invalid int value"},
      {.words = {"--speed", "fast"}, .message_part = "invalid float value: 'fast'"},
      {.words = {"--speed", "0x10"}, .message_part = "invalid float value"},
      {.words = {"--no-browser=1"}, .message_part = "ignored explicit argument"},
      {.words = {"--h", "x"}, .message_part = "ambiguous option"},
      {.words = {"--ver"}, .message_part = "ambiguous option: --ver could match --verbose, --version"},
      {.words = {"-V=1"}, .message_part = "unrecognized arguments: -V=1"},
  };
  for (const auto& c : cases) {
    auto result = read_command_line(c.words);
    auto* err = std::get_if<CommandLineError>(&result);
    // Ends the test here on a wrong result, since the next line reads through err.
    ASSERT_NE(err, nullptr) << c.words.front();
    EXPECT_NE(err->message.find(c.message_part), std::string::npos) << err->message;
  }
}

TEST(CommandLine, VersionOptionAnswersBeforeTheRest) {
  // "--vers" is the shortest form that only --version matches; "--ver" fits --verbose too and is
  // refused.
  for (const auto& word : {"--version", "-V", "--vers"}) EXPECT_EQ(ok({word}).cmd, "version") << word;
  // Words after it are not read, so a command word or a bad option there does not matter.
  EXPECT_EQ(ok({"--home", "/h", "parse", "-V", "demo", "--bogus"}).cmd, "version");
  // The option takes no value, so giving one is an error and not a request for the version.
  EXPECT_TRUE(std::holds_alternative<CommandLineError>(read_command_line({"--version=x"})));
  // A prefix that only --verbose has still means --verbose.
  const auto line = ok({"--verb", "parse"});
  EXPECT_TRUE(line.verbose);
  EXPECT_EQ(line.cmd, "parse");
}

TEST(CommandLine, HelpListsTheTexts) {
  for (const auto& word : {"-h", "--help", "--he"}) {
    // Help is asked for after a command word, and still the answer is a HelpRequest, not a parse
    // command.
    auto result = read_command_line({"parse", word});
    auto* help = std::get_if<HelpRequest>(&result);
    ASSERT_NE(help, nullptr) << word;
    EXPECT_NE(help->text.find("usage: ryx-reader"), std::string::npos);
    EXPECT_NE(help->text.find("Read-only Telegram reader for the Corvanta EA (MetaTrader 5)."), std::string::npos);
    EXPECT_NE(help->text.find("settings folder (default: per-user app folder; RYX_HOME also works)"),
              std::string::npos);
    EXPECT_NE(help->text.find("accept any Host header (Docker; token still needed)"), std::string::npos);
    EXPECT_NE(help->text.find("MT5 Common/Files folder (overrides auto-detection)"), std::string::npos);
    // The spaces are part of the check, so a change to the column width of the option list fails
    // here.
    EXPECT_NE(help->text.find("\n  -V, --version         print the version and exit\n"), std::string::npos)
        << help->text;
    EXPECT_NE(help->text.find("[-v] [-V]"), std::string::npos);
  }
}

// The words become "gui" only when there are none, the build is packaged and it has a desktop;
// otherwise they come back unchanged. A program name with "cli" in it, in capitals or not, also
// keeps the empty words. For a macOS app the mark is in the bundle's name, "RYX Cli.app", as the
// file inside is just "RYX".
TEST(PackagedDefault, OnlyAPackagedDesktopBuildWithoutArgumentsOpensTheFrontEnd) {
  struct Case {
    std::vector<std::string> words;
    std::string self;
    bool packaged;
    bool desktop;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> gui = {"gui"};
  const Case cases[] = {
      {.words = {}, .self = "C:\\Apps\\RYX Reader.exe", .packaged = true, .desktop = true, .expected = gui},
      {.words = {"run"}, .self = "RYX Reader.exe", .packaged = true, .desktop = true, .expected = {"run"}},
      {.words = {}, .self = "C:\\Apps\\ryx-reader-CLI.exe", .packaged = true, .desktop = true, .expected = {}},
      {.words = {}, .self = "/Applications/RYX.app/Contents/MacOS/RYX", .packaged = true, .desktop = true,
       .expected = gui},
      {.words = {}, .self = "/Applications/RYX Cli.app/Contents/MacOS/RYX", .packaged = true, .desktop = true,
       .expected = {}},
      {.words = {"--port", "9000"}, .self = "/Applications/RYX.app/Contents/MacOS/RYX", .packaged = true,
       .desktop = true, .expected = {"--port", "9000"}},
      {.words = {}, .self = "/usr/bin/ryx-reader", .packaged = true, .desktop = false, .expected = {}},
      {.words = {}, .self = "RYX Reader.exe", .packaged = false, .desktop = true, .expected = {}},
  };
  for (const auto& c : cases) EXPECT_EQ(packaged_default(c.words, c.self, c.packaged, c.desktop), c.expected) << c.self;
}

// Words are joined with single spaces, and a backslash followed by "n" becomes a real line break
// in both sources. A line break already in the input is kept. With words given, no input is
// needed, so it may be null.
TEST(ParseCommandText, JoinsWordsOrReadsInputAndBreaksLines) {
  EXPECT_EQ(parse_command_text({"GOLD", "BUY", "NOW\\nSL", "2340"}, nullptr), "GOLD BUY NOW\nSL 2340");
  std::FILE* in = std::tmpfile();
  std::fputs("XAUUSD\\nBUY\nnow", in);
  // Writing left the position at the end of the file; without going back to the start there would
  // be nothing to read.
  std::rewind(in);
  EXPECT_EQ(parse_command_text({}, in), "XAUUSD\nBUY\nnow");
  std::fclose(in);
}

}  // namespace
}  // namespace ryx
