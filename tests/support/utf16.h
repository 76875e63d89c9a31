#pragma once
// Status files as an expert writes them on Windows.

#include <string>
#include <string_view>

namespace ryx::test {

// ASCII text as UTF-16 little-endian with its byte-order mark.
inline std::string utf16le_with_mark(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace ryx::test
