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

TEST(AppendingFile, WritesAtTheEndReadsBackAndCuts) {
  test::TempDir dir;
  const auto path = dir / "signals.ryx";
  File first = File::open_append(path);
  File second = File::open_append(path);  // another writer of the same file
  first.write("a=1\n");
  second.write("b=2\n");
  first.write("c=3");
  EXPECT_EQ(first.size(), 11u);
  EXPECT_EQ(second.read_at(4, 4), "b=2\n");
  EXPECT_EQ(second.read_at(8, 100), "c=3");  // short only at the end
  EXPECT_EQ(second.read_at(20, 4), "");
  first.truncate(8);
  first.write("d=4\n");  // still at the end after the cut
  first.sync();
  first.close();
  EXPECT_EQ(test::read_text(path), "a=1\nb=2\nd=4\n");
}

TEST(AppendingFile, FailuresNameThePath) {
  test::TempDir dir;
  const auto path = dir / "missing" / "signals.ryx";
  try {
    (void)File::open_append(path);
    FAIL() << "opened a file in a missing folder";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(File::open_existing(path).has_value());
}

TEST(ExistingFile, OverwritesInPlaceWithoutCutting) {
  test::TempDir dir;
  const auto path = dir / "journal.seq";
  test::write_text(path, "12345");
  auto file = File::open_existing(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->write_at(0, "99"));
  EXPECT_EQ(test::read_text(path), "99345");
}

TEST(ReadTail, LastBytesOfRegularFilesOnly) {
  test::TempDir dir;
  test::write_text(dir / "r.res", "0123456789");
  fs::create_directories(dir / "folder.res");
  struct Case {
    fs::path path;
    std::size_t max;
    std::optional<std::string> tail;
  };
  const Case cases[] = {
      {dir / "r.res", 4, "6789"},
      {dir / "r.res", 10, "0123456789"},
      {dir / "r.res", 100, "0123456789"},
      {dir / "r.res", 0, ""},
      {dir / "none.res", 4, std::nullopt},
      {dir / "folder.res", 4, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tail(c.path, c.max), c.tail) << c.path << " " << c.max;
}

}  // namespace
}  // namespace ryx
