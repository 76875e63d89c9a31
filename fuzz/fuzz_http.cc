// Request heads on arbitrary bytes: parse_head never fails on content, and
// what it returns keeps its promises (lower-case trimmed header names, query
// values as valid UTF-8, a content length that decides the body consistently).
// The head-end search must find the same end whether the bytes come in one
// piece or in two.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/utf.h"
#include "web/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const auto whole = ryx::find_head_end(bytes);
  for (std::size_t split : {size / 2, size / 3}) {
    auto end = ryx::find_head_end(bytes.substr(0, split));
    if (!end) end = ryx::find_head_end(bytes, split);
    if (end != whole) std::abort();
  }

  const auto head = ryx::parse_head(whole ? bytes.substr(0, *whole - 4) : bytes);
  if (!head) return 0;
  for (const auto& [name, value] : head->request.headers) {
    if (ryx::ascii_lower(name) != name || ryx::trim_blanks(name) != name) std::abort();
    if (ryx::trim_blanks(value) != value) std::abort();
  }
  for (const auto& [key, value] : head->request.query) {
    if (!ryx::valid_utf8(key) || !ryx::valid_utf8(value) || value.empty()) std::abort();
  }
  if (head->request.path.find('?') != std::string::npos) std::abort();
  (void)ryx::body_wanted(head->content_length);
  return 0;
}
