#pragma once
// The files the reader and the terminal's experts exchange beside the
// journal: the reader's heartbeat, reader.ryx, which the experts read, and
// under ea/ each expert's status file <login>.ryx, rewritten often, and its
// result file <login>.res, one line per event it handled.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/protocol.h"

namespace ryx {

inline constexpr std::string_view HEARTBEAT = "reader.ryx";
inline constexpr std::string_view EXPERT_FOLDER = "ea";
// The heartbeat's channel names are cut to this many characters.
inline constexpr std::size_t HEARTBEAT_NAMES_MAX = 900;

// What the heartbeat tells the experts about the reader.
struct Heartbeat {
  std::int64_t time = 0;      // Unix seconds of writing
  std::string status;         // the Telegram connection status
  std::string account;        // the logged-in account, empty when none
  std::int64_t seq = 0;       // the journal's last number, 0 without a journal
  std::vector<std::string> channels;  // names of the enabled channels, in settings order
  std::string os;             // the operating system's name
};

// The heartbeat's entries in the order they are written. The names become
// one value: every "|" in a name replaced by "/", joined by "|", cut to
// HEARTBEAT_NAMES_MAX characters.
[[nodiscard]] KeyValues heartbeat_entries(const Heartbeat& beat);
// Replaces bridge/reader.ryx atomically. Throws std::system_error; the old
// heartbeat then stays.
void write_heartbeat(const std::filesystem::path& bridge, const Heartbeat& beat);

// One expert's status file.
struct ExpertStatus {
  std::string file;  // the file's name, "<login>.ryx"
  Fields fields;     // its entries as written, every value a text
  // When it last changed, Unix seconds; none when its time cannot be read.
  std::optional<double> changed;

  // Whole seconds since the last change at Unix time `now`; none as for changed.
  [[nodiscard]] static std::optional<std::int64_t> age_at(std::optional<double> changed, double now) {
    if (!changed) return std::nullopt;
    return static_cast<std::int64_t>(now - *changed);
  }
};
// The status files in bridge/ea/, in ascending order of name (100.ryx before
// 20.ryx); files without any entry (empty, unreadable, not key=value) are
// left out.
[[nodiscard]] std::vector<ExpertStatus> read_expert_status(const std::filesystem::path& bridge);

// The last `limit` result lines of all experts, ordered by their `t` (a
// whole number; missing, empty or anything else counts as 0), lines of equal
// `t` in the order read, files in the order the folder lists them. Each
// line's `account` is its file's login (the name without its extension).
[[nodiscard]] std::vector<Fields> read_expert_results(const std::filesystem::path& bridge, std::size_t limit);

}  // namespace ryx
