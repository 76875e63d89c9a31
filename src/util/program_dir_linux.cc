/*
 * Finds the executable's folder on Linux by reading the kernel's /proc/self/exe link.
 */
#include <system_error>

#include "util/program_dir.h"

namespace ryx {

std::filesystem::path program_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace ryx
