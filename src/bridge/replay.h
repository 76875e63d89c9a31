#pragma once
// The files of a history export: the archive of a channel's messages and the
// replay file that the expert trades in the terminal's Strategy Tester.
//
//  - <base>.messages.csv: UTF-8 with a byte-order mark, rows ending in CR LF,
//    the header row time_utc,message_id,reply_to,edited_utc,text and one row
//    per message record; a field is quoted only when it holds a comma, a
//    double quote, a CR or an LF, with inner quotes doubled.
//  - <base>.messages.jsonl: one message record per line in the one-line form
//    ({"ch": -100, "mid": 7}), keys in the record's own order.
//  - replay/<base>.ryx: the header line "# RYX replay v1" followed by
//    TAB-separated fields channel=, from=, to=, messages=, created= and note=
//    (values as they are), then the event lines of a fresh engine numbered
//    from 1, each with rts equal to its own ts; LF line ends everywhere.
//
// Every file is written under "<name>.tmp" first and renamed over its target
// only when complete, so a failure part-way leaves the old file in place: an
// archive rebuilt under its own name is never lost half-written.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "threads/event.h"
#include "util/json.h"

namespace ryx {

struct Template;

inline constexpr std::string_view REPLAY_FOLDER = "replay";
inline constexpr std::string_view REPLAY_HEADER = "# RYX replay v1";
inline constexpr std::string_view REPLAY_NOTE =
    "history has final texts of edited messages; deleted messages are missing";

// ASCII letters, digits, "_" and "-" kept, every other run one "_", no "_"
// at either end, "channel" when nothing is left, then cut to at most 40
// characters (so a cut name may end in "_").
[[nodiscard]] std::string safe_name(std::string_view name);

// The base name of a channel's export files: "<safe name>_<from>_<to>". A
// name with letters outside ASCII, which safe_name drops, carries the
// channel id (its digits) after the safe name, so that "Золото VIP" and
// "Нефть VIP" do not both become VIP_<dates> and replace each other's files.
[[nodiscard]] std::string export_base_name(std::string_view channel_name, std::int64_t ch, std::string_view from,
                                           std::string_view to);

// Event kind -> number of events, kinds in the order they first occurred.
using KindCounts = std::vector<std::pair<std::string, std::int64_t>>;

struct HistoryEvents {
  std::vector<Event> events;
  KindCounts counts;
};

// The events a new engine makes of the records, each read as a new message
// at its post time with `tpl` for every channel (nullptr: the empty
// template); records without text are skipped. Nothing of the live engine is
// involved.
[[nodiscard]] HistoryEvents build_events(const std::vector<json>& records, std::shared_ptr<const Template> tpl,
                                         double open_hours = 72.0, std::int64_t dup_window = 600);

// Writes the replay file (folders made when missing) and returns its
// description: file, messages, events, counts, from, to. `created` is the
// header's time of writing; none: now.
json write_replay(const std::filesystem::path& path, const std::vector<json>& records,
                  std::shared_ptr<const Template> tpl, std::string_view channel_name, double open_hours = 72.0,
                  std::int64_t dup_window = 600, std::optional<std::int64_t> created = std::nullopt);

struct ArchivePaths {
  std::filesystem::path csv;
  std::filesystem::path jsonl;
};
// The two archive files of a base path (its last name plus ".messages.csv"
// and ".messages.jsonl").
[[nodiscard]] ArchivePaths archive_paths(const std::filesystem::path& base);
// Writes both archive files (folders made when missing); neither target is
// replaced unless both were written.
ArchivePaths write_archive(const std::filesystem::path& base, const std::vector<json>& records);

// The records of a JSON-lines archive sorted by post time, then message id
// (stable). Lines end at LF, CR LF or a lone CR; blank lines are skipped.
// Throws std::runtime_error when the file cannot be read, a line is not a
// JSON object or a record lacks ts or mid.
[[nodiscard]] std::vector<json> read_jsonl(const std::filesystem::path& path);

}  // namespace ryx
