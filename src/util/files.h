#pragma once
// File helpers shared by every subsystem, the one place that speaks to the
// operating system's file interface (files_posix.cc, files_win32.cc).
//
// Files that a reader may look at while they change are replaced atomically:
// the new content goes to a temporary file in the same folder, is flushed to
// the storage device, and is then renamed over the target, so a reader (or a
// power loss) sees either the old or the new file, never a part.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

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
// owner_only the temporary file is created readable by its owner alone, so
// the content is never readable by others, not even for a moment.
void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& tmp,
                       FileMode mode = FileMode::normal);
// Same, with the temporary name of tmp_replacing_extension.
void write_file_atomic(const fs::path& target, std::string_view data,
                       FileMode mode = FileMode::normal);
// Renames from over to and forces the folder's new entry to the storage device.
void rename_synced(const fs::path& from, const fs::path& to);

// The whole file, or nothing when it is missing or unreadable.
[[nodiscard]] std::optional<std::string> read_file(const fs::path& path);

// The last max_bytes bytes of a regular file (all of it when smaller), or
// nothing when it cannot be opened. A file that grows while it is read still
// gives at most max_bytes.
[[nodiscard]] std::optional<std::string> read_tail(const fs::path& path, std::size_t max_bytes);

// Appends data with one write on a file opened for appending, so concurrent
// readers never see two appended pieces mixed. Throws on failure.
void append_file(const fs::path& path, std::string_view data);

// Restricts a file to its owner (0600) or a folder to its owner (0700).
// Failures are ignored: some file systems have no permission bits.
void make_private(const fs::path& path);
void make_private_dir(const fs::path& path);

// The text line end of this platform: CR LF on Windows, LF elsewhere.
[[nodiscard]] std::string_view line_end();

// An open file, closed with its owner. Every failure throws
// std::system_error naming the path.
class File {
 public:
  // For appending: created when missing, every write goes to the end in one
  // step (also when another process appends too), and the file can be read
  // back and cut short.
  [[nodiscard]] static File open_append(const fs::path& path);
  // An existing file for writing in place; nothing when it cannot be opened.
  [[nodiscard]] static std::optional<File> open_existing(const fs::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes, ignoring errors

  [[nodiscard]] std::uint64_t size() const;
  // Up to count bytes from offset; fewer only at the end of the file.
  [[nodiscard]] std::string read_at(std::uint64_t offset, std::size_t count) const;
  // One write of the whole of data (at the end for an appending file); a
  // short write counts as a failure (a full disk).
  void write(std::string_view data);
  // Writes data at offset in a file from open_existing; false when not all of it was written.
  [[nodiscard]] bool write_at(std::uint64_t offset, std::string_view data);
  // Cuts the file to size bytes.
  void truncate(std::uint64_t size);
  // Forces what was written to the storage device.
  void sync();
  // Closes and reports a failure the system gives only at closing.
  void close();

  // Tries to take the operating system's exclusive lock on the file without
  // waiting; the lock goes with the file's closing, however the process ends.
  enum class Lock { held, busy, unsupported };
  [[nodiscard]] Lock try_lock(std::error_code& why);

  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  File(fs::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  [[noreturn]] void fail(const char* what, int err) const;

  fs::path path_;
  // A descriptor, or the system's handle, as a number; INVALID when closed.
  static constexpr std::intptr_t INVALID = -1;
  std::intptr_t handle_ = INVALID;
};

// A folder opened once, whose files are then read by paths relative to it
// that can never lead out of it: only the folder's own path is resolved as
// the system resolves paths, and every name below it is looked up in the
// folder it belongs to, so no other path of the system is ever consulted.
// "." and ".." are followed as long as they stay inside, and so are links
// whose targets stay inside; a link out of the folder, a ".." above it or an
// absolute path is refused.
class ConfinedFolder {
 public:
  // Nothing when the folder cannot be opened.
  [[nodiscard]] static std::optional<ConfinedFolder> open(const fs::path& folder);

  struct Found {
    std::string content;
    std::string name;  // the file's own name, after any link to it
  };
  // The whole regular file at relative ("/" between the names), or nothing
  // when it is missing, unreadable, not a regular file (the folder itself
  // included) or outside the folder.
  [[nodiscard]] std::optional<Found> read(std::string_view relative) const;

  // The folder as opened: absolute, with its links resolved.
  [[nodiscard]] const fs::path& path() const { return path_; }

  ConfinedFolder(ConfinedFolder&& other) noexcept;
  ConfinedFolder& operator=(ConfinedFolder&& other) noexcept;
  ConfinedFolder(const ConfinedFolder&) = delete;
  ConfinedFolder& operator=(const ConfinedFolder&) = delete;
  ~ConfinedFolder();

 private:
  ConfinedFolder(fs::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

  fs::path path_;
  // The open folder where the system has descriptors for folders; unused elsewhere.
  static constexpr std::intptr_t NONE = -1;
  std::intptr_t handle_ = NONE;
};

// Another process holds a folder's lock; the text names the folder.
class FolderBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An exclusive lock that keeps a second process out of a folder it must not
// share (a reader folder, a bridge folder with its journal). The lock is the
// operating system's on a small file in the folder, so it goes with the
// process however that ends; the file itself stays and is harmless.
class FolderLock {
 public:
  // Creates folder/name when missing and locks it without waiting. Throws
  // FolderBusy when another process holds it, std::system_error when the file
  // cannot be created. A file system that has no locks at all gives an
  // unheld lock (held() is false) rather than a refusal.
  FolderLock(const fs::path& folder, std::string_view name);

  [[nodiscard]] bool held() const { return held_; }
  [[nodiscard]] const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
  File file_;
  bool held_ = false;
};

}  // namespace ryx
