/*
 * Finds the executable's folder through a different system call on each platform and returns an
 * empty path on failure.
 */
#include "util/program_dir.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <string>
#include <system_error>

namespace ryx {

std::filesystem::path program_dir() {
  std::error_code ec;
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A result that fills the buffer means the path was cut off.
  if (size == 0 || size >= buffer.size()) return {};
  buffer.resize(size);
  return std::filesystem::path(buffer).parent_path();
#elif defined(__APPLE__)
  uint32_t size = 0;
  // This first call only stores the needed size, terminating zero included.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  // c_str() stops at the first zero, which drops the buffer's padding.
  const auto exe = std::filesystem::canonical(buffer.c_str(), ec);
  return ec ? std::filesystem::path() : exe.parent_path();
#else
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
#endif
}

}  // namespace ryx
