/*
 * Tests the process-wide log through what it leaves behind: lines in reader.log and its rotated
 * files, and bytes on standard output. configure_log can be called again, and later calls change
 * the folder, the thresholds and the console output for the loggers already in use. The console
 * test swaps standard output for a pseudo-terminal or a pipe, logs four lines and reads them back
 * from the other end.
 */
#include "util/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <regex>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/lines.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// The log is process-wide, so one test walks through its behaviour in order.
TEST(Log, FormatThresholdsAndRotation) {
  test::TempDir dir;
  log::configure_log(dir.path(), /*verbose=*/false);
  log::ryx().debug("hidden debug");
  log::ryx().info("plain info");
  log::telegram().warn("telegram warning");
  log::web().error("web error");
  log::library().info("library info");
  log::library().warn("library warning");
  std::string text = read_text(dir / "reader.log");
  EXPECT_EQ(text.find("hidden debug"), std::string::npos);
  EXPECT_EQ(text.find("library info"), std::string::npos);
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (DEBUG|INFO|WARNING|ERROR) [a-z.]+: .*)");
  for (const auto& l : split_lines(text)) EXPECT_TRUE(std::regex_match(std::string(l), line)) << l;
  EXPECT_NE(text.find(" INFO ryx: plain info\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" WARNING ryx.telegram: telegram warning\n"), std::string::npos);
  EXPECT_NE(text.find(" ERROR ryx.web: web error\n"), std::string::npos);
  // Library messages appear under the name ryx.telegram and pass from warning upwards; the second
  // half shows that verbose does not lower that threshold.
  EXPECT_NE(text.find(" WARNING ryx.telegram: library warning\n"), std::string::npos);

  log::configure_log(dir.path(), /*verbose=*/true);
  log::ryx().debug("shown debug");
  log::library().debug("library debug");
  log::library().info("library info again");
  text = read_text(dir / "reader.log");
  EXPECT_NE(text.find(" DEBUG ryx: shown debug\n"), std::string::npos);
  EXPECT_EQ(text.find("library debug"), std::string::npos);
  EXPECT_EQ(text.find("library info again"), std::string::npos);

  // Rotation happens before a write would bring the file to 2,000,000 bytes.
  const std::string big(9'950, 'x');
  // A line takes about 9,988 bytes with its 34-byte prefix, so 200 fit below 2,000,000. The 854
  // lines fill four files and put 54 in a fifth: three older files remain, and the first one has
  // been dropped.
  for (int i = 0; i < 4 * 201 + 50; ++i) log::ryx().info("{} {}", i, big);
  for (const char* name : {"reader.log", "reader.log.1", "reader.log.2", "reader.log.3"}) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_LT(fs::file_size(dir / name), 2'000'000u) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "reader.log.4"));
  EXPECT_GT(fs::file_size(dir / "reader.log.1"), 1'980'000u);
  // Generations move up: the newest older file holds the lines just before the current file's.
  const auto first_current = std::stoi(std::string(split_lines(read_text(dir / "reader.log")).front().substr(34)));
  // The prefix is 34 characters long: 23 for date and time, a blank, "INFO", a blank, "ryx:" and a
  // blank. What follows is the line's counter, and stoi stops at the blank after it.
  const auto last_older = std::stoi(std::string(split_lines(read_text(dir / "reader.log.1")).back().substr(34)));
  EXPECT_EQ(first_current, last_older + 1);
}

// What the console sink writes while standard output is `out_fd`; `in_fd`
// is the other end. Standard output is put back afterwards.
std::string console_lines(const fs::path& folder, int out_fd, int in_fd) {
  // Empties the stdio buffer first, or earlier test output would end up in the captured text.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(out_fd, STDOUT_FILENO);
  ::close(out_fd);
  // Configured after the redirection, so that the sink is set up on the descriptor under test.
  log::configure_log(folder, /*verbose=*/false);
  log::ryx().info("plain info");
  log::telegram().warn("a warning");
  log::web().error("an error");
  log::ryx().critical("a failure");
  // Takes the console sink away, and the flush below pushes out buffered lines, before standard
  // output is restored; otherwise they could reach the real output.
  log::configure_log(folder, /*verbose=*/false, /*console=*/false);
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Every writer is closed now: the read ends at the end of the output (a
  // terminal reports an error there instead).
  std::string text;
  // Reading starts after all the writing is done, so the output has to fit in the buffer of the
  // pipe or terminal. Four short lines do; much more would block the writer.
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(in_fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(in_fd);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());  // a terminal's "\r\n"
  return text;
}

TEST(Log, ConsoleColoursWarningsAndErrorsOnATerminalOnly) {
  // Both variables are fixed so that the colours do not depend on the environment the tests run
  // in.
  test::ScopedEnv term("TERM", "xterm");
  test::ScopedEnv no_color("NO_COLOR", std::nullopt);
  test::TempDir dir;
  struct Line {
    const char* text;
    const char* colour;
  };
  const Line lines[] = {
      {"plain info", ""}, {"a warning", "\x1b[33m"}, {"an error", "\x1b[31m"}, {"a failure", "\x1b[1;31m"}};
  const std::regex time(R"(\d\d:\d\d:\d\d )");
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    int in_fd = -1, out_fd = -1;
    if (terminal) {
      // The first descriptor is the controlling side, which is read; the second is the terminal
      // that becomes standard output.
      ASSERT_EQ(::openpty(&in_fd, &out_fd, nullptr, nullptr, nullptr), 0);
    } else {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      in_fd = fds[0];
      out_fd = fds[1];
    }
    const std::string text = console_lines(dir.path(), out_fd, in_fd);
    const auto got = split_lines(text);
    // Must stop here on a mismatch, because the loop indexes the expected lines by position.
    ASSERT_EQ(got.size(), std::size(lines)) << testing::PrintToString(got);
    for (size_t i = 0; i < got.size(); ++i) {
      std::string line(got[i]);
      const std::string colour = terminal ? lines[i].colour : "";
      // Uncoloured lines must not carry a reset either.
      const std::string reset = colour.empty() ? "" : "\x1b[0m";
      ASSERT_TRUE(line.starts_with(colour) && line.ends_with(reset)) << testing::PrintToString(line);
      line = line.substr(colour.size(), line.size() - colour.size() - reset.size());
      // match_continuous ties the match to the start of the line, so a time further in does not
      // count.
      EXPECT_TRUE(std::regex_search(line, time, std::regex_constants::match_continuous)) << line;
      // "HH:MM:SS " is 9 characters; the message follows directly, without level or logger name.
      EXPECT_EQ(line.substr(9), lines[i].text);
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace ryx
