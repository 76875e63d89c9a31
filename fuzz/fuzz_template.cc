// Template loading on arbitrary text: from_json either rejects the text with
// TemplateError or gives a template whose own JSON form loads back equal
// (except that a role left with no words is dropped: an empty list in the
// file means no role).

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "recognise/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ryx::Template t;
  try {
    t = ryx::Template::from_json(text);
  } catch (const ryx::TemplateError&) {
    return 0;
  }
  ryx::Template expected = t;
  std::erase_if(expected.labels, [](const auto& role) { return role.second.empty(); });
  if (ryx::Template::from_json(t.to_json()) != expected) std::abort();
  (void)t.strip_text(text);
  (void)ryx::words_regex(t.cut_after);
  return 0;
}
