#pragma once
// The engine state on disk: a snapshot (engine_state.json, the whole state)
// plus a log of what came after it (engine_changes.log), so that a batch
// costs a few hundred bytes instead of a rewrite of the whole state.
//
// Per input the log gets two lines: the input itself before anything else
// is written for it (before its history line and its journal lines), and the
// change it made to the state after its journal lines, forced to disk. An
// input without its change line was cut short by a kill; whoever loads the
// state handles it again. A last line without its line end is ignored.
//
// When the log passes COMPACT_BYTES it is renamed engine_changes.old.log, a
// new log begins, and a background thread folds the old log into a new
// snapshot, so the message path never waits for a rewrite of the state.
// engine_changes.json names the snapshot(s) by size and hash and the last
// batch each contains, so a kill between the snapshot's rename and the old
// log's removal leaves no doubt which changes are already in it. A snapshot
// that engine_changes.json does not name (the folder of an earlier version
// of the program) is taken as complete.

#include "threads/engine_state.h"
#include "threads/state_change.h"
#include "util/files.h"
#include "util/json.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ryx {

// One input as the log keeps it.
struct StateInput {
  std::int64_t batch = 0;
  std::string op;            // "new", "edit", "delete" or "manual"
  json record;               // as received; a manual message as ch, chn, mid, ts, reply, text
  std::int64_t ets = 0;      // the edit time the engine was given, for an edit
  std::int64_t seq = -1;     // the journal's last number before the input; -1 without a journal
  std::int64_t hist = -1;    // size of the history file before the input's line; -1: no line
  std::vector<std::string> ids;  // what the repeated-delivery guard knows it by
};

struct LoadedState {
  ChannelStates channels;
  std::int64_t batch = 0;             // the last batch number handed out
  std::optional<StateInput> pending;  // the last input, when its change never reached the log
  std::vector<std::string> ids;       // ids of the inputs before, oldest first
  std::vector<std::string> notes;     // what loading found worth a warning
};

class StateLog {
 public:
  static constexpr std::uintmax_t COMPACT_BYTES = 4 * 1024 * 1024;
  static constexpr std::size_t KEEP_IDS = 4096;

  // `snapshot` is engine_state.json; the log files lie beside it.
  explicit StateLog(std::filesystem::path snapshot, std::uintmax_t compact_bytes = COMPACT_BYTES);
  ~StateLog();  // waits for a running compaction
  StateLog(const StateLog&) = delete;
  StateLog& operator=(const StateLog&) = delete;

  // Reads the snapshot and the logs; touches nothing, so it may run on any
  // thread while the program does other work.
  [[nodiscard]] LoadedState load() const;
  // Before the first input: makes engine_changes.json name the snapshot on
  // disk and continues the batch numbers after `loaded`.
  void start(const LoadedState& loaded);

  // Writes the input's line and returns its batch number.
  std::int64_t begin(StateInput input);
  // Writes the change of `batch` and forces the log to disk; starts a
  // compaction when the log has grown past its limit. Without a change (an
  // input that left the state as it was) the line only closes the input.
  void commit(std::int64_t batch, const StateChange* change);
  // A whole snapshot now (a clean shutdown); the logs are then empty.
  void save_snapshot(const std::string& state_text, const std::vector<std::string>& ids);

  // For tests and benchmarks: wait until a running compaction has ended.
  void wait_compaction();
  [[nodiscard]] bool compacting() const { return compacting_.load(); }
  [[nodiscard]] std::int64_t compactions() const { return compactions_.load(); }

  [[nodiscard]] const std::filesystem::path& log_path() const { return log_; }
  [[nodiscard]] const std::filesystem::path& old_log_path() const { return old_log_; }
  [[nodiscard]] const std::filesystem::path& manifest_path() const { return manifest_; }

 private:
  void _append(const std::string& line, bool sync);
  void _open();
  void _close();
  void _compact();

  std::filesystem::path snapshot_;
  std::filesystem::path log_;
  std::filesystem::path old_log_;
  std::filesystem::path manifest_;
  std::uintmax_t compact_bytes_;
  std::optional<File> file_;
  std::uintmax_t size_ = 0;
  std::int64_t next_batch_ = 1;
  std::thread compactor_;
  std::atomic<bool> compacting_{false};
  std::atomic<std::int64_t> compactions_{0};
};

// Size and hash of a snapshot text, as engine_changes.json names it.
[[nodiscard]] json snapshot_fingerprint(std::string_view text);

}  // namespace ryx
