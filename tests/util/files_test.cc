/*
 * Runs the file helpers against real files in temporary folders: atomic replacement, appending,
 * positioned reads and writes, tail reads and lookups confined to one folder. The tests set up the
 * files, call a helper and then read the result back from disk. Two ways of failing are kept
 * apart: writers throw std::system_error, while readers and openers of existing files return an
 * empty optional.
 */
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
  // The file already exists with the default mode, so this also shows that the requested mode
  // applies to a replacement and not just to a new file.
  write_file_atomic(target, "new content", FileMode::owner_only);
  EXPECT_EQ(test::read_text(target), "new content");
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits.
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
  // The first append creates the file; a missing folder, as further down, is not created and makes
  // the call throw.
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
  // The size counts the other writer's bytes as well: 4 + 4 + 3 = 11.
  EXPECT_EQ(first.size(), 11u);
  EXPECT_EQ(second.read_at(4, 4), "b=2\n");
  EXPECT_EQ(second.read_at(8, 100), "c=3");  // short only at the end
  EXPECT_EQ(second.read_at(20, 4), "");
  // Cutting at 8 removes "c=3". The next write must land at offset 8; a handle that kept its old
  // position of 11 would leave a gap of zero bytes.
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
  // Two bytes replace the first two of five, and the rest of the old content stays: "12345"
  // becomes "99345".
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
  // A limit beyond the size gives the whole file. A limit of 0 gives an empty string, which
  // differs from the empty optional for a missing file or a folder.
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

// Names are looked up inside the folder only: links and ".." are followed
// while they stay below it, and whatever would leave it is refused.
TEST(ConfinedFolder, ReadsBelowTheFolderOnly) {
  test::TempDir dir;
  test::write_text(dir / "outside.txt", "secret");
  // Comparing path texts by prefix alone would take "static2" for something inside "static".
  test::write_text(dir / "static2/sibling.txt", "sibling");  // shares the folder's name as a prefix
  test::write_text(dir / "static/a.txt", "A");
  test::write_text(dir / "static/sub/b.txt", "B");
  fs::create_directory_symlink("sub", dir / "static/to_sub");
  // Relative link targets start from the folder that holds the link: "../a.txt" in static/sub is
  // static/a.txt, still inside, while "../../outside.txt" climbs one level too far.
  fs::create_symlink("../a.txt", dir / "static/sub/up");
  fs::create_symlink("../../outside.txt", dir / "static/sub/out");
  fs::create_symlink(dir / "static/sub/b.txt", dir / "static/absolute_in");
  fs::create_symlink(dir / "static2/sibling.txt", dir / "static/absolute_sibling");
  fs::create_symlink(dir / "outside.txt", dir / "static/absolute_out");
  fs::create_symlink("loop", dir / "static/loop");
  ASSERT_EQ(::mkfifo((dir / "static/fifo").c_str(), 0600), 0);  // would block an open that waits for a writer

  const auto folder = ConfinedFolder::open(dir / "static");
  ASSERT_TRUE(folder);
  struct Case {
    // A std::string rather than a C string, so that one case can carry an embedded NUL: its 9
    // bytes would read as "a.txt" if cut at the NUL, and the lookup must refuse it.
    std::string path;
    std::optional<std::string> content;
    std::string_view name = "";
  };
  const Case cases[] = {
      {"a.txt", "A", "a.txt"},
      {"sub/b.txt", "B", "b.txt"},
      {"to_sub/b.txt", "B", "b.txt"},
      {"sub/up", "A", "a.txt"},
      {"sub/../a.txt", "A", "a.txt"},
      {"to_sub/../a.txt", "A", "a.txt"},  // ".." leaves the folder the link led to
      {"./sub//b.txt", "B", "b.txt"},
      {"absolute_in", "B", "b.txt"},
      {"../outside.txt", std::nullopt},
      {"sub/../../outside.txt", std::nullopt},
      {"sub/out", std::nullopt},
      {"absolute_out", std::nullopt},
      {"absolute_sibling", std::nullopt},
      {"../static2/sibling.txt", std::nullopt},
      {(dir / "static/a.txt").string(), std::nullopt},  // absolute, even when it names a file inside
      {"%2e%2e/outside.txt", std::nullopt},
      {"loop", std::nullopt},
      {"fifo", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"sub", std::nullopt},
      {"sub/..", std::nullopt},
      {"a.txt/", std::nullopt},
      {"missing.txt", std::nullopt},
      {std::string("a.txt\0.js", 9), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = folder->read(c.path);
    // Stops the test on a mismatch, since the checks below dereference both optionals.
    ASSERT_EQ(found.has_value(), c.content.has_value()) << c.path;
    if (!found) continue;
    EXPECT_EQ(found->content, *c.content) << c.path;
    // The name is that of the file finally reached, not of the link: "sub/up" reports "a.txt".
    EXPECT_EQ(found->name, c.name) << c.path;
  }
  // The root itself must exist and be a folder; a regular file is refused as well.
  EXPECT_FALSE(ConfinedFolder::open(dir / "missing"));
  EXPECT_FALSE(ConfinedFolder::open(dir / "outside.txt"));
}

}  // namespace
}  // namespace ryx
