// The journal under a concurrent reader and under a writer that is killed at
// random moments.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge/journal.h"
#include "bridge/protocol.h"
#include "support/temp_dir.h"
#include "threads/event.h"
#include "util/lines.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

// A program started in the background, its standard output going to a file.
class Child {
 public:
  Child(const std::vector<std::string>& args, const fs::path& out) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  void kill() { ::kill(pid_, SIGKILL); }
  // The exit status, or 128 + the signal.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

Event numbered(std::int64_t n) {
  Event e;
  e.kind = n % 7 == 0 ? "OPEN" : "INFO";
  e.ch = -1001000000001;
  e.chn = "Stress\tchannel";
  e.mid = n;
  if (n % 7 == 0) {
    e.sig = "-1001000000001:" + std::to_string(n);
    e.sym = "XAUUSD";
    e.side = "BUY";
    e.tps = {2360, 2370, 0};
  }
  e.text = "event " + std::to_string(n) + "\n" + std::string(static_cast<std::size_t>(n % 40), 'x');
  return e;
}

TEST(JournalConcurrency, ExpertSeesEveryLineOnceInOrderThroughRotations) {
  constexpr std::int64_t total = 200'000;
  TempDir dir;
  const fs::path bridge = dir / "RYX";
  Journal journal(bridge, dir / "journal.seq");
  // Every line as it was handed to the journal, to compare the expert's with.
  std::vector<std::string> written;
  written.reserve(total);
  auto append = [&](std::int64_t first, std::int64_t n) {
    return journal.append_lines(static_cast<std::size_t>(n), [&](std::size_t i, std::int64_t seq, std::int64_t rts) {
      written.push_back(encode(numbered(first + static_cast<std::int64_t>(i)), seq, rts));
      return written.back();
    });
  };
  // The expert starts on the first line, so the journal must exist before it does.
  ASSERT_EQ(append(1, 1), std::vector<std::int64_t>{1});

  Child expert({TEST_EXPERT_BIN, "--bridge", bridge.string(), "--out", (dir / "seen.txt").string(),
                "--until-seq", std::to_string(total), "--timeout", "240", "--poll-ms", "1"},
               dir / "expert.out");
  std::mt19937 rng(20260101);
  std::uniform_int_distribution<int> size(1, 50);
  std::int64_t next = 2;
  int rotations = 0;
  while (next <= total) {
    const std::int64_t n = std::min<std::int64_t>(size(rng), total - next + 1);
    const bool full = fs::file_size(journal.path()) >= 4'194'304;
    const auto numbers = append(next, n);
    rotations += full;
    ASSERT_EQ(numbers.front(), next);
    ASSERT_EQ(numbers.back(), next + n - 1);
    next += n;
  }
  EXPECT_GE(rotations, 3);
  ASSERT_EQ(expert.wait(), 0) << read_text(dir / "expert.out");
  EXPECT_EQ(read_text(dir / "expert.out"), "lines=200000 last=200000 torn=0\n");

  const std::string seen = read_text(dir / "seen.txt");
  std::size_t start = 0;
  for (std::int64_t i = 0; i < total; ++i) {
    const std::string& expected = written[static_cast<std::size_t>(i)];
    ASSERT_EQ(seen.compare(start, expected.size(), expected), 0)
        << "line " << i << ": " << seen.substr(start, expected.size());
    start += expected.size();
  }
  EXPECT_EQ(start, seen.size());
  EXPECT_EQ(read_text(dir / "journal.seq"), "200000");
}

// The torn-tail cut from the side of an expert that has read the fragment:
// the line appended in its place must reach it whole.
TEST(JournalConcurrency, CutFragmentIsNotGluedForAFollowingExpert) {
  TempDir dir;
  const fs::path bridge = dir / "RYX";
  Journal journal(bridge, dir / "journal.seq");
  (void)journal.append({numbered(1), numbered(2)});
  Child expert({TEST_EXPERT_BIN, "--bridge", bridge.string(), "--out", (dir / "seen.txt").string(),
                "--until-seq", "3", "--timeout", "30", "--poll-ms", "1", "--unfinished-mark",
                (dir / "unfinished").string()},
               dir / "expert.out");
  ASSERT_TRUE(test::wait_for([&] { return read_kv(bridge / "ea" / "5012345.ryx").contains("seq") &&
                                          read_kv(bridge / "ea" / "5012345.ryx").at("seq") == "2"; },
                             std::chrono::seconds(20)));
  // A write that failed part-way, seen by the expert before the next append.
  {
    std::ofstream f(journal.path(), std::ios::binary | std::ios::app);
    f << "v=1\tseq=3\tkind=OPEN\tsym=XAUUSD\tlot=0.5";
  }
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(dir / "unfinished"); }, std::chrono::seconds(20)))
      << "the expert never read the fragment";
  ASSERT_EQ(journal.append({numbered(3)}), std::vector<std::int64_t>{3});
  ASSERT_EQ(expert.wait(), 0) << read_text(dir / "expert.out");

  const std::string seen_text = read_text(dir / "seen.txt");
  const std::string journal_text = read_text(journal.path());
  const auto seen = split_lines(seen_text);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], split_lines(journal_text)[2]);
  EXPECT_FALSE(decode(seen[2]).contains("lot"));
}

