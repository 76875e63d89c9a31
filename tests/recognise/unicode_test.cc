#include "recognise/unicode.h"

#include <gtest/gtest.h>

#include <tuple>

#include "util/utf.h"

namespace ryx::uni {
namespace {

TEST(Unicode, Categories) {
  struct Case {
    char32_t c;
    Category expected;
  };
  const Case cases[] = {
      {U'A', Category::Lu},     {U'^', Category::Sk},      {U'`', Category::Sk},
      {0x00B0, Category::So},   {0x00AE, Category::So},    {0x1F3FD, Category::Sk},
      {0x200B, Category::Cf},   {0x200D, Category::Cf},    {0xFE0F, Category::Mn},
      {0x20E3, Category::Me},   {0xE000, Category::Co},    {0x10FFFD, Category::Co},
      {0x0378, Category::Cn},   {0x110000, Category::Cn},  {0xD800, Category::Cs},
      {0x0663, Category::Nd},   {0x00B2, Category::No},    {0x2160, Category::Nl},
      {0x1FAE8, Category::So},  // assigned in Unicode 15.0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(category(c.c), c.expected) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(Unicode, DigitsSpacesAndWordCharacters) {
  EXPECT_EQ(digit_value(U'7'), 7);
  EXPECT_EQ(digit_value(0x0667), 7);    // Arabic-Indic seven
  EXPECT_EQ(digit_value(0x1D7D5), 7);   // mathematical bold seven
  EXPECT_EQ(digit_value(0x00B2), -1);   // superscript two is no decimal digit
  EXPECT_EQ(digit_value(U'x'), -1);
  for (char32_t c : {0x09, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                     0x205F, 0x3000}) {
    EXPECT_TRUE(is_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  for (char32_t c : {0x08, 0x0E, 0x200B, 0x180E, 0xFEFF, 0x41}) {
    EXPECT_FALSE(is_space(c)) << std::hex << static_cast<uint32_t>(c);
  }
  for (char32_t c : std::u32string_view(U"_a\u00E9\u0663\u00B2\u2160\u4E00")) EXPECT_TRUE(is_word_char(c));
  for (char32_t c : std::u32string_view(U"-.\u0301\u00A0\U0001F600")) EXPECT_FALSE(is_word_char(c));
}

TEST(Unicode, UpperCasing) {
  EXPECT_EQ(to_upper(std::u32string_view(U"stra\u00dfe \uFB01 \u1F80 \u01C6x")), U"STRASSE FI \u1F08\u0399 \u01C4X");
  EXPECT_EQ(to_upper(std::string_view("gold \xc3\xa9")), "GOLD \xc3\x89");
  // One character per character: ß, the ligature and U+1F80 map to two
  // characters in full and stay; U+01C6 maps to one and changes.
  EXPECT_EQ(upper_in_place(U"stra\u00dfe \uFB01 \u1F80 \u01C6x \U0001044F"),
            U"STRA\u00dfE \uFB01 \u1F80 \u01C4X \U00010427");
  // In place, the same characters, and whether the text was ASCII.
  for (const auto& [text, upper, ascii] : {std::tuple{U"xauusd Buy 2,000", U"XAUUSD BUY 2,000", true},
                                           std::tuple{U"stra\u00dfe \u01C6x", U"STRA\u00dfE \u01C4X", false},
                                           std::tuple{U"\u00c9TAT", U"\u00c9TAT", false}}) {
    std::u32string t = text;
    EXPECT_EQ(upper_each(t), ascii) << u32_to_utf8(text);
    EXPECT_EQ(t, upper) << u32_to_utf8(text);
  }
  EXPECT_EQ(upper_char(0xD800), char32_t{0xD800});
  EXPECT_EQ(upper_char(0x110000), char32_t{0x110000});
}

TEST(Unicode, CompatibilityForm) {
  EXPECT_EQ(nfkc(U"\U0001D401\uFF35\u2460\u00B2 \u00BD\uFB01\u2005x"), U"BU12 1\u20442fi x");
  EXPECT_EQ(nfkc(U"e\u0301"), U"\u00E9");
  EXPECT_EQ(nfkc(std::u32string_view(U"a\xD800" U"b\x110000")), U"a\uFFFDb\uFFFD");
  const std::u32string long_expansion(2000, 0xFDFA);  // one character, eighteen after NFKC
  EXPECT_EQ(nfkc(long_expansion).size(), 2000u * 18);
  EXPECT_EQ(trim(U" \u3000\u2028x y\t\u0085"), U"x y");
  EXPECT_TRUE(is_blank(std::string_view(" \t\xe3\x80\x80")));
}

// The quick check lets a text skip ICU: it may say yes only where NFKC
// leaves the text as it is, and it must say yes to common posts (ASCII,
// emoji, letters of other scripts), or nothing is gained.
TEST(Unicode, QuickCheckSaysNfkcOnlyForTextNfkcKeeps) {
  struct Row {
    std::u32string text;
    bool nfkc;
  };
  const Row rows[] = {
      {U"GOLD BUY 2350 SL 2340", true},
      {U"\u2705 TP1 \U0001F3AF \U0001F525\uFE0F \u2022 \u2192", true},
      {U"\u0417\u041E\u041B\u041E\u0422\u041E \u00C9 \u00E9", true},
      {U"\uFF11\uFF12", false},           // fullwidth digits
      {U"\U0001D401UY", false},            // mathematical bold B
      {U"\u00BD \uFB01", false},          // compatibility forms
      {U"e\u0301", false},                 // composes with the letter before it
      {U"a\u0316\u0334", false},          // combining marks out of canonical order
      {std::u32string{U'a', char32_t{0xD800}, U'b'}, false},  // a surrogate becomes U+FFFD
      {std::u32string{U'a', char32_t{0x110000}}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_nfkc(row.text), row.nfkc) << row.text.size();
    if (row.nfkc) {
      EXPECT_EQ(nfkc(row.text), row.text);
    } else {
      EXPECT_NE(nfkc(row.text), row.text);
    }
  }
}

}  // namespace
}  // namespace ryx::uni
