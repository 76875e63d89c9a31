#include "util/utf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ryx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The end of the run of ASCII bytes that starts at `from`. Most text is
// ASCII, so the run is read eight bytes at a time while their high bits are
// all clear.
std::size_t ascii_end(std::string_view text, std::size_t from) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & HIGH_BITS) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Reads one code point at text[i]; advances i. Returns kReplacement for an
// invalid sequence and consumes exactly one byte in that case.
char32_t next_code_point(std::string_view text, size_t& i, bool& ok) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  ok = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ok = false;
    ++i;
    return kReplacement;
  }
  if (i + len > text.size()) {
    ok = false;
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ok = false;
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ok = false;
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

char32_t encodable(char32_t cp) { return cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : cp; }

size_t utf8_length(char32_t cp) {
  cp = encodable(cp);
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Writes the encoding of cp at out; returns the position after it.
char* put_utf8(char* out, char32_t cp) {
  cp = encodable(cp);
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

// Both conversions write into a buffer sized up front: they run over every
// message, and a long one is tens of thousands of characters.
std::u32string utf8_to_u32(std::string_view text) {
  std::u32string out(text.size(), U'\0');
  size_t n = 0;
  bool ok = true;
  for (size_t i = 0; i < text.size();) {
    const size_t run = ascii_end(text, i);
    for (; i < run; ++i) out[n++] = static_cast<unsigned char>(text[i]);
    if (i < text.size()) out[n++] = next_code_point(text, i, ok);
  }
  out.resize(n);
  return out;
}

std::string u32_to_utf8(std::u32string_view text) {
  // An all-ASCII text is one byte per code point and needs no second pass.
  size_t ascii = 0;
  while (ascii < text.size() && text[ascii] < 0x80) ++ascii;
  size_t length = ascii;
  for (char32_t cp : text.substr(ascii)) length += utf8_length(cp);
  std::string out(length, '\0');
  char* at = out.data();
  for (size_t i = 0; i < ascii; ++i) *at++ = static_cast<char>(text[i]);
  for (char32_t cp : text.substr(ascii)) at = put_utf8(at, cp);
  return out;
}

bool is_ascii(std::string_view text) { return ascii_end(text, 0) == text.size(); }

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

bool valid_utf8(std::string_view text) {
  bool ok = true;
  for (size_t i = ascii_end(text, 0); i < text.size(); i = ascii_end(text, i)) {
    next_code_point(text, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  if (valid_utf8(text)) return std::string(text);
  return u32_to_utf8(utf8_to_u32(text));
}

std::string first_code_points(std::string_view text, std::size_t limit) {
  // A sequence is read from its own bytes only, so the kept part decodes
  // alone exactly as it does within the whole text.
  bool all_valid = true;
  bool ok = true;
  size_t end = 0;
  for (std::size_t n = 0; n < limit && end < text.size(); ++n) {
    // A run of ASCII bytes is as many code points: taken whole, up to the limit.
    const size_t run = std::min(ascii_end(text, end) - end, limit - n);
    if (run > 0) {
      end += run;
      n += run - 1;
      continue;
    }
    next_code_point(text, end, ok);
    all_valid = all_valid && ok;
  }
  const std::string_view kept = text.substr(0, end);
  return all_valid ? std::string(kept) : u32_to_utf8(utf8_to_u32(kept));
}

}  // namespace ryx
