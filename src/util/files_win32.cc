/*
 * Does the file work on the Win32 API. Functions that read or replace a whole file open and close
 * their own handle within the call, while File holds one handle, stored as a number, until it is
 * closed, moved from or destroyed. File's reads and writes carry their offset with them in an
 * OVERLAPPED, so they do not rely on the handle's current position. Failures surface as a
 * system_error with the Windows code, or as an empty result where the signature allows one.
 * ConfinedFolder holds no handle, only a resolved path that each read is checked against.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "util/files.h"

namespace ryx {
namespace {

// Codes from GetLastError belong to system_category here; generic_category would read them as
// errno values and give the wrong text.
[[noreturn]] void fail_at(const std::string& what, const fs::path& path, DWORD err) {
  throw std::system_error(static_cast<int>(err), std::system_category(), what + " " + path.string());
}

// INVALID_HANDLE_VALUE is -1 as a pointer, so it converts to the same number as File::INVALID.
HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t number_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Other processes (the terminal's expert above all) may read, write, rename
// and delete the files the reader keeps open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Splits a 64-bit offset into the two 32-bit halves the API wants: 0x100000005 becomes Offset 5
// and OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// WriteFile takes at most 4 GiB minus one at a time; every write here is far smaller.
bool write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& tmp,
                       FileMode /*mode*/) {
  // A file in the user's own profile is readable by that user alone by
  // default, so owner_only needs nothing more here.
  const HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The share mode of 0 above keeps every other open out while the temporary file is half written;
  // CREATE_ALWAYS empties one left from an earlier run.
  if (h == INVALID_HANDLE_VALUE) fail_at("cannot write", tmp, GetLastError());
  // The flush must come before the rename, or a power loss could leave the new name on content
  // that never reached the device.
  if (!write_all(h, data) || !FlushFileBuffers(h)) {
    // The code is saved first because the cleanup calls may overwrite it. The handle is closed
    // before the delete, which would fail on a file opened without delete sharing.
    const DWORD err = GetLastError();
    CloseHandle(h);
    DeleteFileW(tmp.c_str());
    fail_at("cannot write", tmp, err);
  }
  if (!CloseHandle(h)) {
    const DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    fail_at("cannot write", tmp, err);
  }
  // Write-through: the rename is on the device when the call returns.
  if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = GetLastError();
    DeleteFileW(tmp.c_str());
    fail_at("cannot replace", target, err);
  }
}

// On failure `from` stays where it is, unlike the temporary file in write_file_atomic.
void rename_synced(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    fail_at("cannot replace", to, GetLastError());
}

void write_file_atomic(const fs::path& target, std::string_view data, FileMode mode) {
  write_file_atomic(target, data, tmp_replacing_extension(target), mode);
}

std::optional<std::string> read_file(const fs::path& path) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      CloseHandle(h);
      return std::nullopt;
    }
    // Without an OVERLAPPED, the end of the file is a successful read of no bytes.
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

std::optional<std::string> read_tail(const fs::path& path, std::size_t max_bytes) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  // Pipes and consoles have no size to count back from, so only disk files go on.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return std::nullopt;
  }
  const auto total = static_cast<std::uint64_t>(size.QuadPart);
  // With 100000 bytes and max_bytes 70000 reading starts at 30000: the first pass gives 65536
  // bytes, the second the remaining 4464. A max_bytes of 0 skips the loop and gives an empty
  // string.
  std::uint64_t offset = total > max_bytes ? total - max_bytes : 0;
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    OVERLAPPED ov = at(offset);
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, &ov)) {
      // A read that starts at or past the end with an explicit offset fails with this code instead
      // of returning no bytes, so it ends the loop normally.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      CloseHandle(h);
      return std::nullopt;
    }
    if (n == 0) break;
    // The file may grow while it is read; stay within the tail asked for.
    const std::size_t room = max_bytes - out.size();
    out.append(buf, std::min(static_cast<std::size_t>(n), room));
    offset += n;
  }
  CloseHandle(h);
  return out;
}

// Windows files carry no permission bits; a file in the user's profile is
// the user's own already.
void make_private(const fs::path& /*path*/) {}
void make_private_dir(const fs::path& /*path*/) {}

std::string_view line_end() { return "\r\n"; }

File File::open_append(const fs::path& path) {
  // OPEN_ALWAYS keeps existing content. Nothing in the handle makes it append; write() does that
  // through its offset. Read access is there for read_at.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_at("cannot open", path, GetLastError());
  return File(path, number_of(h));
}

std::optional<File> File::open_existing(const fs::path& path) {
  const HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(path, number_of(h));
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  // Leaves the source without a handle, so its destructor does not close the one taken over.
  other.handle_ = INVALID;
}

