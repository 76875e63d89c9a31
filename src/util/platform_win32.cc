#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>

#include <csignal>
#include <cstdlib>

#include "util/env.h"
#include "util/platform.h"

namespace ryx {
namespace {

// The C runtime gives -1 for a descriptor that is not open and -2 for one
// that has no stream behind it, as in a program started without a console.
bool descriptor_open(int fd) {
  const intptr_t os = _get_osfhandle(fd);
  return os != -1 && os != -2;
}

}  // namespace

bool secure_standard_streams() {
  // A windowed program starts with no console: its standard handles are
  // missing, and the C runtime's descriptors 0 to 2 are not open.
  bool had_stdout = true;
  const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    const HANDLE h = GetStdHandle(ids[fd]);
    if (h != nullptr && h != INVALID_HANDLE_VALUE && descriptor_open(fd)) continue;
    if (fd == 1) had_stdout = false;
    std::FILE* reopened = nullptr;
    freopen_s(&reopened, "NUL", fd == 0 ? "r" : "w", fd == 0 ? stdin : fd == 1 ? stdout : stderr);
  }
  return had_stdout;
}

bool has_stdout() { return descriptor_open(_fileno(stdout)); }

bool is_terminal(std::FILE* stream) { return stream != nullptr && _isatty(_fileno(stream)) != 0; }

bool colour_terminal(std::FILE* stream) {
  if (!is_terminal(stream)) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

long read_once(std::FILE* stream, char* buf, std::size_t size) {
  const unsigned int chunk = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<unsigned int>(size);
  return _read(_fileno(stream), buf, chunk);
}

// Windows has no SIGPIPE: a write to a closed pipe fails with an error.
void ignore_broken_pipe() {}

// Ctrl+Break arrives as SIGBREAK; a closed console window as a close event
// that the C runtime does not turn into a signal.
std::vector<int> stop_signals() { return {SIGINT, SIGTERM, SIGBREAK}; }

std::string os_name() { return "Windows"; }

// The Windows heap gives back what it can by itself.
void release_free_memory() {}

bool desktop_platform() { return true; }

std::string host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), bytes, nullptr, nullptr);
  return out;
}

std::tm local_time(std::time_t when) {
  std::tm tm{};
  localtime_s(&tm, &when);
  return tm;
}

std::string home_dir() {
  if (auto home = env_var("HOME")) return *home;
  if (auto profile = env_var("USERPROFILE")) return *profile;
  return ".";
}

void kill_self() {
  TerminateProcess(GetCurrentProcess(), 137);
  std::_Exit(137);  // not reached
}

}  // namespace ryx
