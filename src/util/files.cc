#include "util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ryx {
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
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

}  // namespace

fs::path tmp_replacing_extension(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension(".tmp");
  return tmp;
}

fs::path tmp_appending(const fs::path& target) {
  fs::path tmp = target;
  tmp += ".tmp";
  return tmp;
}

void write_file_atomic(const fs::path& target, std::string_view data, const fs::path& tmp,
                       FileMode mode) {
  const mode_t bits = mode == FileMode::owner_only ? 0600 : 0644;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits);
  if (fd < 0) fail("cannot write", tmp, errno);
  if (mode == FileMode::owner_only) ::fchmod(fd, 0600);  // an older tmp may have other bits
  if (!write_all(fd, data) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail("cannot write", tmp, err);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail("cannot write", tmp, err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail("cannot replace", target, err);
  }
  sync_folder(target.parent_path());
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

void append_file(const fs::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot append to", path, errno);
  const ssize_t n = ::write(fd, data.data(), data.size());
  const int err = errno;
  ::close(fd);
  if (n < 0) fail("cannot append to", path, err);
  if (static_cast<size_t>(n) != data.size()) fail("short write to", path, ENOSPC);
}

void make_private(const fs::path& path) { ::chmod(path.c_str(), 0600); }
void make_private_dir(const fs::path& path) { ::chmod(path.c_str(), 0700); }

std::string_view line_end() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

}  // namespace ryx
