// The engine state's folder on arbitrary files. The input gives the snapshot,
// the old and the current change log and, for the manifest, whether it names
// the snapshot, its batch number and the ids it keeps, or else its whole text. Loading must not fail
// whatever the files hold; and what it loads, saved as a new snapshot, loads
// back as the same state, batch and ids with nothing pending.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scratch.h"
#include "threads/engine_state.h"
#include "threads/state_log.h"
#include "util/files.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text, bool present) {
  std::error_code ec;
  fs::remove(path, ec);
  if (present) ryx::write_file_atomic(path, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const fs::path snapshot = fuzz::scratch_dir() / "engine_state.json";
  const std::string state = in.ConsumeRandomLengthString(4096);
  const bool named = in.ConsumeBool();
  const std::int64_t base = in.ConsumeIntegralInRange<std::int64_t>(-2, 1000);
  std::vector<std::string> ids(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (std::string& id : ids) id = in.ConsumeRandomLengthString(16);
  const bool old_present = in.ConsumeBool();
  const std::string old_log = in.ConsumeRandomLengthString(4096);
  const bool raw_manifest = in.ConsumeBool();
  const std::string manifest_text = raw_manifest ? in.ConsumeRandomLengthString(1024) : "";
  const std::string log = in.ConsumeRemainingBytesAsString();

  put(snapshot, state, !state.empty());
  ryx::StateLog files(snapshot);
  ryx::json snapshot_entry = ryx::snapshot_fingerprint(state);
  snapshot_entry["batch"] = base;
  const ryx::json manifest = {{"snapshots", named ? ryx::json::array({snapshot_entry}) : ryx::json::array()},
                              {"ids", ids}};
  put(files.manifest_path(),
      raw_manifest ? manifest_text : manifest.dump(-1, ' ', false, ryx::json::error_handler_t::replace), true);
  put(files.old_log_path(), old_log, old_present);
  put(files.log_path(), log, !log.empty());

  const ryx::LoadedState loaded = files.load();
  files.start(loaded);
  files.save_snapshot(ryx::state_to_json(loaded.channels), loaded.ids);

  const ryx::StateLog reopened(snapshot);
  const ryx::LoadedState again = reopened.load();
  fuzz::require(again.channels == loaded.channels);
  fuzz::require(again.ids == loaded.ids);
  fuzz::require(again.batch == loaded.batch);
  fuzz::require(!again.pending);
  fuzz::require(again.notes.empty());
  return 0;
}
