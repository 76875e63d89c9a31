#include "util/utf.h"

#include <gtest/gtest.h>

#include "util/lines.h"

namespace ryx {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::string text = "A\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80";  // A ß € 😀
  const std::u32string u = utf8_to_u32(text);
  EXPECT_EQ(u, (std::u32string{U'A', 0xDF, 0x20AC, 0x1F600}));
  EXPECT_EQ(u32_to_utf8(u), text);
}

TEST(Utf, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string_view bytes;
    std::u32string expected;
  };
  const Case cases[] = {
      {.bytes = "\xFF", .expected = U"\uFFFD"},
      {.bytes = "a\xC3", .expected = U"a\uFFFD"},                    // cut inside a sequence
      {.bytes = "\xC0\xAF", .expected = U"\uFFFD\uFFFD"},            // overlong
      {.bytes = "\xED\xA0\x80", .expected = U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {.bytes = "\xF4\x90\x80\x80", .expected = U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {.bytes = "\xE2\x82x", .expected = U"\uFFFD\uFFFDx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_u32(c.bytes), c.expected) << c.bytes;
    EXPECT_FALSE(valid_utf8(c.bytes));
    EXPECT_TRUE(valid_utf8(sanitize_utf8(c.bytes)));
  }
}

TEST(Utf, FirstCodePointsCutsBetweenSequences) {
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view expected;
  };
  const Case cases[] = {
      {.text = "abc", .limit = 2, .expected = "ab"},
      {.text = "abc", .limit = 9, .expected = "abc"},
      {.text = "abc", .limit = 0, .expected = ""},
      {.text = "\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80", .limit = 2, .expected = "\xC3\x9F\xE2\x82\xAC"},  // never half a sequence
      {.text = "a\xFF" "bc", .limit = 3, .expected = "a\xEF\xBF\xBD" "b"},   // an invalid byte counts as one
      {.text = "ab\xE2\x82", .limit = 3, .expected = "ab\xEF\xBF\xBD"},     // cut inside: one U+FFFD per byte
      {.text = "ab\xE2\x82", .limit = 9, .expected = "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {.text = "ab\xFF", .limit = 2, .expected = "ab"},                      // what is not kept is not judged
  };
  for (const Case& c : cases) EXPECT_EQ(first_code_points(c.text, c.limit), c.expected) << c.text << " " << c.limit;
}

TEST(Lines, EndAtLfCrLfAndLoneCrOnly) {
  const auto lines = split_lines("a\nb\r\nc\rd\xE2\x80\xA8" "e\xC2\x85" "f\n\ng");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "c");
  EXPECT_EQ(lines[3], "d\xE2\x80\xA8" "e\xC2\x85" "f");  // LINE SEPARATOR and NEXT LINE stay
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "g");
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(split_lines("x\n").size(), 1u);
}

}  // namespace
}  // namespace ryx
