/*
 * Checks how Journal numbers, writes, rotates and recovers its lines, and how FolderLock keeps a
 * second process out of a folder. Most tests lay out files in a temporary folder, open a Journal
 * on them, append events and compare the returned numbers with the journal text and the state
 * file. Numbers must go on without reuse across restarts, torn lines, failed saves and rotation.
 * Where a real process boundary matters, the test forks and reads the child's exit code.
 */
#include "bridge/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/files.h"
#include "bridge/protocol.h"
#include "support/temp_dir.h"
#include "threads/event.h"
#include "util/lines.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

Event info(std::int64_t mid) {
  Event e;
  e.kind = "INFO";
  e.ch = -100;
  e.mid = mid;
  e.note = "n";
  return e;
}

std::vector<Event> batch(int n) {
  std::vector<Event> events;
  for (int i = 0; i < n; ++i) events.push_back(info(i + 1));
  return events;
}

std::string line_with_seq(std::int64_t seq) { return encode(info(1), seq, 1); }

TEST(JournalRecovery, ContinuesAboveStateFileAndBothTails) {
  struct Case {
    std::string_view name;
    std::optional<std::string> state;  // nothing: no state file
    std::string journal;
    std::string prev;
    std::int64_t next;
  };
  const Case cases[] = {
      {"empty folder", {}, "", "", 1},
      {"state ahead of the journal", "120", line_with_seq(117) + line_with_seq(118), "", 121},
      {"no state file", {}, line_with_seq(249) + line_with_seq(250), "", 251},
      {"new journal, previous one", "", "", line_with_seq(299) + line_with_seq(300), 301},
      {"journal ahead of the state", " 7\n", line_with_seq(40), "", 41},
      {"state not a number", "12x", line_with_seq(3), "", 4},
      {"bad seq values ignored", {}, "v=1\tseq=\nv=1\tseq=9a\nv=1\tseq=-5\nv=1\tseq=+8\n" + line_with_seq(2), "", 3},
      {"torn last line counts", {}, line_with_seq(5) + "v=1\tseq=6\tkind=IN", "", 7},
      // Numbers that could not be continued without overflow count as damage.
      {"state at the largest 64-bit number", "9223372036854775807", line_with_seq(41), "", 42},
      {"state beyond 64 bits", "18446744073709551617", line_with_seq(41), "", 42},
      {"state one above 2^53 - 1", "9007199254740992", "", line_with_seq(8), 9},
      {"line at the largest 64-bit number", {}, line_with_seq(5) + line_with_seq(9223372036854775807), "", 6},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path state = dir / "home" / "journal.seq";
    if (c.state) write_text(state, *c.state);
    if (!c.journal.empty()) write_text(dir / "RYX" / "signals.ryx", c.journal);
    if (!c.prev.empty()) write_text(dir / "RYX" / "signals.prev.ryx", c.prev);
    fs::create_directories(dir / "home");
    Journal journal(dir / "RYX", state);
    // seq() is the last number in use, one below the next. The append must return that next number
    // and leave it in the state file as bare digits, without a line end.
    EXPECT_EQ(journal.seq(), c.next - 1) << c.name;
    EXPECT_EQ(journal.append({info(1)}), std::vector<std::int64_t>{c.next}) << c.name;
    EXPECT_EQ(read_text(state), std::to_string(c.next)) << c.name;
  }
}

