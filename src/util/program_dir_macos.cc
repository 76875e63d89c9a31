/*
 * Finds the executable's folder on macOS, with symbolic links resolved.
 */
#include <mach-o/dyld.h>

#include <string>
#include <system_error>

#include "util/program_dir.h"

namespace ryx {

std::filesystem::path program_dir() {
  std::error_code ec;
  uint32_t size = 0;
  // Asks for the buffer size first; the second call fetches the path.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  const auto exe = std::filesystem::canonical(buffer.c_str(), ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace ryx
