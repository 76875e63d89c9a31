#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "util/files.h"

namespace ryx {
namespace {

[[noreturn]] void fail_at(const std::string& what, const fs::path& path, int err) {
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

// Writes everything, retrying short writes and EINTR.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename has happened; a folder we cannot open is not worth failing over
  ::fsync(fd);
  ::close(fd);
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// Links followed in one lookup before it counts as a loop: the system's own limit.
constexpr int MAX_LINKS = 40;

// Adds the names of a "/"-separated path to a stack of names still to look
// up, whose last element is the next one.
void push_names(std::vector<std::string>& pending, std::string_view path) {
  const std::size_t first = pending.size();
  for (;;) {
    const auto slash = path.find('/');
    pending.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
}

// The target of the link `name` in the folder `at`, or nothing when it is no link.
std::optional<std::string> link_target(int at, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(at, name.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // perhaps cut short: try again with more room
  }
}

// The whole content of an open file, when it is a regular file. The room
// asked for is one byte more than the size, so that one short read, which a
// regular file gives only at its end, is the whole of it.
std::optional<std::string> read_regular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
    if (done < out.size()) break;
    out.resize(out.size() * 2);  // it grew since fstat
  }
  out.resize(done);
  return out;
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& tmp,
                       FileMode mode) {
  const mode_t bits = mode == FileMode::owner_only ? 0600 : 0644;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits);
  if (fd < 0) fail_at("cannot write", tmp, errno);
  if (mode == FileMode::owner_only) ::fchmod(fd, 0600);  // an older tmp may have other bits
  if (!write_all(fd, data) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail_at("cannot write", tmp, err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail_at("cannot write", tmp, err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail_at("cannot replace", target, err);
  }
  sync_folder(target.parent_path());
}

void rename_synced(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail_at("cannot replace", to, errno);
  sync_folder(to.parent_path());
}

void write_file_atomic(const fs::path& target, std::string_view data, FileMode mode) {
  write_file_atomic(target, data, tmp_replacing_extension(target), mode);
}

std::optional<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_tail(const fs::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  off_t offset = static_cast<off_t>(size > max_bytes ? size - max_bytes : 0);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // The file may grow while it is read; stay within the tail asked for.
    const std::size_t room = max_bytes - out.size();
    out.append(buf, std::min(static_cast<std::size_t>(n), room));
    offset += n;
    if (out.size() >= max_bytes) break;
  }
  ::close(fd);
  return out;
}

void make_private(const fs::path& path) { ::chmod(path.c_str(), 0600); }
void make_private_dir(const fs::path& path) { ::chmod(path.c_str(), 0700); }

std::string_view line_end() { return "\n"; }

File File::open_append(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail_at("cannot open", path, errno);
  return File(path, fd);
}

std::optional<File> File::open_existing(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return File(path, fd);
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = INVALID;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != INVALID) ::close(fd_of(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = INVALID;
  }
  return *this;
}

File::~File() {
  if (handle_ != INVALID) ::close(fd_of(handle_));
}

void File::fail(const char* what, int err) const { fail_at(what, path_, err); }

std::uint64_t File::size() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) fail("cannot read the size of", errno);
  return static_cast<std::uint64_t>(st.st_size);
}

std::string File::read_at(std::uint64_t offset, std::size_t count) const {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_of(handle_), out.data() + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

void File::write(std::string_view data) {
  ssize_t n = 0;
  do {
    n = ::write(fd_of(handle_), data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) fail("cannot write", errno);
  if (static_cast<std::size_t>(n) != data.size()) fail("cannot write", ENOSPC);
}

bool File::write_at(std::uint64_t offset, std::string_view data) {
  return ::pwrite(fd_of(handle_), data.data(), data.size(), static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(data.size());
}

void File::truncate(std::uint64_t size) {
  if (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) != 0) fail("cannot cut", errno);
}

void File::sync() {
  if (::fsync(fd_of(handle_)) != 0) fail("cannot write", errno);
}

void File::close() {
  const int fd = fd_of(handle_);
  handle_ = INVALID;
  if (::close(fd) != 0) fail("cannot write", errno);
}

File::Lock File::try_lock(std::error_code& why) {
  int rc = 0;
  do {
    rc = ::flock(fd_of(handle_), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return Lock::held;
  if (errno == EWOULDBLOCK) return Lock::busy;
  why = std::error_code(errno, std::generic_category());
  return Lock::unsupported;
}

std::optional<ConfinedFolder> ConfinedFolder::open(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ConfinedFolder(std::move(resolved), fd);
}

ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = NONE;
}

ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept {
  if (this != &other) {
    if (handle_ != NONE) ::close(fd_of(handle_));
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = NONE;
  }
  return *this;
}

ConfinedFolder::~ConfinedFolder() {
  if (handle_ != NONE) ::close(fd_of(handle_));
}

std::optional<ConfinedFolder::Found> ConfinedFolder::read(std::string_view relative) const {
  if (relative.starts_with('/') || relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> pending;
  push_names(pending, relative);
  // The folders entered below this one, innermost last: ".." steps back out of them.
  std::vector<int> entered;
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (const int fd : fds) ::close(fd);
    }
  } close_all{entered};
  int links = 0;

  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (entered.empty()) return std::nullopt;  // above the folder
      ::close(entered.back());
      entered.pop_back();
      continue;
    }
    const int at = entered.empty() ? fd_of(handle_) : entered.back();
    const bool last = pending.empty();
    // No name is opened through a link (the link is read below, so its target
    // is looked up here too), and the file is opened without waiting, as a
    // FIFO would make it wait for a writer.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
    const int fd = ::openat(at, name.c_str(), flags);
    if (fd >= 0) {
      if (!last) {
        entered.push_back(fd);
        continue;
      }
      auto content = read_regular(fd);
      ::close(fd);
      if (!content) return std::nullopt;
      return Found{.content = std::move(*content), .name = name};
    }
    auto target = link_target(at, name);
    if (!target || ++links > MAX_LINKS) return std::nullopt;
    if (target->starts_with('/')) {
      // An absolute target counts only when it names a place inside this folder.
      std::string root = path_.string();
      if (!root.ends_with('/')) root += '/';
      if (!target->starts_with(root)) return std::nullopt;
      for (const int entered_fd : entered) ::close(entered_fd);
      entered.clear();
      push_names(pending, std::string_view(*target).substr(root.size()));
    } else {
      push_names(pending, *target);
    }
  }
  return std::nullopt;  // the path ends at a folder
}

}  // namespace ryx
