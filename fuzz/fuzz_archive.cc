// The history archive reader (read_jsonl, what a rebuild reads) on arbitrary
// files. A file it accepts, written again as an archive, reads back as the
// same records in the same order; the events built from the records count
// up to their number.

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "bridge/replay.h"
#include "scratch.h"
#include "util/files.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto input = fuzz::scratch_dir() / "input.messages.jsonl";
  ryx::write_file_atomic(input, bytes);
  std::vector<ryx::json> records;
  try {
    records = ryx::read_jsonl(input);
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto a = ryx::int_member(records[i - 1], "ts");
    const auto b = ryx::int_member(records[i], "ts");
    fuzz::require(a < b || (a == b && ryx::int_member(records[i - 1], "mid") <= ryx::int_member(records[i], "mid")));
  }

  const ryx::ArchivePaths paths = ryx::write_archive(fuzz::scratch_dir() / "again", records);
  fuzz::require(ryx::read_jsonl(paths.jsonl) == records);

  const ryx::HistoryEvents built = ryx::build_events(records, nullptr);
  std::int64_t counted = 0;
  for (const auto& [kind, n] : built.counts) counted += n;
  fuzz::require(counted == static_cast<std::int64_t>(built.events.size()));

  if (!records.empty()) {
    const std::string name = ryx::safe_name(ryx::text_member(records.front(), "chn"));
    // The cut to 40 characters comes after the ends are trimmed, so only a cut name may end in "_".
    fuzz::require(!name.empty() && name.size() <= 40 && name.front() != '_' && (name.back() != '_' || name.size() == 40));
    for (const char c : name) {
      fuzz::require((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
    }
  }
  return 0;
}