TEST(JournalRecovery, ReadsOnlyTheTailOfALongJournal) {
  TempDir dir;
  // A high number early in a long file is beyond the tail and not seen.
  std::string content = line_with_seq(900);
  while (content.size() < 70'000) content += line_with_seq(10);
  write_text(dir / "signals.ryx", content);
  // With one argument the state file is reader.seq in the journal's folder. None exists here, so
  // the 10 can come only from the journal's tail.
  EXPECT_EQ(Journal(dir.path()).seq(), 10);
}

TEST(JournalAppend, BatchGetsConsecutiveNumbersAndCompleteLines) {
  TempDir dir;
  Journal journal(dir / "a" / "RYX");
  EXPECT_TRUE(fs::is_directory(dir / "a" / "RYX"));
  EXPECT_EQ(journal.append(batch(3)), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(journal.append(batch(1)), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(read_text(dir / "a" / "RYX" / "reader.seq"), "4");
  // The state file is replaced through a temporary file next to it, which must be gone once append
  // returns.
  EXPECT_FALSE(fs::exists(dir / "a" / "RYX" / "reader.tmp"));

  const std::string text = read_text(journal.path());
  const auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(text.ends_with('\n'));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Fields f = decode(lines[i]);
    EXPECT_EQ(f.at("seq"), std::to_string(i + 1));
    // append fills in rts itself and does not return it, so only a lower bound can be checked.
    EXPECT_GT(std::stoll(f.at("rts")), 1'700'000'000);
  }
  EXPECT_EQ(Journal(journal.folder()).seq(), 4);
}

TEST(JournalAppend, TornTailIsCutBeforeTheNextBatch) {
  struct Case {
    std::string_view name;
    std::string before;
    std::string kept;
  };
  const std::string whole = line_with_seq(1) + line_with_seq(2);
  // In each case the text up to the last LF is kept and the rest is cut. Without the cut the new
  // line would be joined to the fragment and read as one record mixing the fields of both.
  const Case cases[] = {
      {"torn after complete lines", whole + "v=1\tseq=3\tkind=OPEN\tlot=0.5\tval=9", whole},
      {"only a fragment", "v=1\tseq=3\tki", ""},
      // A fragment longer than one read block.
      {"long fragment", whole + "v=1\tseq=3\ttxt=" + std::string(150'000, 'x'), whole},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir / "signals.ryx", c.before);
    write_text(dir / "reader.seq", "3");  // the long fragment hides the numbers from recovery
    Journal journal(dir.path());
    // 3 is taken in each case, by the state file and by the fragment, so the new line gets 4
    // although the fragment itself is thrown away.
    EXPECT_EQ(journal.append({info(77)}), std::vector<std::int64_t>{4}) << c.name;
    const std::string text = read_text(dir / "signals.ryx");
    ASSERT_TRUE(text.starts_with(c.kept)) << c.name;
    const Fields added = decode(text.substr(c.kept.size()));
    EXPECT_EQ(added, decode(encode(info(77), 4, std::stoll(added.at("rts"))))) << c.name;
    EXPECT_FALSE(added.contains("lot")) << c.name;
  }
}

// The fragment's number is found by recovery only until the cut: a process
// that dies between the cut and the next line must not leave it to be given
// out again.
TEST(JournalAppend, NumberOfACutFragmentOutlivesACrashAfterTheCut) {
  TempDir dir;
  const std::string whole = line_with_seq(1) + line_with_seq(2);
  // The fragment's batch died before its number reached the state file.
  write_text(dir / "signals.ryx", whole + "v=1\tseq=3\tkind=OPEN\tlot=0.5");
  write_text(dir / "reader.seq", "2");
  // The callback that builds the first line ends the child by _exit, which stands for a crash
  // after the cut and before any new text. _exit also skips the destructors and exit handlers
  // inherited from the test process. Code 1 means the callback was not reached.
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      Journal journal(dir.path());
      (void)journal.append_lines(1, [](std::size_t, std::int64_t, std::int64_t) -> std::string { ::_exit(0); });
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer did not reach its first line";
  ASSERT_EQ(read_text(dir / "signals.ryx"), whole);

  Journal journal(dir.path());
  // The journal no longer shows a 3, so the state file must have received it before the callback
  // ran; otherwise 3 would be given out a second time.
  EXPECT_EQ(journal.append({info(7)}), std::vector<std::int64_t>{4});
}

TEST(JournalAppend, RotatesAtExactlyFourMebibytes) {
  struct Case {
    std::size_t size;
    bool rotates;
  };
  const Case cases[] = {{4'194'304, true}, {4'194'303, false}};
  for (const auto& c : cases) {
    TempDir dir;
    // Complete lines of the exact size, the last one numbered 500.
    std::string content;
    const std::string last = line_with_seq(500);
    const std::string filler_head = "v=1\tseq=1\tpad=";
    while (content.size() + 2 * 4096 + last.size() < c.size) content += filler_head + std::string(4096 - filler_head.size() - 1, 'p') + "\n";
    // Each filler line is 4096 bytes, and the loop stops with 4097 to 8192 bytes left to fill
    // before the last line. One more line takes up that rest exactly and is sure to have room for
    // its head and LF.
    const std::size_t rest = c.size - content.size() - last.size();
    content += filler_head + std::string(rest - filler_head.size() - 1, 'q') + "\n" + last;
    ASSERT_EQ(content.size(), c.size);
    write_text(dir / "signals.ryx", content);
    write_text(dir / "signals.prev.ryx", line_with_seq(3));

    Journal journal(dir.path());
    EXPECT_EQ(journal.append(batch(2)), (std::vector<std::int64_t>{501, 502}));
    const std::string now = read_text(dir / "signals.ryx");
    if (c.rotates) {
      EXPECT_EQ(read_text(dir / "signals.prev.ryx"), content);
      ASSERT_EQ(split_lines(now).size(), 2u);
      EXPECT_EQ(decode(split_lines(now)[0]).at("seq"), "501");
    } else {
      EXPECT_EQ(read_text(dir / "signals.prev.ryx"), line_with_seq(3));
      // The size is tested before the batch, not between its lines: 4,194,303 bytes is below the
      // limit, so both lines go into the same file and push it past 4,194,304.
      EXPECT_GT(now.size(), 4'194'304u);
      EXPECT_TRUE(now.starts_with(content));
    }
  }
}

TEST(JournalAppend, FailuresAreReportedAndNumbersAreNotReused) {
  TempDir dir;
  {
    Journal first(dir / "RYX", dir / "journal.seq");
    ASSERT_EQ(first.append(batch(2)), (std::vector<std::int64_t>{1, 2}));
  }
  // A fresh journal replaces the state file through journal.tmp at its first
  // save; a folder in the way makes that fail after the line is written.
  Journal journal(dir / "RYX", dir / "journal.seq");
  fs::create_directories(dir / "journal.tmp" / "x");
  try {
    (void)journal.append(batch(1));
    ADD_FAILURE() << "no error for the state file";
  } catch (const SequenceFileError& e) {
    EXPECT_EQ(e.numbers(), std::vector<std::int64_t>{3});  // the number the written line carries
    EXPECT_NE(std::string(e.what()).find((dir / "journal.tmp").string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_text(dir / "journal.seq"), "2");
  EXPECT_EQ(decode(split_lines(read_text(journal.path())).back()).at("seq"), "3");
  fs::remove_all(dir / "journal.tmp");
  // The same Journal object remembers that 3 is used up and goes on with 4, and its save works
  // again now that the folder is out of the way.
  EXPECT_EQ(journal.append(batch(1)), std::vector<std::int64_t>{4});
  EXPECT_EQ(journal.append(batch(2)), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(read_text(dir / "journal.seq"), "6");

  if (::geteuid() != 0) {  // permission bits do not stop root
    fs::permissions(journal.path(), fs::perms::owner_read);
    EXPECT_THROW((void)journal.append(batch(1)), std::system_error);
    fs::permissions(journal.path(), fs::perms::owner_read | fs::perms::owner_write);
    // The refused append wrote no line, so its number 7 is still free. That differs from the
    // failure above, where 3 was already in the journal.
    EXPECT_EQ(journal.append(batch(1)), std::vector<std::int64_t>{7});
  }
}

TEST(JournalAppend, NumbersNeverPassTheLargestOne) {
  TempDir dir;
  // The largest number is 9007199254740991, or 2^53 - 1, so just one is left. A batch of two would
  // need 9007199254740992 as well.
  write_text(dir / "journal.seq", "9007199254740990");
  Journal journal(dir / "RYX", dir / "journal.seq");
  // A batch that would pass the last number is refused whole, before any line.
  EXPECT_THROW((void)journal.append(batch(2)), std::system_error);
  EXPECT_FALSE(fs::exists(journal.path()));
  EXPECT_EQ(journal.append(batch(1)), std::vector<std::int64_t>{9007199254740991});
  EXPECT_THROW((void)journal.append(batch(1)), std::system_error);
  EXPECT_EQ(split_lines(read_text(journal.path())).size(), 1u);
  EXPECT_EQ(read_text(dir / "journal.seq"), "9007199254740991");
  EXPECT_EQ(journal.seq(), 9007199254740991);
}

TEST(JournalAppend, StateFileHoldsExactlyTheLastNumber) {
  TempDir dir;
  // Longer than the numbers given out next: an in-place overwrite must not
  // leave its tail behind.
  write_text(dir / "journal.seq", "0000000097");
  Journal journal(dir / "RYX", dir / "journal.seq");
  for (int i = 0; i < 5; ++i) (void)journal.append(batch(1));
  EXPECT_EQ(read_text(dir / "journal.seq"), "102");
  // The other folder has no journal, so the number comes from the shared state file alone.
  EXPECT_EQ(Journal(dir / "elsewhere", dir / "journal.seq").seq(), 102);
}

TEST(FolderLock, SecondHolderIsRefusedWithTheFolderNamed) {
  TempDir dir;
  auto first = std::make_unique<FolderLock>(dir.path(), "signals.lock");
  EXPECT_TRUE(first->held());

  // Another process, as a second reader would be.
  const pid_t child = ::fork();
  if (child == 0) {
    // Exit code 0 means refused with the folder's path in the message, 1 that the lock was
    // granted, 2 that the path is missing and 3 some other error.
    try {
      FolderLock second(dir.path(), "signals.lock");
      ::_exit(1);
    } catch (const FolderBusy& e) {
      ::_exit(std::string(e.what()).find(dir.path().string()) != std::string::npos ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  first.reset();
  FolderLock again(dir.path(), "signals.lock");
  EXPECT_TRUE(again.held());
}

}  // namespace
}  // namespace ryx
