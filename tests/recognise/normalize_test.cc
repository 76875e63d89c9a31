#include "recognise/normalize.h"

#include <gtest/gtest.h>

#include "util/utf.h"

namespace ryx {
namespace {

struct Case {
  std::string_view text;
  std::string_view expected;
};

TEST(FixNumbers, DecimalCommaOff) {
  const Case cases[] = {
      {"GOLD 1,234", "GOLD 1234"},
      {"US30 12,500", "US30 12,500"},
      {"US30 12,500 SL 12,400", "US30 12500 SL 12400"},
      {"US30 38,500 SL 38600", "US30 38500 SL 38600"},
      {"GOLD 2,350.50", "GOLD 2350.50"},
      {"Buy 12,500 on 2024-05-01", "Buy 12500 on 2024-05-01"},
      {"entry 0123 and 12,500", "entry 0123 and 12,500"},
      {"entry 0999 and 12,500", "entry 0999 and 12,500"},
      {"TP 2360,2370", "TP 2360,2370"},
      {"entry 1,2345", "entry 1,2345"},
      {"SL 1 950.5", "SL 1950.5"},
      {"1 234 567.8", "1 234567.8"},
      // the decision is made once for the whole text
      {"12,500 and 1,5", "12,500 and 1,5"},
      {"12,500 SL 12,400", "12500 SL 12400"},
      {"1,234,567 and 9", "1,234,567 and 9"},
      {"1,234,567 and 2,345", "1234567 and 2345"},
      // a comma after the decimal part leaves that part out of the number
      {"1,234.5,6", "1234.5,6"},
      // a plain number followed by a comma is no proof
      {"12,500 or 3000,", "12,500 or 3000,"},
      // not preceded by a digit, a point or a comma
      {"v.12,500 1,5", "v.12,500 1,5"},
      // digits of every script
      {"GOLD \u0661,\u0662\u0663\u0664", "GOLD \u0661\u0662\u0663\u0664"},
      {"SL \u0661 \u0669\u0665\u0660.\u0665", "SL \u0661\u0669\u0665\u0660.\u0665"},
      // the space may be a no-break space, and a comma may precede the group
      {"SL 1\u00a0950.5", "SL 1950.5"},
      {"SL,1\u202f950.5", "SL,1950.5"},
      {"1 950", "1 950"},
      {"1  950.5", "1  950.5"},
      {"2.1 950.5", "2.1 950.5"},
      // each number is joined once, and the next one is looked for behind it
      {"SL 1 950.5 TP 1 960.5", "SL 1950.5 TP 1960.5"},
      {"1 950.5 123.4", "1950.5 123.4"},
      {"1 950.512 345.6", "1950.512 345.6"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fix_numbers(c.text), c.expected) << c.text;
  }
}

// Whole numbers grouped by spaces are joined only when the text shows the
// spaces to be thousands; lists of levels written with spaces stay.
TEST(FixNumbers, SpaceGroupedThousands) {
  const Case cases[] = {
      // a group that starts with 0 is no value of a list
      {"BTC BUY 65 000 SL 63 500", "BTC BUY 65000 SL 63500"},
      {"ETH SELL 3 150,50 TP 3 050", "ETH SELL 3150,50 TP 3050"},
      // two grouped numbers with a label or a dash between them
      {"Entry 18 250 - 18 270\nSL 18 200", "Entry 18250 - 18270\nSL 18200"},
      // three numbers in a row are a list, a single group proves nothing
      {"US30 BUY 38 500 TP 150 200 300 pts", "US30 BUY 38 500 TP 150 200 300 pts"},
      {"BTC 65 000 TP 150 200 300", "BTC 65000 TP 150 200 300"},
      {"TP 150 200 250 300", "TP 150 200 250 300"},
      {"TP 40 100", "TP 40 100"},
      {"TP1 250 SL 30 100", "TP1 250 SL 30 100"},
      {"SL 1 9500", "SL 1 9500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fix_numbers(c.text), c.expected) << c.text;
  }
}

// A digit after a letter belongs to a label such as TP1: joining it with the
// price that follows would read a wrong target.
TEST(FixNumbers, NumberedLabelsAreNotJoinedWithTheirPrice) {
  const Case cases[] = {
      {"TP1 191.20", "TP1 191.20"},
      {"GBPJPY BUY 190.50 SL 189.80\nTP1 191.20\nTP2 192.00",
       "GBPJPY BUY 190.50 SL 189.80\nTP1 191.20\nTP2 192.00"},
      {"Ziel\u00e91 191.20", "Ziel\u00e91 191.20"},
      {"\u0394\u0662 191.20", "\u0394\u0662 191.20"},
      {"SL 1 950.5", "SL 1950.5"},
      {"TP: 1 950.5", "TP: 1950.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fix_numbers(c.text), c.expected) << c.text;
  }
}

TEST(FixNumbers, DecimalCommaOn) {
  const Case cases[] = {
      {"TP 2360,2370", "TP 2360.2370"},
      {"SL 2340,5", "SL 2340.5"},
      {"1,5,7", "1,5,7"},
      {"1.234,5", "1.234,5"},
      {"2,350.5", "2.350.5"},
      {"12,500 SL 12,400", "12.500 SL 12.400"},
      {"SL 1 950,5", "SL 1 950.5"},
      {"a,5 and 5, and ,5", "a,5 and 5, and ,5"},
      {"\u0662\u0663,\u0665", "\u0662\u0663.\u0665"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fix_numbers(c.text, true), c.expected) << c.text;
  }
}

TEST(Normalize, WorkedExample) {
  const std::string text =
      "\n\n\U0001D401\U0001D414\U0001D418  **GOLD**\u2705\r\n\r\n\r\n"
      "\uFF34\uFF30\uFF11 \uFF12\uFF13\uFF16\uFF10\t\n\n";
  EXPECT_EQ(normalize(text), "BUY GOLD HITMARK\n\nTP1 2360");
}

TEST(Normalize, Cases) {
  const Case cases[] = {
      {"", ""},
      {"\U0001F525 \U0001F680\u2728  \U0001F4B0", ""},
      {"1\uFE0F\u20E3", "1"},
      {"GOLD\rBUY\r\rTP 1", "GOLD\nBUY\n\nTP 1"},
      {"~~old~~", "old"},
      {"a ~ b", "a ~ b"},
      {"~~~x", "~x"},
      {"#GOLD", "GOLD"},
      {"a^b`c", "a b c"},
      {"A\u2192B \u00bbC\u00ab", "A\u2192B \u00bbC\u00ab"},
      {"__GOLD__ *buy*", "GOLD buy"},
      // look-alikes, also after the compatibility form
      {"SL\u2013 2340 \u2014 \u2212 \uFE58 \u2011", "SL- 2340 - - - -"},
      {"TP\uFF1A1 a\u2236b c\uFE55d", "TP:1 a:b c:d"},
      {"\u00bd a\u2215b \uFF0F", "1/2 a/b /"},
      {"me\uFF20x", "me@x"},
      // format characters vanish, the joiner and pictographs become spaces
      {"GO\u200BLD\u200E \uFEFFBUY\u00AD", "GOLD BUY"},
      {"A\u200DB", "A B"},
      {"\U0001F44D\U0001F3FDok", "ok"},
      {"25\u00b0C \u00ae", "25 C"},
      {"a\uE000b\U000F0000c\u0378d", "a b c d"},
      // the meaningful marks
      {"TP1\u2705\u2714\u2611\U0001F3AF", "TP1 HITMARK HITMARK HITMARK HITMARK"},
      {"SL\u274C \u2716\u26D4 \U0001F6D1", "SL FAILMARK FAILMARK FAILMARK STOPMARK"},
      {"\U0001F4C8\U0001F4C9\U0001F7E2\U0001F534\u2B06\u2B07x", "x"},
      // spacing and blank lines
      {" \t a \u00a0\u202f b  \n\n\n\n  c\u3000\n \n", "a b\n\nc"},
      {"a\u2028\nb\u0001 ", "a\nb\u0001"},
      {"\u2005GOLD\u2009BUY\u3000", "GOLD BUY"},
      // numbers are fixed after the other steps: full-width digits, thousands
      {"GOLD \uFF12,\uFF13\uFF15\uFF10.5", "GOLD 2350.5"},
      {"SL *1 950.5*", "SL 1950.5"},
      // plain ASCII: kept as it is, unless one rule still applies
      {"TP1 2010, SL 1990 @ 2000 - ok?", "TP1 2010, SL 1990 @ 2000 - ok?"},
      {"a  b\nc \n d\n\n\ne", "a b\nc\nd\n\ne"},
      {"\nBUY 2,350 TP 2,360\n", "BUY 2350 TP 2360"},
      {"SL 1 950.5 TP 1 960", "SL 1950.5 TP 1 960"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(normalize("SL 2340,5", true), "SL 2340.5");
}

// In place the result is normalize's. A text reported as left untouched
// is ASCII and as it came, so that its UTF-8 is the post's own bytes.
TEST(Normalize, InPlaceGivesTheSameTextAndTellsWhenItIsUntouched) {
  const struct {
    const char* text;
    bool changed;
  } cases[] = {
      {"", false},
      {"XAUUSD BUY @ 2000\nSL 1990\nTP1 2010", false},
      {"TP1 2,350.50 TP2 2,360", true},
      {"SL 1 950.5", true},
      {"BTC BUY 65 000", true},
      {"  GOLD  buy", true},
      {"**BUY** GOLD", true},
      {"GOLD\r\nBUY", true},
      {"GOLD\n\n\nBUY", true},
      {"Gold \u2705 TP1", true},
      {"\u0417\u041e\u041b\u041e\u0422\u041e BUY", true},
  };
  for (const auto& c : cases) {
    std::u32string text = utf8_to_u32(c.text);
    const std::u32string expected = normalize(std::u32string_view(text));
    EXPECT_EQ(normalize_in_place(text), c.changed) << c.text;
    EXPECT_EQ(text, expected) << c.text;
    if (!c.changed) {
      EXPECT_EQ(u32_to_utf8(text), c.text);
    }
  }
}

TEST(Normalize, ArabicIndicDigitsStayButCountAsDigits) {
  EXPECT_EQ(normalize("TP \u0662\u0663\u0666\u0660,\u0665", true), "TP \u0662\u0663\u0666\u0660.\u0665");
}

TEST(Normalize, AnyInputGivesAResult) {
  EXPECT_EQ(normalize("\xff GOLD \xc3\xa9\xc3"), "GOLD \u00e9");
  EXPECT_EQ(normalize(std::u32string_view(U"a\xD800" U"b\x110000" U"c")), U"a b c");

  std::string emoji;
  while (emoji.size() < 1'000'000) emoji += "\U0001F680\uFE0F\u200D";
  EXPECT_EQ(normalize(emoji), "");

  std::u32string marks(1000, U'\u0301');
  EXPECT_EQ(normalize(marks), marks);

  // Characters outside the Basic Multilingual Plane count once.
  EXPECT_EQ(normalize(std::u32string_view(U"\U0001D401\U0001D414\U0001D418 \U0001D7CF")), U"BUY 1");
  EXPECT_EQ(normalize(std::u32string_view(U"\U00020000 x")), U"\U00020000 x");
}

TEST(ContentHash, Example) {
  EXPECT_EQ(content_hash("Gold buy 2350\u2705TP hit"), "69cef67411b39140");
}

TEST(ContentHash, IgnoresPresentationButNotCheckMarks) {
  const std::string base = content_hash("GOLD BUY 2350\nTP 2360");
  for (std::string_view same : {"gold buy 2350 tp 2360", "  Gold\r\n\r\nBuy  2350 \U0001F525\nTP\t2360",
                                "**GOLD** BUY 2,350 TP 2360", "\U0001D406\U0001D40E\U0001D40B\U0001D403 BUY 2350 TP 2360"}) {
    EXPECT_EQ(content_hash(same), base) << same;
  }
  EXPECT_NE(content_hash("GOLD BUY 2350\nTP 2360\u2705"), base);
  EXPECT_NE(content_hash("GOLD BUY 2350\nTP 2360.5"), base);
  EXPECT_EQ(content_hash("stra\u00dfe"), content_hash("STRASSE"));
  EXPECT_EQ(content_hash(""), "da39a3ee5e6b4b0d");
}

// ASCII text is hashed without being normalised; a leading emoji, which
// normalises to a space the hash drops, sends the same text the whole way.
TEST(ContentHash, AsciiTextHashesAsThroughNormalising) {
  std::string every_ascii;
  for (int c = 0; c < 128; ++c) every_ascii += static_cast<char>(c);
  std::string long_text;  // longer than the room the ASCII path keeps on the stack
  for (int i = 0; i < 40; ++i) long_text += "xauusd buy @ 2,350." + std::to_string(i) + " ";
  const std::string texts[] = {
      every_ascii,
      long_text,
      "xauusd buy @ 2,350.50\r\nSL 2,340\tTP1 2360\n\n\nTP2 2370",
      "**GOLD** __sell__ `now` ^ ~~2350~~ #tp 1 950.5 1,234,567 12,500",
      "a.b.c 0.5 .5 5. z Z 9 0",
  };
  for (const std::string& text : texts) {
    const std::string through = "\U0001F4C8" + text;
    EXPECT_EQ(content_hash(text), content_hash(through)) << text;
    EXPECT_EQ(content_hash(std::u32string_view(utf8_to_u32(text))), content_hash(through)) << text;
  }
}

}  // namespace
}  // namespace ryx
