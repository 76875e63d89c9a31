/*
 * Keeps the engine state recoverable by pairing a snapshot with a log of JSON lines, matched by
 * batch number. Loading finds the snapshot's fingerprint in the manifest, takes the batch named
 * there as the base and applies only changes above it. start() sets the next batch number, so it
 * precedes begin() and commit(), which append an input and its outcome. Compaction runs on its own
 * thread and touches the snapshot, manifest and old log, while the calling thread keeps the live
 * log. Code that writes those same files therefore joins the compactor first.
 */
#include "threads/state_log.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "util/failpoint.h"
#include "util/files.h"
#include "util/log.h"
#include "util/platform.h"

namespace ryx {
namespace {

namespace fs = std::filesystem;

// Without indentation the result has no raw line breaks, which the log needs since it holds one
// value per line. Invalid UTF-8 is replaced instead of throwing.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The file with its data on the storage device, not yet in its place.
void write_synced(const fs::path& path, std::string_view data) {
  File file = File::open_append(path);
  // A temporary file left by an interrupted write may still hold text, and appending would keep
  // it.
  file.truncate(0);
  file.write(data);
  file.sync();
  file.close();
}

// The manifest is read with care: a hand-edited one with other types names nothing.
bool same_snapshot(const json& entry, const json& fingerprint) {
  if (!entry.is_object() || !entry.contains("size") || !entry.contains("hash")) return false;
  return whole_value(entry["size"]) == fingerprint["size"].get<std::int64_t>() &&
         entry["hash"].is_string() && entry["hash"] == fingerprint["hash"];
}

std::int64_t snapshot_batch(const json& entry) {
  return entry.contains("batch") ? whole_value(entry["batch"]).value_or(0) : 0;
}

// Null stands for a manifest that is absent, does not parse or is not an object, so callers test
// is_object() before using it.
json read_manifest(const fs::path& path) {
  const auto text = read_file(path);
  if (!text) return nullptr;
  auto value = parse_json(*text);
  return value && value->is_object() ? *value : json(nullptr);
}

// The complete lines of a log, up to the first that does not read.
std::vector<json> read_log(const fs::path& path, std::vector<std::string>& notes) {
  std::vector<json> lines;
  const auto text = read_file(path);
  if (!text) return lines;
  std::size_t at = 0;
  while (at < text->size()) {
    const auto end = text->find('\n', at);
    if (end == std::string::npos) break;  // cut short by a kill: never completed
    auto value = parse_json(std::string_view(*text).substr(at, end - at));
    if (!value || !value->is_object() || !value->contains("b")) {
      notes.push_back("a line of " + path.filename().string() + " does not read; the changes from there on are lost");
      break;
    }
    lines.push_back(std::move(*value));
    at = end + 1;
  }
  return lines;
}

// A whole-number member, `absent` when the input has none.
std::int64_t whole_member(const json& in, const char* key, std::int64_t absent) {
  if (!in.contains(key)) return absent;
  const auto value = whole_value(in[key]);
  if (!value) throw std::runtime_error(std::string(key) + " is not a whole number");
  return *value;
}

// A missing "op" or "rec" throws, as does a member of the wrong type; load_files turns that into a
// note.
StateInput input_of(std::int64_t batch, const json& in) {
  StateInput input;
  input.batch = batch;
  input.op = in.at("op").get<std::string>();
  input.record = in.at("rec");
  input.ets = whole_member(in, "ets", 0);
  input.seq = whole_member(in, "seq", -1);
  input.hist = whole_member(in, "hist", -1);
  if (in.contains("ids")) input.ids = in["ids"].get<std::vector<std::string>>();
  return input;
}

struct Loaded : LoadedState {
  json fingerprint;
  std::optional<std::int64_t> base;  // the last batch in the snapshot, when the manifest names it
};

Loaded load_files(const fs::path& snapshot, const fs::path& manifest_path, const std::vector<fs::path>& logs) {
  Loaded out;
  const std::string text = read_file(snapshot).value_or("");
  if (!text.empty()) {
    if (auto channels = state_from_json(text)) {
      out.channels = std::move(*channels);
    } else {
      out.notes.push_back(snapshot.filename().string() + " does not read as engine state; the engine starts empty");
    }
  }
  out.fingerprint = snapshot_fingerprint(text);
  const json manifest = read_manifest(manifest_path);
  if (manifest.is_object()) {
    for (const json& entry : manifest.value("snapshots", json::array()))
      if (same_snapshot(entry, out.fingerprint)) out.base = snapshot_batch(entry);
    for (const json& id : manifest.value("ids", json::array()))
      if (id.is_string()) out.ids.push_back(id.get<std::string>());
  }
  std::int64_t last = out.base.value_or(0);
  std::set<std::int64_t> done;
  std::optional<StateInput> last_input;
  bool ignored = false;
  for (const auto& path : logs) {
    for (const json& line : read_log(path, out.notes)) {
      const std::int64_t b = line["b"].is_number_integer() ? line["b"].get<std::int64_t>() : 0;
      // Lines that are left out below still count here, so their batch numbers are not handed out
      // again.
      last = std::max(last, b);
      if (!out.base) {
        ignored = true;
        continue;
      }
      try {
        if (line.contains("in")) {
          StateInput input = input_of(b, line["in"]);
          out.ids.insert(out.ids.end(), input.ids.begin(), input.ids.end());
          if (b > *out.base) last_input = std::move(input);
        }
        // Changes up to the base are already in the snapshot. With base 7, the change of batch 7
        // is skipped and that of batch 8 applied.
        if (line.contains("change") && b > *out.base) {
          apply_change(out.channels, change_from_json(line["change"]));
          done.insert(b);
        }
        if (line.contains("done")) done.insert(b);
      } catch (const std::exception& e) {
        out.notes.push_back("a change of " + path.filename().string() + " does not read (" + e.what() + ")");
      }
    }
  }
  if (ignored)
    out.notes.push_back("the change log does not continue " + snapshot.filename().string() + "; it is left out");
  // Only the last input can be pending. Given "in" 7, "change" 7 and "in" 8 over base 6, batch 8
  // is pending and start() goes on with 9.
  if (last_input && !done.contains(last_input->batch)) out.pending = std::move(last_input);
  out.batch = last;
  if (out.ids.size() > StateLog::KEEP_IDS)
    out.ids.erase(out.ids.begin(), out.ids.end() - static_cast<std::ptrdiff_t>(StateLog::KEEP_IDS));
  return out;
}

json snapshot_entry(const json& fingerprint, std::int64_t batch) {
  json entry = fingerprint;
  entry["batch"] = batch;
  return entry;
}

void write_manifest(const fs::path& path, const json& snapshots, const std::vector<std::string>& ids) {
  // Ids are ordered oldest first, so cutting at the front keeps the newest KEEP_IDS.
  const auto first = ids.size() > StateLog::KEEP_IDS ? ids.end() - StateLog::KEEP_IDS : ids.begin();
  const json manifest = {{"snapshots", snapshots}, {"ids", std::vector<std::string>(first, ids.end())}};
  write_file_atomic(path, dump(manifest));
}

}  // namespace

json snapshot_fingerprint(std::string_view text) {
  // Not a cryptographic hash: it only has to tell the program's own
  // snapshots apart, cheaply enough to run over tens of megabytes at start.
  std::uint64_t h = 0x243F6A8885A308D3ull ^ text.size();
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    // Byte 7 is shifted in first and byte 0 ends lowest, so the word is the same on machines of
    // either byte order. A text of 20 bytes gives two words and leaves four bytes for the loop
    // below.
    for (int k = 7; k >= 0; --k) word = (word << 8) | static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; i < text.size(); ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001B3ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return {{"size", static_cast<std::int64_t>(text.size())}, {"hash", std::string(hex)}};
}

StateLog::StateLog(fs::path snapshot, std::uintmax_t compact_bytes)
    : snapshot_(std::move(snapshot)), compact_bytes_(compact_bytes) {
  const fs::path folder = snapshot_.parent_path();
  log_ = folder / "engine_changes.log";
  old_log_ = folder / "engine_changes.old.log";
  manifest_ = folder / "engine_changes.json";
}

StateLog::~StateLog() {
  wait_compaction();
  _close();
}

LoadedState StateLog::load() const {
  // The old log comes first because its batches precede those of the live log.
  Loaded loaded = load_files(snapshot_, manifest_, {old_log_, log_});
  return std::move(static_cast<LoadedState&>(loaded));
}

void StateLog::start(const LoadedState& loaded) {
  // Assigning to a std::thread that is still joinable ends the program, and a running compactor
  // would use the files changed below.
  wait_compaction();
  _close();
  next_batch_ = loaded.batch + 1;
  // Cheap next to the load: the snapshot is read again only to name it.
  const json fingerprint = snapshot_fingerprint(read_file(snapshot_).value_or(""));
  const json manifest = read_manifest(manifest_);
  bool named = false;
  if (manifest.is_object())
    for (const json& entry : manifest.value("snapshots", json::array())) named = named || same_snapshot(entry, fingerprint);
  if (!named) {
    // A snapshot of an earlier version, or none: it is the whole state, and
    // logs that do not continue it are of no use any more.
    std::error_code ec;
    fs::remove(old_log_, ec);
    fs::remove(log_, ec);
    // The loaded batch number also covers the logs just dropped, so numbering goes on above them.
    write_manifest(manifest_, json::array({snapshot_entry(fingerprint, loaded.batch)}), loaded.ids);
  }
  _open();
  // An old log still here means a compaction did not finish; its changes are folded in now.
  if (fs::exists(old_log_)) {
    compacting_ = true;
    compactor_ = std::thread([this] { _compact(); });
  }
}

std::int64_t StateLog::begin(StateInput input) {
  input.batch = next_batch_++;
  json in = {{"op", input.op}, {"rec", input.record}};
  // Members left out here are those whose defaults input_of puts back: 0 for the edit time, -1 for
  // hist.
  if (input.ets != 0) in["ets"] = input.ets;
  in["seq"] = input.seq;
  if (input.hist >= 0) in["hist"] = input.hist;
  if (!input.ids.empty()) in["ids"] = input.ids;
  // Not forced to disk by itself; the sync after the change line covers this earlier line of the
  // same file too.
  _append(dump({{"b", input.batch}, {"in", std::move(in)}}), false);
  return input.batch;
}

void StateLog::commit(std::int64_t batch, const StateChange* change) {
  if (!change) {
    // Losing this line costs one harmless second reading of an input that changed nothing.
    _append(dump({{"b", batch}, {"done", true}}), false);
    return;
  }
  _append(dump({{"b", batch}, {"change", change_to_json(*change)}}), true);
  // The log may pass its limit while a compaction runs; a later commit checks again.
  if (compacting_) return;
  // The thread has cleared compacting_ as its last step, so this join is short, and it must happen
  // before compactor_ is assigned again.
  if (compactor_.joinable()) compactor_.join();
  std::error_code ec;
  const bool old_left = fs::exists(old_log_, ec);  // an earlier compaction failed: try it again
  if (!old_left && size_ < compact_bytes_) return;
  // With an old log left over, the live log stays in place: renaming it would replace changes the
  // snapshot may not yet hold.
  if (!old_left) {
    _close();
    std::error_code moved;
    fs::rename(log_, old_log_, moved);
    if (moved) {
      log::ryx().warn("cannot set the engine change log aside for compaction: {}", moved.message());
      // The same log is continued and its size read again, so the next commit retries the rename.
      _open();
      return;
    }
    _open();
  }
  // Set before the thread starts, or a quick compaction could clear the flag first and leave it
  // stuck at true.
  compacting_ = true;
  compactor_ = std::thread([this] { _compact(); });
}

void StateLog::_compact() {
  try {
    Loaded s = load_files(snapshot_, manifest_, {old_log_});
    // Without a base the changes were not applied, and going on would delete an old log whose
    // changes no snapshot holds.
    if (!s.base) throw std::runtime_error("engine_changes.json does not name the snapshot");
    const std::string text = state_to_json(s.channels);
    const json fingerprint = snapshot_fingerprint(text);
    const fs::path tmp = tmp_replacing_extension(snapshot_);
    write_synced(tmp, text);
    failpoint("compact-written");
    // Both snapshots are named before the rename, so whichever file a kill leaves in place is
    // recognised with its own batch. If the old one ends at 40 and the log at 55, the new file
    // makes loading skip 41 to 55.
    write_manifest(manifest_, json::array({snapshot_entry(s.fingerprint, *s.base), snapshot_entry(fingerprint, s.batch)}),
                   s.ids);
    failpoint("compact-named");
    rename_synced(tmp, snapshot_);
    failpoint("compact-renamed");
    write_manifest(manifest_, json::array({snapshot_entry(fingerprint, s.batch)}), s.ids);
    std::error_code ec;
    // Removed only once the new snapshot is in place and named. After an earlier failure the old
    // log stays, and a later commit or start() tries again.
    fs::remove(old_log_, ec);
    ++compactions_;
  } catch (const std::exception& e) {
    log::ryx().warn("cannot compact the engine state: {}", e.what());
  }
  // The state it read is gone again; its memory should not stay with this thread.
  release_free_memory();
  compacting_ = false;
}

void StateLog::wait_compaction() {
  // Joins the compactor, so it must be called from the thread that owns the log, not from the
  // compaction itself.
  if (compactor_.joinable()) compactor_.join();
}

void StateLog::save_snapshot(const std::string& state_text, const std::vector<std::string>& ids) {
  wait_compaction();
  const json fingerprint = snapshot_fingerprint(state_text);
  // Every batch handed out so far is recorded as contained, so the given text must already include
  // all their changes.
  const std::int64_t batch = next_batch_ - 1;
  const fs::path tmp = tmp_replacing_extension(snapshot_);
  write_synced(tmp, state_text);
  json snapshots = json::array();
  const json manifest = read_manifest(manifest_);
  if (manifest.is_object())
    for (const json& entry : manifest.value("snapshots", json::array())) snapshots.push_back(entry);
  snapshots.push_back(snapshot_entry(fingerprint, batch));
  write_manifest(manifest_, snapshots, ids);
  rename_synced(tmp, snapshot_);
  write_manifest(manifest_, json::array({snapshot_entry(fingerprint, batch)}), ids);
  // Dropping the handle also makes the next _append open a fresh log instead of writing to the
  // removed one.
  _close();
  std::error_code ec;
  fs::remove(log_, ec);
  fs::remove(old_log_, ec);
}

void StateLog::_append(const std::string& line, bool sync) {
  if (!file_) _open();
  std::string out = line;
  out += '\n';
  // Text and line end go out in one write; a write cut short leaves a tail without a line end,
  // which read_log and _open discard.
  file_->write(out);
  size_ += out.size();
  if (sync) file_->sync();
}

void StateLog::_open() {
  if (file_) return;
  File file = File::open_append(log_);
  const std::uint64_t size = file.size();
  // A last line cut short by a kill is dropped, so the next one starts clean.
  std::uint64_t keep = size;
  constexpr std::size_t CHUNK = 4096;
  // Searches backwards in chunks for the last line end. For 10000 bytes the first piece starts at
  // 5904; a line end at index 100 in it gives keep = 6005. With none in the whole file, keep
  // reaches 0 and the file is emptied.
  while (keep > 0) {
    const std::uint64_t from = keep > CHUNK ? keep - CHUNK : 0;
    const std::string piece = file.read_at(from, static_cast<std::size_t>(keep - from));
    const auto end = piece.rfind('\n');
    if (end != std::string::npos) {
      keep = from + end + 1;
      break;
    }
    keep = from;
  }
  if (keep != size) file.truncate(keep);
  file_ = std::move(file);
  size_ = keep;
}

void StateLog::_close() { file_.reset(); }

}  // namespace ryx
