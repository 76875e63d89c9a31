// A stand-in for the terminal's expert, the other side of the bridge folder
// in tests. It follows signals.ryx the way the expert does: only complete
// lines are taken, and after a rotation the old journal is read to its end
// before the new one is started. For every line taken it appends a result line
// to ea/<login>.res, and it rewrites its status file ea/<login>.ryx (UTF-8, or
// UTF-16 with --utf16) whenever it has taken lines and at least once a second.
//
// It parses lines on its own, without the reader's code, so that a fault in
// the reader's line format is not mirrored here.
//
//   test_expert --bridge DIR [--login N] [--utf16] [--out FILE]
//               [--until-seq N] [--timeout SECONDS] [--poll-ms N]
//               [--unfinished-mark FILE]
//   test_expert --replay FILE [--bridge DIR] [--out FILE]
//
// With --replay it runs as in the Strategy Tester: it reads the replay file
// once, prints its header's note as "note: <text>" (the panel line), takes
// every event line in file order and ends with status 0, or 3 when the file
// has no replay header or its numbers do not run 1, 2, 3, ...
//
// --out appends every line taken, exactly as read, to FILE. The program ends
// with status 0 once it has taken the line numbered --until-seq (or on
// SIGTERM / SIGINT), 2 when --timeout passes first, 1 on a usage error. At the
// end it prints "lines=<count> last=<seq> torn=<count>" on standard output,
// torn counting journals it finished after a rotation whose last line had no LF.
// --unfinished-mark creates FILE the first time a read ends in bytes without
// an LF, so that a test can wait until a torn tail has been seen.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/expert_status.h"
#include "support/utf16.h"

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

struct Options {
  fs::path bridge;
  std::string login = "5012345";
  bool utf16 = false;
  fs::path out;
  std::optional<std::int64_t> until_seq;
  double timeout_seconds = 60;
  int poll_ms = 2;
  fs::path replay;
  fs::path unfinished_mark;
};

// The value of key in a journal line, as written (not unescaped: seq and kind
// never need it).
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) tab = line.size();
    const std::string_view part = line.substr(start, tab - start);
    if (part.size() > key.size() && part.substr(0, key.size()) == key && part[key.size()] == '=') {
      return part.substr(key.size() + 1);
    }
    start = tab + 1;
  }
  return std::nullopt;
}

void write_atomic(const fs::path& target, const std::string& bytes) {
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
}

// One journal file being read: the open descriptor keeps the file readable
// after the reader renames or deletes it. Reading always starts again just
// after the last complete line taken, so bytes of a line without its LF are
// read again once it is finished; and when the reader cuts such a fragment
// off and appends in its place, the new line is read from its start.
struct Source {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t pos = 0;            // just after the last complete line taken
  bool unfinished = false;  // the last read ended in bytes without an LF

  bool open(const fs::path& path) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    ::fstat(fd, &st);
    dev = st.st_dev;
    ino = st.st_ino;
    pos = 0;
    unfinished = false;
    return true;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool is(const struct stat& st) const { return fd >= 0 && st.st_dev == dev && st.st_ino == ino; }
};

class Expert {
 public:
  explicit Expert(Options options) : o_(std::move(options)) {
    if (!o_.bridge.empty()) fs::create_directories(o_.bridge / "ea");
    if (!o_.out.empty()) out_.open(o_.out, std::ios::binary | std::ios::app);
  }

  // Tester mode: the whole replay file at once.
  int replay() {
    std::ifstream in(o_.replay, std::ios::binary);
    std::string header;
    if (!std::getline(in, header) || header.rfind("# RYX replay v1\t", 0) != 0) {
      std::cout << "no replay header" << std::endl;
      return 3;
    }
    // The header's values are not escaped; its note is its last field.
    const auto note = header.find("\tnote=");
    std::cout << "note: " << (note == std::string::npos ? "" : header.substr(note + 6)) << std::endl;
    std::string results;
    bool in_order = true;
    for (std::string line; std::getline(in, line);) {
      const std::int64_t before = last_seq_;
      take(line, results);
      in_order = in_order && last_seq_ == before + 1;
    }
    if (!o_.bridge.empty() && !results.empty()) append_results(results);
    out_.flush();
    std::cout << "lines=" << lines_ << " last=" << last_seq_ << " in_order=" << (in_order ? 1 : 0) << std::endl;
    return in_order ? 0 : 3;
  }

