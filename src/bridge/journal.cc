#include "bridge/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "bridge/protocol.h"
#include "threads/event.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/lines.h"
#include "util/log.h"
#include "util/text.h"
#include "util/utf.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

// A sequence number made of decimal digits only; nothing for anything else,
// including numbers above MAX_SEQ, which could not be continued.
std::optional<std::int64_t> digits_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > Journal::MAX_SEQ) return std::nullopt;
  return value;
}

// The highest seq of the complete and partial lines in the file's tail.
std::int64_t tail_seq(const fs::path& path) {
  std::int64_t best = 0;
  const std::optional<std::string> bytes = read_tail(path, Journal::RECOVER_BYTES);
  if (!bytes) return best;
  const std::string text = sanitize_utf8(*bytes);
  for (const std::string_view line : split_lines(text)) {
    const Fields fields = decode(line);
    const auto it = fields.find("seq");
    if (it == fields.end()) continue;
    if (const auto value = digits_value(it->second)) best = std::max(best, *value);
  }
  return best;
}

// A write that failed part-way (a full disk, a killed process) leaves a last
// line without its LF. The expert never takes such a line, so cutting the
// file back to just after its last LF loses nothing it has read, and keeps
// the next line from being glued onto the fragment.
void cut_torn_tail(int fd, const fs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("cannot read the size of", path, errno);
  off_t end = st.st_size;
  if (end == 0) return;
  char last = 0;
  if (::pread(fd, &last, 1, end - 1) != 1) fail("cannot read", path, errno);
  if (last == '\n') return;
  char buf[65536];
  off_t keep = 0;
  while (end > 0) {
    const off_t start = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
    const ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(end - start), start);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    if (n != end - start) fail("cannot read", path, EIO);
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    if (const std::size_t lf = chunk.rfind('\n'); lf != std::string_view::npos) {
      keep = start + static_cast<off_t>(lf) + 1;
      break;
    }
    end = start;
  }
  if (::ftruncate(fd, keep) != 0) fail("cannot cut the torn last line of", path, errno);
  log::ryx().warn("cut a torn last line ({} bytes) from {}", st.st_size - keep, path.string());
}

}  // namespace

Journal::Journal(const fs::path& folder, std::optional<fs::path> state_file, std::shared_ptr<const Clock> clock)
    : folder_(folder),
      path_(folder / JOURNAL),
      prev_path_(folder / JOURNAL_PREV),
      state_file_(state_file ? *state_file : folder / JOURNAL_STATE),
      clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {
  fs::create_directories(folder_);
  seq_ = _load_seq();
}

Journal::~Journal() {
  if (state_fd_ >= 0) ::close(state_fd_);
}

std::int64_t Journal::_load_seq() const {
  // A missing or empty state file, or one that holds no usable number, counts as 0.
  std::int64_t best = 0;
  if (const auto text = read_file(state_file_)) {
    const std::string_view number = trim_blanks(*text);
    if (const auto value = digits_value(number)) {
      best = *value;
    } else if (!number.empty()) {
      log::ryx().warn("{} holds '{}', not a sequence number the journal can go on from; numbering goes on "
                      "from the journal's own lines",
                      state_file_.string(), number.substr(0, 40));
    }
  }
  best = std::max(best, tail_seq(path_));
  best = std::max(best, tail_seq(prev_path_));
  return best;
}

void Journal::_rotate_if_needed(int& fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) < ROTATE_BYTES) return;
  // rename replaces an older previous journal in one step, so the expert never
  // finds the name missing.
  if (::rename(path_.c_str(), prev_path_.c_str()) != 0) return;
  ::close(fd);
  fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open", path_, errno);
}

int Journal::_open_for_append() {
  int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot open", path_, errno);
  try {
    cut_torn_tail(fd, path_);
    _rotate_if_needed(fd);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    throw;
  }
  return fd;
}

// The state file is first replaced through journal.tmp and a rename; later
// saves of the same journal overwrite it in place with one pwrite. Numbers
// only grow, so the new text is never shorter than the one it covers and the
// file always holds exactly one number; no other process reads it while the
// journal is open (one writer per reader folder). A rename per batch would cost
// a second metadata commit on the disk next to the batch's one fsync.
//
// The overwrites are not forced to the device: after a power loss the file
// may hold an older number, and recovery then finds the newer one in the
// journal, whose every batch is forced to the device.
void Journal::_save_seq(std::int64_t seq) {
  const std::string text = std::to_string(seq);
  if (state_fd_ >= 0 && text.size() >= state_len_) {
    if (::pwrite(state_fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
      state_len_ = text.size();
      return;
    }
    ::close(state_fd_);
    state_fd_ = -1;
  }
  write_file_atomic(state_file_, text, tmp_replacing_extension(state_file_));
  if (state_fd_ >= 0) ::close(state_fd_);
  state_fd_ = ::open(state_file_.c_str(), O_WRONLY | O_CLOEXEC);
  state_len_ = text.size();
}

std::vector<std::int64_t> Journal::append(const std::vector<Event>& events) {
  return append_lines(events.size(), [&](std::size_t i, std::int64_t seq, std::int64_t rts) {
    return encode(events[i], seq, rts);
  });
}

std::vector<std::int64_t> Journal::append_lines(std::size_t count, const LineFor& line_for) {
  const std::lock_guard<std::mutex> guard(lock_);
  if (static_cast<std::uint64_t>(MAX_SEQ - seq_.load()) < count) {
    throw std::system_error(EOVERFLOW, std::generic_category(),
                            "the sequence numbers of " + path_.string() + " have run out at " + std::to_string(seq_));
  }
  std::vector<std::int64_t> numbers;
  numbers.reserve(count);
  const int fd = _open_for_append();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t seq = ++seq_;
    const std::string line = line_for(i, seq, static_cast<std::int64_t>(clock_->now()));
    ssize_t n = 0;
    do {
      n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(line.size())) {
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      fail("cannot write", path_, err);
    }
    numbers.push_back(seq);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    fail("cannot write", path_, err);
  }
  if (::close(fd) != 0) fail("cannot write", path_, errno);
  try {
    _save_seq(seq_);
  } catch (const std::system_error& e) {
    throw SequenceFileError(e, std::move(numbers));
  }
  return numbers;
}

}  // namespace ryx
