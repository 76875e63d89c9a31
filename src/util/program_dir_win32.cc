/*
 * Finds the executable's folder on Windows through the wide-character call.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "util/program_dir.h"

namespace ryx {

std::filesystem::path program_dir() {
  std::wstring buffer(32768, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // Zero means failure, a full buffer a truncated path.
  if (size == 0 || size >= buffer.size()) return {};
  buffer.resize(size);
  return std::filesystem::path(buffer).parent_path();
}

}  // namespace ryx
