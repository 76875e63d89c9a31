#include "bridge/journal_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "threads/event.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Lines seq first..last, each padded to about `width` bytes.
std::string lines(int first, int last, std::size_t width = 0) {
  std::string s;
  for (int seq = first; seq <= last; ++seq) {
    Event e;
    e.kind = "INFO";
    e.ch = -100;
    e.mid = seq;
    e.note = std::string(width, 'x');
    s += encode(e, seq, 1);
  }
  return s;
}

std::string seqs(const std::vector<Fields>& got) {
  std::string s;
  for (const Fields& f : got) s += (s.empty() ? "" : ",") + f.at("seq");
  return s;
}

TEST(JournalLinesAfter, ReadsOnIntoThePreviousJournalAcrossARotation) {
  TempDir dir;
  const fs::path journal = dir / "signals.ryx";
  const fs::path prev = dir / "signals.prev.ryx";
  write_text(prev, lines(1, 4));
  write_text(journal, lines(5, 7));
  struct Case {
    std::int64_t after;
    const char* seqs;
  };
  const Case cases[] = {{0, "1,2,3,4,5,6,7"}, {2, "3,4,5,6,7"}, {4, "5,6,7"}, {6, "7"}, {7, ""}};
  for (const Case& c : cases) EXPECT_EQ(seqs(journal_lines_after(journal, prev, c.after)), c.seqs) << c.after;

  // Just rotated: no new journal yet, or an empty one.
  fs::remove(journal);
  EXPECT_EQ(seqs(journal_lines_after(journal, prev, 2)), "3,4");
  write_text(journal, "");
  EXPECT_EQ(seqs(journal_lines_after(journal, prev, 4)), "");
}

TEST(JournalLinesAfter, LeavesOutALineStillBeingWritten) {
  TempDir dir;
  const std::string whole = lines(1, 3);
  write_text(dir / "signals.ryx", whole.substr(0, whole.size() - 1));
  EXPECT_EQ(seqs(journal_lines_after(dir / "signals.ryx", dir / "signals.prev.ryx", 1)), "2");
}

TEST(JournalLinesAfter, FindsItsNumberFarBackInALongJournal) {
  // Lines of about 1 KiB, so that the number lies many read pieces back and
  // the pieces begin inside lines.
  TempDir dir;
  write_text(dir / "signals.ryx", lines(1, 300, 1000));
  const auto got = journal_lines_after(dir / "signals.ryx", dir / "signals.prev.ryx", 10);
  ASSERT_EQ(got.size(), 290u);
  EXPECT_EQ(got.front().at("seq"), "11");
  EXPECT_EQ(got.back().at("seq"), "300");
}

}  // namespace
}  // namespace ryx
