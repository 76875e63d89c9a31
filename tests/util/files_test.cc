#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace ryx {
namespace {

TEST(TempNames, ReplaceOrAppend) {
  EXPECT_EQ(tmp_replacing_extension("/r/settings.json"), fs::path("/r/settings.tmp"));
  EXPECT_EQ(tmp_replacing_extension("/r/session.dat"), fs::path("/r/session.tmp"));
  EXPECT_EQ(tmp_appending("/b/reader.ryx"), fs::path("/b/reader.ryx.tmp"));
}

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto target = dir / "settings.json";
  write_file_atomic(target, "old");
  write_file_atomic(target, "new content", FileMode::owner_only);
  EXPECT_EQ(test::read_text(target), "new content");
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailureLeavesTheOldFile) {
  test::TempDir dir;
  const auto target = dir / "settings.json";
  write_file_atomic(target, "old");
  // A temporary path in a folder that does not exist cannot be written.
  EXPECT_THROW(write_file_atomic(target, "new", dir / "missing" / "x.tmp"), std::system_error);
  EXPECT_EQ(test::read_text(target), "old");
}

TEST(AppendFile, AppendsAndReportsFailure) {
  test::TempDir dir;
  append_file(dir / "h.jsonl", "a\n");
  append_file(dir / "h.jsonl", "b\n");
  EXPECT_EQ(test::read_text(dir / "h.jsonl"), "a\nb\n");
  EXPECT_THROW(append_file(dir / "none" / "h.jsonl", "x"), std::system_error);
  EXPECT_FALSE(read_file(dir / "none" / "h.jsonl").has_value());
}

}  // namespace
}  // namespace ryx
