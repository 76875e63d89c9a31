// What a user sees of the program at a terminal, and what changes when its
// output goes to a pipe instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/process.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Process;
using test::Streams;
using test::TempDir;

// Terminal output with the terminal's "\r\n" line ends turned back into "\n".
std::string without_returns(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST(ConsoleParse, TypedTextEndsAtTheFirstCtrlD) {
  const std::string signal = "SIGNAL | BUY XAUUSD @ 2350 SL 2340 TP 2360\n";
  struct Case {
    const char* name;
    std::string keys;
    std::string line;
  };
  const Case cases[] = {
      {.name = "after an unfinished line", .keys = "GOLD BUY 2350 SL 2340 TP 2360\x04", .line = signal},
      {.name = "on a line of its own", .keys = "GOLD BUY 2350\nSL 2340\nTP 2360\n\x04", .line = signal},
      {.name = "after lines and an unfinished one", .keys = "GOLD BUY 2350\nSL 2340\nTP 2360\x04", .line = signal},
      {.name = "before any text", .keys = "\x04", .line = "INFO | ignored: empty or media only\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Process parse(RYX_READER_BIN, {"--home", (dir / "home").string(), "parse"}, {}, Streams::terminal);
    // The hint comes first, on standard error, before anything is typed.
    ASSERT_TRUE(test::wait_for([&] { return parse.err().find("until Ctrl+D") != std::string::npos; }, 10s))
        << parse.err();
    parse.type(c.keys);
    ASSERT_EQ(parse.wait(10s), std::optional<int>(0)) << parse.out();
    const std::string out = without_returns(parse.out());
    EXPECT_TRUE(out.ends_with(c.line)) << out;
    EXPECT_EQ(out.find("Ctrl+D"), std::string::npos) << out;
  }
}

TEST(ConsoleParse, InputFromAPipeGetsNoHint) {
  TempDir dir;
  test::ProgramOptions options;
  options.stdin_text = "GOLD BUY 2350 SL 2340 TP 2360";
  const auto r = test::run_reader({"--home", (dir / "home").string(), "parse"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "SIGNAL | BUY XAUUSD @ 2350 SL 2340 TP 2360\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace ryx
