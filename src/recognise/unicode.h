#pragma once
// The Unicode character data the recogniser relies on: the compatibility
// normal form, general categories, full case mapping and decimal-digit
// values (Unicode 15.0 through ICU). Every function works on code points
// and accepts any value, including surrogates and values above U+10FFFF,
// which count as unassigned (Cn) or surrogate (Cs) and map to themselves.

#include <string>
#include <string_view>

namespace ryx::uni {

enum class Category : unsigned char {
  Lu, Ll, Lt, Lm, Lo,   // letters
  Mn, Mc, Me,           // marks
  Nd, Nl, No,           // numbers
  Pc, Pd, Ps, Pe, Pi, Pf, Po,  // punctuation
  Sm, Sc, Sk, So,       // symbols
  Zs, Zl, Zp,           // separators
  Cc, Cf, Cs, Co, Cn,   // other
};

[[nodiscard]] Category category(char32_t c);

// The character tests are called for every character of a message, several
// times over: ASCII is answered inline, the rest through the tables.
namespace detail {
[[nodiscard]] bool is_letter_slow(char32_t c);
[[nodiscard]] bool is_digit_slow(char32_t c);
[[nodiscard]] int digit_value_slow(char32_t c);
[[nodiscard]] bool is_space_slow(char32_t c);
[[nodiscard]] bool is_word_char_slow(char32_t c);
[[nodiscard]] char32_t upper_char_slow(char32_t c);
}  // namespace detail

// Any letter (Lu, Ll, Lt, Lm, Lo).
[[nodiscard]] inline bool is_letter(char32_t c) {
  if (c < 128) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  return detail::is_letter_slow(c);
}
// A decimal digit of any script (Nd).
[[nodiscard]] inline bool is_digit(char32_t c) {
  if (c < 128) return c >= U'0' && c <= U'9';
  return detail::is_digit_slow(c);
}
// The decimal value of an Nd digit, -1 for every other character.
[[nodiscard]] inline int digit_value(char32_t c) {
  if (c < 128) return (c >= U'0' && c <= U'9') ? static_cast<int>(c - U'0') : -1;
  return detail::digit_value_slow(c);
}
// White space: category Zs and U+0009..U+000D, U+001C..U+001F, U+0085,
// U+2028, U+2029.
[[nodiscard]] inline bool is_space(char32_t c) {
  if (c < 128) return c == U' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  return detail::is_space_slow(c);
}
// A combining mark (Mn, Mc, Me): Devanagari vowel signs, Arabic vowel marks.
[[nodiscard]] bool is_mark(char32_t c);
// Word characters: letters and numbers of any script (L, Nd, Nl, No) and "_".
[[nodiscard]] inline bool is_word_char(char32_t c) {
  if (c < 128) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_';
  }
  return detail::is_word_char_slow(c);
}

// Normalisation form NFKC.
[[nodiscard]] std::u32string nfkc(std::u32string_view text);
// True when the text is certainly in NFKC, so that nfkc() would return it
// unchanged: the normalisation quick check answers yes. Most posts pass
// (emoji and most letters are NFKC), and the test costs a fraction of a
// pass through ICU. False for surrogates and values above U+10FFFF.
[[nodiscard]] bool is_nfkc(std::u32string_view text);

// Full upper-case mapping (language-neutral): one character may become
// several, so the result may be longer than the text ("ß" gives "SS").
[[nodiscard]] std::u32string to_upper(std::u32string_view text);
[[nodiscard]] std::string to_upper(std::string_view utf8);

// The upper-case form of c when its full mapping is one character, else c.
[[nodiscard]] inline char32_t upper_char(char32_t c) {
  if (c < 128) return (c >= U'a' && c <= U'z') ? c - 32 : c;
  return detail::upper_char_slow(c);
}
// upper_char applied to every character: the result has the length of the
// text, so each position in it is the same position in the text.
[[nodiscard]] std::u32string upper_in_place(std::u32string_view text);
// The same over the text itself, for a caller that needs no copy. Returns
// true when the text is ASCII.
bool upper_each(std::u32string& text);

// The text without white space (is_space) at either end.
[[nodiscard]] std::u32string_view trim(std::u32string_view text);
// True when the text is empty or only white space.
[[nodiscard]] bool is_blank(std::u32string_view text);
[[nodiscard]] bool is_blank(std::string_view utf8);

}  // namespace ryx::uni
