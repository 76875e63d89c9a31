#pragma once
// The file protocol shared with the terminal's expert. Everything in the
// bridge folder is one of two formats:
//
//  - line files (the journal, replay files, the expert's result files): one
//    record per line, fields separated by TAB, each field key=value with the
//    value escaped so that it never holds a TAB, CR or LF;
//  - key=value files (the heartbeat, the expert's status files): one key=value
//    entry per line, replaced atomically as a whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryx {

struct Event;

inline constexpr int PROTOCOL = 1;

// The fields of one record: key -> unescaped value (a repeated key keeps its
// last value).
using Fields = std::map<std::string, std::string, std::less<>>;
// Entries of a key=value file in the order they are written.
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Backslash, TAB, CR and LF as two-character escapes; nothing else changes.
[[nodiscard]] std::string esc(std::string_view value);
[[nodiscard]] std::string esc(std::int64_t value);
// The inverse of esc. A backslash before any other character is dropped; a
// backslash at the very end stays.
[[nodiscard]] std::string unesc(std::string_view value);
// Fixed notation, eight decimals correctly rounded, trailing zeros and point
// removed: 2350.0 -> "2350", 1/3 -> "0.33333333", 1e-9 -> "0".
[[nodiscard]] std::string _num(double value);

// One event line with its LF. rts is the write time; without it the current
// Unix time is used.
[[nodiscard]] std::string encode(const Event& event, std::int64_t seq,
                                 std::optional<std::int64_t> rts = std::nullopt);
// The fields of one line. Trailing LFs are dropped (a CR is not), fields
// without "=" are skipped, a field splits at its first "=".
[[nodiscard]] Fields decode(std::string_view line);

// Replaces the file atomically through "<name>.tmp", making its folders.
// Lines end in CR LF on Windows, LF elsewhere. Throws std::system_error; on
// failure the file keeps its old content.
void write_kv(const std::filesystem::path& path, const KeyValues& entries);
// The entries of a key=value file: UTF-8 (with or without a byte-order mark),
// else UTF-16 (byte order from its mark, little-endian without one), else
// UTF-8 with invalid bytes replaced. Keys and values are trimmed of white
// space. A file that cannot be read gives an empty map.
[[nodiscard]] Fields read_kv(const std::filesystem::path& path);

// Bytes of a line file that read_lines looks at, from its end.
inline constexpr std::size_t READ_LINES_BYTES = 262'144;
// The last `max_lines` records of a line file, in file order, read from at
// most its last READ_LINES_BYTES bytes. Lines without "=" are not records.
[[nodiscard]] std::vector<Fields> read_lines(const std::filesystem::path& path,
                                             std::size_t max_lines = 200);

}  // namespace ryx
