#include "bridge/journal.h"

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
// the next line from being glued onto the fragment. The size to cut back to,
// or nothing when the file ends in a complete line.
std::optional<std::uint64_t> complete_size(const File& file) {
  const std::uint64_t size = file.size();
  if (size == 0 || file.read_at(size - 1, 1) == "\n") return std::nullopt;
  constexpr std::uint64_t CHUNK = 65536;
  std::uint64_t end = size;
  while (end > 0) {
    const std::uint64_t start = end > CHUNK ? end - CHUNK : 0;
    const std::string chunk = file.read_at(start, static_cast<std::size_t>(end - start));
    if (chunk.size() != end - start) {
      throw std::system_error(EIO, std::generic_category(), "cannot read " + file.path().string());
    }
    if (const std::size_t lf = chunk.rfind('\n'); lf != std::string::npos) return start + lf + 1;
    end = start;
  }
  return 0;
}

void cut_torn_tail(File& file, std::uint64_t keep) {
  const std::uint64_t size = file.size();
  try {
    file.truncate(keep);
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "cannot cut the torn last line of " + file.path().string());
  }
  log::ryx().warn("cut a torn last line ({} bytes) from {}", size - keep, file.path().string());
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

Journal::~Journal() = default;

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

void Journal::_rotate_if_needed(File& file) {
  if (file.size() < ROTATE_BYTES) return;
  // rename replaces an older previous journal in one step, so the expert never
  // finds the name missing.
  std::error_code ec;
  fs::rename(path_, prev_path_, ec);
  if (ec) return;
  file = File::open_append(path_);
}

File Journal::_open_for_append() {
  File file = File::open_append(path_);
  if (const auto keep = complete_size(file)) {
    // The fragment can hold the highest number given out (its batch never
    // reached the state file), and recovery finds it there only until the
    // cut: were the process to die before the next line is written, that
    // number would be given out again. The state file takes it over first.
    try {
      _save_seq(seq_, SaveMode::forced);
    } catch (const std::system_error& e) {
      log::ryx().warn("cannot save the sequence number before cutting a torn line: {}", e.what());
    }
    cut_torn_tail(file, *keep);
  }
  _rotate_if_needed(file);
  return file;
}

// The state file is first replaced through journal.tmp and a rename; later
// saves of the same journal overwrite it in place with one write. Numbers
// only grow, so the new text is never shorter than the one it covers and the
// file always holds exactly one number; no other process reads it while the
// journal is open (one writer per reader folder). A rename per batch would cost
// a second metadata commit on the disk next to the batch's one fsync.
//
// The overwrites are not forced to the device: after a power loss the file
// may hold an older number, and recovery then finds the newer one in the
// journal, whose every batch is forced to the device. A number that is about
// to leave the journal (a torn line cut off) is saved forced.
void Journal::_save_seq(std::int64_t seq, SaveMode mode) {
  const std::string text = std::to_string(seq);
  if (mode == SaveMode::in_place && state_ && text.size() >= state_len_) {
    if (state_->write_at(0, text)) {
      state_len_ = text.size();
      return;
    }
    state_.reset();
  }
  write_file_atomic(state_file_, text, tmp_replacing_extension(state_file_));
  state_ = File::open_existing(state_file_);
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
  File file = _open_for_append();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t seq = ++seq_;
    file.write(line_for(i, seq, static_cast<std::int64_t>(clock_->now())));
    numbers.push_back(seq);
  }
  file.sync();
  file.close();
  try {
    _save_seq(seq_);
  } catch (const std::system_error& e) {
    throw SequenceFileError(e, std::move(numbers));
  }
  return numbers;
}

}  // namespace ryx