struct Line {
  std::int64_t seq = 0;
  bool complete = false;
};

// The lines of prev and then the current journal. Every line begins with
// v and seq, and every complete one is a whole event, not a fragment.
std::vector<Line> journal_lines(const fs::path& bridge) {
  std::vector<Line> out;
  for (const char* name : {"signals.prev.ryx", "signals.ryx"}) {
    const std::string text = read_text(bridge / name);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t lf = text.find('\n', start);
      const std::size_t end = lf == std::string::npos ? text.size() : lf;
      const std::string_view line = std::string_view(text).substr(start, end - start);
      Line parsed{.seq = -1, .complete = lf != std::string::npos};
      if (line.starts_with("v=1\tseq=")) {
        const std::string_view rest = line.substr(8);
        const std::string_view digits = rest.substr(0, rest.find('\t'));
        if (!digits.empty()) parsed.seq = std::stoll(std::string(digits));
      }
      if (parsed.complete) {
        EXPECT_GT(parsed.seq, 0) << name << ": " << line.substr(0, 40);
        EXPECT_NE(line.find("\ttxt=event "), std::string_view::npos) << name << ": " << line.substr(0, 40);
        EXPECT_EQ(line.find("v=1\tseq=", 1), std::string_view::npos) << name << ": two lines glued";
      }
      out.push_back(parsed);
      start = end + 1;
    }
  }
  return out;
}

TEST(JournalCrash, NumberingContinuesAboveEverythingAfterKills) {
  TempDir dir;
  const fs::path bridge = dir / "RYX";
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pause_ms(0, 40);
  // A journal just short of rotation, so that the first runs rotate it.
  std::string start;
  std::int64_t highest_before = 0;
  while (start.size() < 4'190'000) {
    ++highest_before;
    start += encode(numbered(highest_before), highest_before, 1);
  }
  test::write_text(bridge / "signals.ryx", start);
  for (int round = 0; round < 25; ++round) {
    const fs::path out = dir / ("writer" + std::to_string(round) + ".out");
    {
      Child writer({JOURNAL_WRITER_BIN, "--folder", bridge.string(), "--state", (dir / "journal.seq").string(),
                    "--seed", std::to_string(round + 1), "--text", "3000"},
                   out);
      // Killed at a random moment once it has started appending.
      ASSERT_TRUE(test::wait_for([&] { return read_text(out).starts_with("start "); }, std::chrono::seconds(30)));
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
      writer.kill();
      EXPECT_EQ(writer.wait(), 128 + SIGKILL);
    }
    const std::string said = read_text(out);
    if (said.starts_with("start ")) {
      // What the writer recovered is at least every number already in either file.
      EXPECT_GE(std::stoll(said.substr(6)), highest_before) << "round " << round;
    }
    const std::vector<Line> lines = journal_lines(bridge);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i + 1 < lines.size()) {
        EXPECT_TRUE(lines[i].complete) << "round " << round << " line " << i;
        EXPECT_LT(lines[i].seq, lines[i + 1].seq) << "round " << round << " line " << i;
      }
      highest_before = std::max(highest_before, lines[i].seq);
    }
    // Every third round the last write also failed part-way, as on a full
    // disk: the next writer must cut the fragment off, not glue onto it.
    const fs::path current = bridge / "signals.ryx";
    std::error_code ec;
    const auto size = fs::file_size(current, ec);
    if (round % 3 == 2 && !ec && size > 100) {
      fs::resize_file(current, size - std::uniform_int_distribution<std::uintmax_t>(1, 60)(rng));
    }
  }
  EXPECT_GT(highest_before, 100);
  EXPECT_TRUE(fs::exists(bridge / "signals.prev.ryx"));
}

// The stand-in expert's own files, as the reader reads them back.
TEST(TestExpert, StatusAndResultFilesReadBack) {
  for (const bool utf16 : {false, true}) {
    TempDir dir;
    Journal journal(dir / "RYX", dir / "journal.seq");
    (void)journal.append({numbered(1), numbered(2), numbered(7)});
    std::vector<std::string> args = {TEST_EXPERT_BIN, "--bridge", (dir / "RYX").string(), "--login", "777",
                                     "--until-seq", "3", "--timeout", "30"};
    if (utf16) args.push_back("--utf16");
    Child expert(args, dir / "expert.out");
    ASSERT_EQ(expert.wait(), 0) << read_text(dir / "expert.out");

    const std::string status = read_text(dir / "RYX" / "ea" / "777.ryx");
    EXPECT_EQ(status.starts_with("\xFF\xFE"), utf16);
    const Fields f = read_kv(dir / "RYX" / "ea" / "777.ryx");
    EXPECT_EQ(f.at("login"), "777");
    EXPECT_EQ(f.at("seq"), "3");
    EXPECT_EQ(f.at("guard"), "ok");

    const auto results = read_lines(dir / "RYX" / "ea" / "777.res");
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2].at("kind"), "OPEN");
    EXPECT_LT(std::stoll(results[0].at("t")), std::stoll(results[1].at("t")));
  }
}

}  // namespace
}  // namespace ryx