  int run() {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<std::int64_t>(o_.timeout_seconds * 1000));
    auto last_status = std::chrono::steady_clock::time_point{};
    int status = 2;
    while (!stop_requested) {
      const bool took = poll();
      const auto now = std::chrono::steady_clock::now();
      if (took || now - last_status >= std::chrono::seconds(1)) {
        write_status();
        last_status = now;
      }
      if (o_.until_seq && last_seq_ >= *o_.until_seq) {
        status = 0;
        break;
      }
      if (now >= deadline) break;
      if (!took) std::this_thread::sleep_for(std::chrono::milliseconds(o_.poll_ms));
    }
    if (stop_requested) status = 0;
    write_status();
    out_.flush();
    std::cout << "lines=" << lines_ << " last=" << last_seq_ << " torn=" << torn_ << std::endl;
    return status;
  }

 private:
  fs::path journal() const { return o_.bridge / "signals.ryx"; }
  fs::path journal_prev() const { return o_.bridge / "signals.prev.ryx"; }

  // Reads what has come since the last poll; true when lines were taken.
  bool poll() {
    std::string results;
    if (cur_.fd < 0 && !cur_.open(journal())) return false;
    bool took = drain(cur_, results);
    if (!took) {
      struct stat st {};
      const bool present = ::stat(journal().c_str(), &st) == 0;
      if (!present || !cur_.is(st)) {
        // Rotated: nothing is written to the old file after the rename, so
        // reading it to its end once more finishes it.
        took = drain(cur_, results) || took;
        struct stat prev {};
        if (::stat(journal_prev().c_str(), &prev) == 0 && !cur_.is(prev)) {
          // Fell more than one rotation behind: the file in between is the
          // previous journal now.
          Source between;
          if (between.open(journal_prev())) {
            took = drain(between, results) || took;
            if (between.unfinished) ++torn_;
            between.close();
          }
        }
        if (cur_.unfinished) ++torn_;
        cur_.close();
        if (cur_.open(journal())) took = drain(cur_, results) || took;
      }
    }
    if (!results.empty()) append_results(results);
    return took;
  }

  // Takes the complete lines from src.pos on. Every line is taken from the
  // bytes of one read that began at the line's start: bytes of an unfinished
  // line kept from an earlier read may be a fragment the reader has cut off
  // since, and the rest of the line written in its place would be glued on.
  bool drain(Source& src, std::string& results) {
    bool took = false;
    std::string buf(65536, '\0');
    for (;;) {
      const ssize_t n = ::pread(src.fd, buf.data(), buf.size(), src.pos);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        src.unfinished = false;
        break;
      }
      const std::string_view got(buf.data(), static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t lf; (lf = got.find('\n', start)) != std::string_view::npos; start = lf + 1) {
        take(got.substr(start, lf - start), results);
        took = true;
      }
      src.pos += static_cast<off_t>(start);
      if (start == got.size()) continue;
      if (got.size() < buf.size()) {
        src.unfinished = true;  // the end of the file, in a line still being written
        mark_unfinished();
        break;
      }
      if (start == 0) buf.resize(buf.size() * 2);  // a line longer than the buffer
    }
    return took;
  }

  void take(std::string_view line, std::string& results) {
    ++lines_;
    if (out_.is_open()) {
      out_.write(line.data(), static_cast<std::streamsize>(line.size()));
      out_.put('\n');
    }
    const auto seq_text = field(line, "seq").value_or("");
    std::int64_t seq = 0;
    for (const char c : seq_text) seq = c >= '0' && c <= '9' ? seq * 10 + (c - '0') : seq;
    last_seq_ = std::max(last_seq_, seq);
    const auto now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    t_ = std::max(t_ + 1, static_cast<std::int64_t>(now_us));
    results += "t=" + std::to_string(t_) + "\tseq=" + std::to_string(seq) + "\tkind=" +
               std::string(field(line, "kind").value_or("")) + "\tres=ok\tlogin=" + o_.login + "\n";
  }

  void mark_unfinished() {
    if (o_.unfinished_mark.empty() || marked_) return;
    std::ofstream(o_.unfinished_mark, std::ios::binary) << "unfinished\n";
    marked_ = true;
  }

  void append_results(const std::string& results) {
    const fs::path path = o_.bridge / "ea" / (o_.login + ".res");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, results.data(), results.size());
    ::close(fd);
  }

  void write_status() {
    const std::string text = ryx::test::expert_status_text(o_.login, std::to_string(last_seq_));
    write_atomic(o_.bridge / "ea" / (o_.login + ".ryx"), o_.utf16 ? ryx::test::utf16le_with_mark(text) : text);
  }

  Options o_;
  Source cur_;
  std::ofstream out_;
  std::int64_t lines_ = 0;
  std::int64_t last_seq_ = 0;
  std::int64_t t_ = 0;
  std::int64_t torn_ = 0;  // journals left behind with a line that never got its LF
  bool marked_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value for " << arg << "\n";
        std::exit(1);
      }
      return argv[++i];
    };
    if (arg == "--bridge") {
      o.bridge = value();
    } else if (arg == "--login") {
      o.login = value();
    } else if (arg == "--utf16") {
      o.utf16 = true;
    } else if (arg == "--out") {
      o.out = value();
    } else if (arg == "--until-seq") {
      o.until_seq = std::stoll(value());
    } else if (arg == "--timeout") {
      o.timeout_seconds = std::stod(value());
    } else if (arg == "--replay") {
      o.replay = value();
    } else if (arg == "--poll-ms") {
      o.poll_ms = std::stoi(value());
    } else if (arg == "--unfinished-mark") {
      o.unfinished_mark = value();
    } else {
      std::cerr << "unknown argument " << arg << "\n";
      return 1;
    }
  }
  if (!o.replay.empty()) return Expert(o).replay();
  if (o.bridge.empty()) {
    std::cerr << "usage: test_expert --bridge DIR [options] | --replay FILE\n";
    return 1;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  return Expert(o).run();
}
