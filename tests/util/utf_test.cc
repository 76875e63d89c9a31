/*
 * Tests the conversions between UTF-8 and code points, the validity check, the repair of bad text,
 * cutting by code points, and line splitting. Fixed cases state the rules; a simple decoder
 * written here then serves as the reference for many generated texts. The rule they share is that
 * an undecodable byte becomes one U+FFFD and decoding resumes at the next byte.
 */
#include "util/utf.h"

#include <gtest/gtest.h>

#include "util/lines.h"

namespace ryx {
namespace {

TEST(Utf, RoundTripsEveryPlane) {
  // One character of each encoded length, 1 to 4 bytes: 10 bytes in, 4 code points out.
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
    // Repaired text must itself be valid.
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

// A plain decoder, one byte decision at a time, that the conversions must
// agree with wherever ASCII runs start and end: the runs are read in blocks
// of eight, and a sequence that straddles a block must not be missed.
std::u32string decode_slowly(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // The leading bits give the length: 0xE2 >> 4 is 0xE, so 3 bytes. A stray continuation byte
    // such as 0x80, or 0xF8, matches no pattern and gets 0.
    const int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    // Checked before the loop reads on, so a sequence cut off by the end of the text is never read
    // past it.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      ok = (b & 0xC0) == 0x80;
      // Each continuation byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len; it catches overlong forms. C0
    // AF decodes to 0x2F, below 0x80, and is refused.
    const char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= lowest[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    out += ok ? cp : char32_t{0xFFFD};
    // A failure moves on by one byte only, so E2 82 followed by 'x' gives two replacements and
    // then the 'x'.
    i += ok ? static_cast<std::size_t>(len) : 1;
  }
  return out;
}

TEST(Utf, AsciiRunsOfAnyLengthAroundAnySequence) {
  const std::string_view pieces[] = {
      "\xC3\x9F", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98",
      "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\x7F",
  };
  for (const std::string_view piece : pieces) {
    // Up to 17 covers two full blocks of eight and one more, which puts the piece at every offset
    // within a block.
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {0, 1, 7, 8, 9}) {
        const std::string text = std::string(before, 'a') + std::string(piece) + std::string(after, 'z');
        const std::u32string want = decode_slowly(text);
        // Works as a validity test because none of the pieces encodes U+FFFD itself.
        const bool valid = want.find(U'\uFFFD') == std::u32string::npos;
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(utf8_to_u32(text), want);
        EXPECT_EQ(valid_utf8(text), valid);
        EXPECT_EQ(sanitize_utf8(text), valid ? text : u32_to_utf8(want));
        // These limits cut just before the piece, inside or right after it, at the end, and beyond
        // it, where substr clamps the count.
        for (const std::size_t limit : {before, before + 1, before + 2, want.size(), want.size() + 3}) {
          EXPECT_EQ(first_code_points(text, limit), u32_to_utf8(want.substr(0, limit))) << limit;
        }
      }
    }
  }
}

TEST(Utf, EncodingReplacesWhatIsNoCodePointAfterAnyAsciiPrefix) {
  // Both ends of the surrogate range, the first value above U+10FFFF and the largest 32-bit value.
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    for (std::size_t before = 0; before <= 9; ++before) {
      // The ß behind the bad value shows that encoding carries on correctly after a replacement.
      const std::u32string text = std::u32string(before, U'a') + bad + U"\u00DFz";
      EXPECT_EQ(u32_to_utf8(text), std::string(before, 'a') + "\xEF\xBF\xBD\xC3\x9Fz") << before;
    }
  }
  EXPECT_EQ(u32_to_utf8(U"plain ASCII, longer than eight"), "plain ASCII, longer than eight");
}

TEST(Lines, EndAtLfCrLfAndLoneCrOnly) {
  // The literals are split because 'e' and 'f' are hex digits and would be taken into the escapes
  // before them. "\r\n" ends one line, not two, while "\n\n" leaves an empty line between.
  const auto lines = split_lines("a\nb\r\nc\rd\xE2\x80\xA8" "e\xC2\x85" "f\n\ng");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
  EXPECT_EQ(lines[2], "c");
  EXPECT_EQ(lines[3], "d\xE2\x80\xA8" "e\xC2\x85" "f");  // LINE SEPARATOR and NEXT LINE stay
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "g");
  EXPECT_TRUE(split_lines("").empty());
  // A final line end does not open another, empty line.
  EXPECT_EQ(split_lines("x\n").size(), 1u);
}

}  // namespace
}  // namespace ryx
