// The journal under a concurrent reader and under a writer that is killed at
// random moments.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  e.text = "event " + std::to_string(n) + "\n" + std::string(static_cast<std::size_t>(60 + n % 90), 'x');
  return e;
}

TEST(JournalConcurrency, ExpertSeesEveryLineOnceInOrderThroughRotations) {
  constexpr std::int64_t total = 200'000;
  TempDir dir;
  const fs::path bridge = dir / "RYX";
  Journal journal(bridge, dir / "journal.seq");
  // The expert starts on the first line, so the journal must exist before it does.
  ASSERT_EQ(journal.append({numbered(1)}), std::vector<std::int64_t>{1});

  Child expert({TEST_EXPERT_BIN, "--bridge", bridge.string(), "--out", (dir / "seen.txt").string(),
                "--until-seq", std::to_string(total), "--timeout", "240", "--poll-ms", "1"},
               dir / "expert.out");
  std::mt19937 rng(20260101);
  std::uniform_int_distribution<int> size(1, 50);
  std::int64_t next = 2;
  int rotations = 0;
  while (next <= total) {
    std::vector<Event> batch;
    const std::int64_t n = std::min<std::int64_t>(size(rng), total - next + 1);
    for (std::int64_t i = 0; i < n; ++i) batch.push_back(numbered(next + i));
    const bool full = fs::file_size(journal.path()) >= 4'194'304;
    const auto numbers = journal.append(batch);
    rotations += full;
    ASSERT_EQ(numbers.front(), next);
    ASSERT_EQ(numbers.back(), next + n - 1);
    next += n;
  }
  EXPECT_GE(rotations, 3);
  ASSERT_EQ(expert.wait(), 0) << read_text(dir / "expert.out");
  EXPECT_EQ(read_text(dir / "expert.out"), "lines=200000 last=200000 torn=0\n");

  const std::string seen = read_text(dir / "seen.txt");
  const auto lines = split_lines(seen);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(total));
  for (std::int64_t i = 0; i < total; ++i) {
    const Fields f = decode(lines[static_cast<std::size_t>(i)]);
    const std::string expected = encode(numbered(i + 1), i + 1, std::stoll(f.at("rts")));
    ASSERT_EQ(std::string(lines[static_cast<std::size_t>(i)]) + "\n", expected) << "line " << i;
  }
  EXPECT_EQ(read_text(dir / "journal.seq"), "200000");
}

struct Line {
  std::int64_t seq = 0;
  bool complete = false;
};

// The lines of prev and then the current journal.
std::vector<Line> journal_lines(const fs::path& bridge) {
  std::vector<Line> out;
  for (const char* name : {"signals.prev.ryx", "signals.ryx"}) {
    const std::string text = read_text(bridge / name);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t lf = text.find('\n', start);
      const std::size_t end = lf == std::string::npos ? text.size() : lf;
      const Fields f = decode(std::string_view(text).substr(start, end - start));
      const auto seq = f.find("seq");
      Line line{.seq = seq == f.end() || seq->second.empty() ? -1 : std::stoll(seq->second),
                .complete = lf != std::string::npos};
      if (line.complete) {
        // A complete line is a whole event, not a fragment of one.
        EXPECT_EQ(f.count("txt"), 1u) << name << " seq " << line.seq;
        EXPECT_EQ(f.at("txt").substr(0, 6), "event ");
      }
      out.push_back(line);
      start = end + 1;
    }
  }
  return out;
}

TEST(JournalCrash, NumberingContinuesAboveEverythingAfterKills) {
  TempDir dir;
  const fs::path bridge = dir / "RYX";
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pause_ms(5, 60);
  std::int64_t highest_before = 0;
  for (int round = 0; round < 25; ++round) {
    const fs::path out = dir / ("writer" + std::to_string(round) + ".out");
    {
      Child writer({JOURNAL_WRITER_BIN, "--folder", bridge.string(), "--state", (dir / "journal.seq").string(),
                    "--seed", std::to_string(round + 1), "--text", "3000"},
                   out);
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
  }
  EXPECT_GT(highest_before, 100);
  EXPECT_TRUE(fs::exists(bridge / "signals.prev.ryx"));
}

}  // namespace
}  // namespace ryx
