/*
 * Implements the platform functions with POSIX calls, along with the lookup of the home directory.
 * The functions keep no state of their own; what they change belongs to the process, such as its
 * descriptors and its SIGPIPE handling.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "util/env.h"
#include "util/platform.h"

namespace ryx {

bool secure_standard_streams() {
  bool had_stdout = true;
  // open returns the lowest free descriptor, so going upwards a missing one is normally filled by
  // open itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (fd == 1) had_stdout = false;
    const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // When open already landed on fd, closing null_fd would undo the repair.
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  return had_stdout;
}

bool has_stdout() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

bool is_terminal(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) == 1; }

bool colour_terminal(std::FILE* stream) { return is_terminal(stream); }

long read_once(std::FILE* stream, char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(::fileno(stream), buf, size);
    // A signal that arrived before any data is no failure, so the read starts over.
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<int> stop_signals() { return {SIGINT, SIGTERM, SIGHUP}; }

std::string os_name() {
  utsname u{};
  if (::uname(&u) != 0) return "";
  return u.sysname;
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool desktop_platform() {
#ifdef __APPLE__
  return true;
#else
  return false;
#endif
}

std::string host_name() {
  char name[256] = {};
  // Leaving out the last byte keeps it zero, so even a cut-off name ends properly.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::tm local_time(std::time_t when) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  return tm;
}

// HOME wins over the password database; the current folder is the last resort.
std::string home_dir() {
  if (auto home = env_var("HOME")) return *home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return ".";
}

void kill_self() {
  ::kill(::getpid(), SIGKILL);
  std::_Exit(137);  // not reached
}

}  // namespace ryx
