#include "recognise/unicode.h"

#include <unicode/unorm2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>

#include "util/utf.h"

namespace ryx::uni {
namespace {

constexpr char32_t kMax = 0x10FFFF;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

Category from_icu(int8_t type) {
  switch (type) {
    case U_UPPERCASE_LETTER: return Category::Lu;
    case U_LOWERCASE_LETTER: return Category::Ll;
    case U_TITLECASE_LETTER: return Category::Lt;
    case U_MODIFIER_LETTER: return Category::Lm;
    case U_OTHER_LETTER: return Category::Lo;
    case U_NON_SPACING_MARK: return Category::Mn;
    case U_COMBINING_SPACING_MARK: return Category::Mc;
    case U_ENCLOSING_MARK: return Category::Me;
    case U_DECIMAL_DIGIT_NUMBER: return Category::Nd;
    case U_LETTER_NUMBER: return Category::Nl;
    case U_OTHER_NUMBER: return Category::No;
    case U_CONNECTOR_PUNCTUATION: return Category::Pc;
    case U_DASH_PUNCTUATION: return Category::Pd;
    case U_START_PUNCTUATION: return Category::Ps;
    case U_END_PUNCTUATION: return Category::Pe;
    case U_INITIAL_PUNCTUATION: return Category::Pi;
    case U_FINAL_PUNCTUATION: return Category::Pf;
    case U_OTHER_PUNCTUATION: return Category::Po;
    case U_MATH_SYMBOL: return Category::Sm;
    case U_CURRENCY_SYMBOL: return Category::Sc;
    case U_MODIFIER_SYMBOL: return Category::Sk;
    case U_OTHER_SYMBOL: return Category::So;
    case U_SPACE_SEPARATOR: return Category::Zs;
    case U_LINE_SEPARATOR: return Category::Zl;
    case U_PARAGRAPH_SEPARATOR: return Category::Zp;
    case U_CONTROL_CHAR: return Category::Cc;
    case U_FORMAT_CHAR: return Category::Cf;
    case U_SURROGATE: return Category::Cs;
    case U_PRIVATE_USE_CHAR: return Category::Co;
    default: return Category::Cn;
  }
}

// Categories of the ASCII characters, looked up once: most message text is
// ASCII and this keeps ICU out of the common path.
const std::array<Category, 128>& ascii_categories() {
  static const std::array<Category, 128> table = [] {
    std::array<Category, 128> t{};
    for (char32_t c = 0; c < 128; ++c) t[c] = from_icu(static_cast<int8_t>(u_charType(static_cast<UChar32>(c))));
    return t;
  }();
  return table;
}

// Full upper-case mapping of one character, appended to out. The
// language-neutral mapping has no context-dependent upper-case rules, so
// mapping character by character gives the same text as mapping a string.
void append_upper(char32_t c, std::u32string& out) {
  if (c < 128) {
    out += (c >= U'a' && c <= U'z') ? c - 32 : c;
    return;
  }
  if (c > kMax || is_surrogate(c) || !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_UPPERCASED)) {
    out += c;
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dest[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToUpper(dest, 16, src, src_len, "", &status);
  if (U_FAILURE(status) || len > 16) {
    out += c;
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dest, i, len, cp);
    out += static_cast<char32_t>(cp);
  }
}

}  // namespace

Category category(char32_t c) {
  if (c < 128) return ascii_categories()[c];
  if (c > kMax) return Category::Cn;
  return from_icu(static_cast<int8_t>(u_charType(static_cast<UChar32>(c))));
}

bool is_mark(char32_t c) {
  if (c < 128) return false;
  const Category k = category(c);
  return k == Category::Mn || k == Category::Mc || k == Category::Me;
}

namespace detail {

bool is_letter_slow(char32_t c) {
  const Category k = category(c);
  return k == Category::Lu || k == Category::Ll || k == Category::Lt || k == Category::Lm ||
         k == Category::Lo;
}

bool is_digit_slow(char32_t c) { return category(c) == Category::Nd; }

int digit_value_slow(char32_t c) {
  if (category(c) != Category::Nd) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

bool is_space_slow(char32_t c) {
  return c == 0x85 || c == 0x2028 || c == 0x2029 || category(c) == Category::Zs;
}

bool is_word_char_slow(char32_t c) {
  switch (category(c)) {
    case Category::Lu: case Category::Ll: case Category::Lt: case Category::Lm: case Category::Lo:
    case Category::Nd: case Category::Nl: case Category::No:
      return true;
    default:
      return false;
  }
}

char32_t upper_char_slow(char32_t c) {
  std::u32string mapped;
  append_upper(c, mapped);
  return mapped.size() == 1 ? mapped[0] : c;
}

}  // namespace detail

// The quick check: every character says yes to NFKC, and the combining
// marks stand in canonical order. Nothing below U+00A0 has a compatibility
// mapping or takes part in a composition with a preceding character, and
// all of it has combining class 0.
namespace {

// What the quick check needs of one character, kept for the last few
// characters seen: a post repeats its emoji and letters, and two property
// lookups in ICU cost several times the look into this table.
struct QuickCheckEntry {
  char32_t c = 0;  // 0 is below U+00A0, so no entry holds it until filled
  std::uint8_t combining_class = 0;
  bool yes = false;
};

const QuickCheckEntry& quick_check_of(char32_t c) {
  thread_local std::array<QuickCheckEntry, 256> seen{};
  QuickCheckEntry& entry = seen[c & 0xFF];
  if (entry.c != c) {
    const auto cp = static_cast<UChar32>(c);
    entry.c = c;
    entry.combining_class = u_getCombiningClass(cp);
    entry.yes = u_getIntPropertyValue(cp, UCHAR_NFKC_QUICK_CHECK) == UNORM_YES;
  }
  return entry;
}

}  // namespace

bool is_nfkc(std::u32string_view text) {
  std::uint8_t last_class = 0;
  for (char32_t c : text) {
    if (c < 0xA0) {
      last_class = 0;
      continue;
    }
    if (c > kMax || is_surrogate(c)) return false;
    const QuickCheckEntry& check = quick_check_of(c);
    if (check.combining_class != 0 && last_class > check.combining_class) return false;
    if (!check.yes) return false;
    last_class = check.combining_class;
  }
  return true;
}

std::u32string nfkc(std::u32string_view text) {
  if (is_nfkc(text)) return std::u32string(text);

  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return std::u32string(text);
  // Surrogates and values above U+10FFFF cannot be represented in UTF-16;
  // they become U+FFFD, which, like them, the symbol cleaning turns into a space.
  // The buffers are sized first and filled by index: this runs for most
  // messages, and appending unit by unit costs more than ICU's own pass.
  std::u16string source(2 * text.size(), u'\0');
  std::size_t n = 0;
  for (char32_t c : text) {
    if (c > kMax || is_surrogate(c)) c = 0xFFFD;
    if (c < 0x10000) {
      source[n++] = static_cast<char16_t>(c);
    } else {
      source[n++] = static_cast<char16_t>(U16_LEAD(c));
      source[n++] = static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  const auto* src = reinterpret_cast<const UChar*>(source.data());
  const auto src_len = static_cast<int32_t>(n);
  std::u16string result(n + n / 2 + 16, u'\0');
  int32_t len = unorm2_normalize(nfkc, src, src_len, reinterpret_cast<UChar*>(result.data()),
                                 static_cast<int32_t>(result.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    result.assign(static_cast<size_t>(len), u'\0');
    len = unorm2_normalize(nfkc, src, src_len, reinterpret_cast<UChar*>(result.data()), len, &status);
  }
  if (U_FAILURE(status)) return std::u32string(text);
  std::u32string out(static_cast<size_t>(len), U'\0');
  std::size_t m = 0;
  const auto* r = reinterpret_cast<const UChar*>(result.data());
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(r, i, len, cp);
    out[m++] = static_cast<char32_t>(cp);
  }
  out.resize(m);
  return out;
}

std::u32string to_upper(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) append_upper(c, out);
  return out;
}

std::string to_upper(std::string_view utf8) { return u32_to_utf8(to_upper(utf8_to_u32(utf8))); }

bool upper_each(std::u32string& text) {
  char32_t seen = 0;
  for (char32_t& c : text) {
    seen |= c;
    c = upper_char(c);
  }
  return seen < 128;
}

std::u32string upper_in_place(std::u32string_view text) {
  std::u32string out(text);
  upper_each(out);
  return out;
}

std::u32string_view trim(std::u32string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool is_blank(std::u32string_view text) { return trim(text).empty(); }

bool is_blank(std::string_view utf8) { return is_blank(utf8_to_u32(utf8)); }

}  // namespace ryx::uni
