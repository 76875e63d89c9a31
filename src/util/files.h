#pragma once
// File helpers shared by every subsystem. Files that a reader may look at
// while they change are replaced atomically: the new content goes to a
// temporary file in the same folder, is flushed to the storage device, and is
// then renamed over the target, so a reader (or a power loss) sees either the
// old or the new file, never a part.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ryx {

namespace fs = std::filesystem;

// "settings.json" -> "settings.tmp": the last extension replaced by ".tmp".
[[nodiscard]] fs::path tmp_replacing_extension(const fs::path& target);
// "reader.ryx" -> "reader.ryx.tmp": ".tmp" appended to the whole name.
[[nodiscard]] fs::path tmp_appending(const fs::path& target);

enum class FileMode { normal, owner_only };

// Writes data to tmp, fsyncs it, renames it over target and fsyncs the
// folder. Throws std::system_error with the path on failure; a failed write
// removes the temporary file and leaves the target as it was. With
// owner_only the temporary file is created with mode 0600, so the content is
// never readable by others, not even for a moment.
void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& tmp,
                       FileMode mode = FileMode::normal);
// Same, with the temporary name of tmp_replacing_extension.
void write_file_atomic(const fs::path& target, std::string_view data,
                       FileMode mode = FileMode::normal);

// The whole file, or nothing when it is missing or unreadable.
[[nodiscard]] std::optional<std::string> read_file(const fs::path& path);

// Appends data with one write(2) on a descriptor opened with O_APPEND, so
// concurrent readers never see two appended pieces mixed. Throws on failure.
void append_file(const fs::path& path, std::string_view data);

// Restricts a file to its owner (0600) or a folder to its owner (0700).
// Failures are ignored: some file systems have no permission bits.
void make_private(const fs::path& path);
void make_private_dir(const fs::path& path);

// The text line end of this platform: CR LF on Windows, LF elsewhere.
[[nodiscard]] std::string_view line_end();

}  // namespace ryx