File& File::operator=(File&& other) noexcept {
  // Without this check a self-move would close the handle and then leave the object marked closed.
  if (this != &other) {
    if (handle_ != INVALID) CloseHandle(handle_of(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = INVALID;
  }
  return *this;
}

File::~File() {
  if (handle_ != INVALID) CloseHandle(handle_of(handle_));
}

void File::fail(const char* what, int err) const { fail_at(what, path_, static_cast<DWORD>(err)); }

std::uint64_t File::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(handle_), &size)) fail("cannot read the size of", static_cast<int>(GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::string File::read_at(std::uint64_t offset, std::size_t count) const {
  std::string out(count, '\0');
  std::size_t done = 0;
  // Asks again for the part still lacking after a short read; the string is cut to what arrived
  // when the file ends first.
  while (done < count) {
    OVERLAPPED ov = at(offset + done);
    DWORD n = 0;
    if (!ReadFile(handle_of(handle_), out.data() + done, static_cast<DWORD>(count - done), &n, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      fail("cannot read", static_cast<int>(GetLastError()));
    }
    if (n == 0) break;
    done += n;
  }
  out.resize(done);
  return out;
}

void File::write(std::string_view data) {
  // An offset of all ones writes at the end of the file in one step, as
  // appending does elsewhere.
  OVERLAPPED ov{};
  ov.Offset = 0xFFFFFFFFu;
  ov.OffsetHigh = 0xFFFFFFFFu;
  DWORD written = 0;
  if (!WriteFile(handle_of(handle_), data.data(), static_cast<DWORD>(data.size()), &written, &ov))
    fail("cannot write", static_cast<int>(GetLastError()));
  // The call can succeed with fewer bytes written; that is reported as a full disk, and the part
  // already written stays in the file.
  if (written != data.size()) fail("cannot write", ERROR_DISK_FULL);
}

// Unlike write(), reports both an error and a short write as false and throws nothing.
bool File::write_at(std::uint64_t offset, std::string_view data) {
  OVERLAPPED ov = at(offset);
  DWORD written = 0;
  return WriteFile(handle_of(handle_), data.data(), static_cast<DWORD>(data.size()), &written, &ov) &&
         written == data.size();
}

void File::truncate(std::uint64_t size) {
  // Sets the end directly by size, with no need to move the file position there first.
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &info, sizeof info))
    fail("cannot cut", static_cast<int>(GetLastError()));
}

void File::sync() {
  if (!FlushFileBuffers(handle_of(handle_))) fail("cannot write", static_cast<int>(GetLastError()));
}

void File::close() {
  const HANDLE h = handle_of(handle_);
  // Cleared before the call, so that the destructor does not close the handle a second time when
  // fail() throws.
  handle_ = INVALID;
  if (!CloseHandle(h)) fail("cannot write", static_cast<int>(GetLastError()));
}

File::Lock File::try_lock(std::error_code& why) {
  OVERLAPPED ov{};
  // Locks one byte at offset 0, which works on an empty file too, as a range may lie past the end.
  // Without the fail-immediately flag the call would wait for the other holder.
  if (LockFileEx(handle_of(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
    return Lock::held;
  const DWORD err = GetLastError();
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_SHARING_VIOLATION) return Lock::busy;
  why = std::error_code(static_cast<int>(err), std::system_category());
  return Lock::unsupported;
}

// Windows offers no lookup relative to an open folder that refuses to
// leave it, so each path is resolved whole and then checked to lie below.
std::optional<ConfinedFolder> ConfinedFolder::open(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  // The second test reuses ec, so a folder that cannot be examined is refused like one that is no
  // folder.
  if (ec || !fs::is_directory(resolved, ec)) return std::nullopt;
  return ConfinedFolder(std::move(resolved), NONE);
}

// handle_ is NONE in every object open() makes here, so there is nothing to close or hand over and
// the defaults suffice.
ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept = default;
ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept = default;
ConfinedFolder::~ConfinedFolder() = default;

std::optional<ConfinedFolder::Found> ConfinedFolder::read(std::string_view relative) const {
  // A NUL inside the name would end the path early in the system calls, which would then look up a
  // different file.
  if (relative.starts_with('/') || relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  // Resolves links and ".." before the check, so the comparison sees the real place. A name with
  // its own drive replaces path_ in the join and is left to the walk below.
  const fs::path file = fs::canonical(path_ / fs::path(relative), ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // At any depth below the folder, never the folder itself.
  auto f = file.begin();
  // Compares whole names, not characters: with the folder C:\a\b, the file C:\a\bc\x fails at
  // "bc", though its text begins with the folder's.
  for (auto d = path_.begin(); d != path_.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return std::nullopt;
  }
  if (f == file.end()) return std::nullopt;
  auto content = read_file(file);
  if (!content) return std::nullopt;
  return Found{.content = std::move(*content), .name = file.filename().string()};
}

}  // namespace ryx
