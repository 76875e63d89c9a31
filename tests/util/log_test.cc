#include "util/log.h"

#include <gtest/gtest.h>

#include <regex>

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
  for (int i = 0; i < 4 * 201 + 50; ++i) log::ryx().info("{} {}", i, big);
  for (const char* name : {"reader.log", "reader.log.1", "reader.log.2", "reader.log.3"}) {
    ASSERT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_LT(fs::file_size(dir / name), 2'000'000u) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "reader.log.4"));
  EXPECT_GT(fs::file_size(dir / "reader.log.1"), 1'980'000u);
  // Generations move up: the newest older file holds the lines just before the current file's.
  const auto first_current = std::stoi(std::string(split_lines(read_text(dir / "reader.log")).front().substr(34)));
  const auto last_older = std::stoi(std::string(split_lines(read_text(dir / "reader.log.1")).back().substr(34)));
  EXPECT_EQ(first_current, last_older + 1);
}

}  // namespace
}  // namespace ryx
