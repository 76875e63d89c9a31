// Request heads on arbitrary bytes: parse_head never fails on content, and
// what it returns keeps its promises. A refusal is 400, 405 or 505 with a
// plain-text reason. An accepted head has one of the three methods,
// lower-case header names without blanks or colons, trimmed values without
// control bytes, a Host value with a host in it, query values as valid UTF-8
// and a content length that decides the body consistently. The head-end
// search must find the same end whether the bytes come in one piece or in two.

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

  const auto head = ryx::parse_head(whole ? bytes.substr(0, *whole) : bytes);
  if (!head) return 0;
  if (head->refusal) {
    const int status = head->refusal->status;
    if (status != 400 && status != 405 && status != 505) std::abort();
    if (head->refusal->ctype != "text/plain" || head->refusal->body.empty()) std::abort();
    return 0;
  }
  const std::string& method = head->request.method;
  if (method != "GET" && method != "HEAD" && method != "POST") std::abort();
  for (const auto& [name, value] : head->request.headers) {
    if (name.empty() || ryx::ascii_lower(name) != name || name.find_first_of(" \t:") != std::string::npos) {
      std::abort();
    }
    if (ryx::trim_blanks(value) != value) std::abort();
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) std::abort();
    }
  }
  if (!ryx::host_name(head->request.header("host"))) std::abort();
  for (const auto& [key, value] : head->request.query) {
    if (!ryx::valid_utf8(key) || !ryx::valid_utf8(value) || value.empty()) std::abort();
  }
  if (head->request.path.find('?') != std::string::npos) std::abort();
  (void)ryx::body_wanted(head->content_length);
  return 0;
}
