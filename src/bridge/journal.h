#pragma once
// The signal journal: signals.ryx in the bridge folder, one event line per
// trade event under a sequence number that only grows, also across restarts
// and rotations. The expert reads it while it grows and relies on this:
//
//  - every line ends in LF and was written by one write call; a last line
//    without its LF is still being written;
//  - numbers grow by one from line to line (a failed write can leave a gap)
//    and never repeat;
//  - at rotation the whole old journal, ending in complete lines, becomes
//    signals.prev.ryx, and the next line is the first of a new signals.ryx;
//  - when append returns, the batch is on the storage device.
//
// One process writes a journal; a FolderLock (util/files.h) on JOURNAL_LOCK
// keeps a second one out.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "util/files.h"

namespace ryx {

struct Event;
class Clock;

inline constexpr std::string_view JOURNAL = "signals.ryx";
inline constexpr std::string_view JOURNAL_PREV = "signals.prev.ryx";
// The lock file beside the journal, held by the one process that writes it
// (the expert ignores files it does not know).
inline constexpr std::string_view JOURNAL_LOCK = "signals.lock";
// The state file in the bridge folder when the caller names none.
inline constexpr std::string_view JOURNAL_STATE = "reader.seq";

// Only the state file failed: the batch is in the journal, on the storage
// device, under these numbers, and the expert will act on it. Recovery at the
// next start finds the numbers in the journal's tail.
class SequenceFileError : public std::system_error {
 public:
  SequenceFileError(const std::system_error& cause, std::vector<std::int64_t> numbers)
      : std::system_error(cause), numbers_(std::move(numbers)) {}
  [[nodiscard]] const std::vector<std::int64_t>& numbers() const { return numbers_; }

 private:
  std::vector<std::int64_t> numbers_;
};

class Journal {
 public:
  static constexpr std::uint64_t ROTATE_BYTES = 4'194'304;
  // Bytes of each journal file read back to recover the sequence number.
  static constexpr std::size_t RECOVER_BYTES = 65'536;
  // The last number ever given out: 2^53 - 1, the largest whole number that
  // every reader of the journal and of the web state (a page's JavaScript
  // included) keeps exactly. No journal comes near it in use, so a larger one
  // in the state file or a line is taken as damage and ignored.
  static constexpr std::int64_t MAX_SEQ = 9'007'199'254'740'991;

  // Makes the folder (throws std::filesystem::filesystem_error when it
  // cannot) and recovers the last number given out from the state file and
  // the tails of both journal files. A number above MAX_SEQ counts as no
  // number, so numbering neither overflows nor goes back below the journal's.
  // The clock stamps each line's write time; none: the system clock.
  explicit Journal(const std::filesystem::path& folder,
                   std::optional<std::filesystem::path> state_file = std::nullopt,
                   std::shared_ptr<const Clock> clock = nullptr);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends one line per event, in order, and returns their numbers. Throws
  // SequenceFileError when the lines are written but the state file is not,
  // std::system_error when the journal cannot be written or the numbers would
  // pass MAX_SEQ; numbers counted for a failed batch are not given out again.
  std::vector<std::int64_t> append(const std::vector<Event>& events);

  // The line for one event from its number and the write time.
  using LineFor = std::function<std::string(std::size_t index, std::int64_t seq, std::int64_t rts)>;
  // append with the lines made by line_for, for writers of other line kinds.
  std::vector<std::int64_t> append_lines(std::size_t count, const LineFor& line_for);

  [[nodiscard]] std::int64_t seq() const { return seq_.load(); }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] const std::filesystem::path& prev_path() const { return prev_path_; }
  [[nodiscard]] const std::filesystem::path& state_file() const { return state_file_; }

 private:
  [[nodiscard]] std::int64_t _load_seq() const;
  // Opens the journal for appending, cut back to its last complete line and
  // rotated first when it has reached ROTATE_BYTES.
  [[nodiscard]] File _open_for_append();
  void _rotate_if_needed(File& file);
  // in_place overwrites the open state file without forcing it to the
  // device; forced replaces it and forces it there.
  enum class SaveMode { in_place, forced };
  void _save_seq(std::int64_t seq, SaveMode mode = SaveMode::in_place);

  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::filesystem::path prev_path_;
  std::filesystem::path state_file_;
  std::shared_ptr<const Clock> clock_;
  std::mutex lock_;
  std::atomic<std::int64_t> seq_{0};
  // The state file, open for overwriting in place after its first save.
  std::optional<File> state_;
  std::size_t state_len_ = 0;
};

}  // namespace ryx
