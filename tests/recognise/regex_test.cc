#include "recognise/regex.h"

#include <gtest/gtest.h>

#include "util/utf.h"

#include <charconv>
#include <stdexcept>
#include <string>
#include <utility>

namespace ryx {
namespace {

// Group positions live inline for a few groups and on the heap for many;
// either way each named group reports its own stretch, an unset one none,
// and a later match with fewer groups leaves nothing of the earlier one.
TEST(Regex, GroupsReportTheirStretchesWhateverTheirNumber) {
  for (int count : {1, 15, 16, 40}) {
    std::string pattern;
    std::u32string text;
    for (int g = 0; g < count; ++g) {
      pattern += "(?<g" + std::to_string(g) + ">" + (g % 2 ? "X" : "Y") + ")";
      text += g % 2 ? U'X' : U'Y';
    }
    pattern += "(?<unset>Z)?";
    const Regex regex(expand_classes(pattern));
    Regex::Match m;
    ASSERT_TRUE(regex.search(U"--" + text, 0, m)) << count;
    EXPECT_EQ(m.start, 2);
    EXPECT_EQ(m.end, 2 + count);
    for (int g = 0; g < count; ++g) {
      EXPECT_EQ(regex.group(m, "g" + std::to_string(g)), std::make_pair(2 + g, 3 + g)) << count << " " << g;
    }
    EXPECT_EQ(regex.group(m, "unset"), std::make_pair(-1, -1));
    // The same Match again: g0 was set above and is unset now.
    const Regex small(expand_classes("(?<g0>Q)?R"));
    ASSERT_TRUE(small.search(U"R", 0, m));
    EXPECT_EQ(small.group(m, "g0"), std::make_pair(-1, -1)) << count;
  }
}

// A name looked up once finds what the lookup by name finds, also for a
// name that two alternatives share (the one that matched counts) and for a
// name the pattern lacks.
TEST(Regex, GroupNamesLookedUpOnceFindTheSameGroups) {
  const Regex regex(expand_classes(R"(CLOSE\s++(?<p>\d+)%|(?<p>\d+)%\s++OFF|(?<o>FIRST))"));
  const struct {
    std::u32string_view text;
    std::pair<int, int> p, o;
  } cases[] = {
      {U"CLOSE 30%", {6, 8}, {-1, -1}},
      {U"NOW 40% OFF", {4, 6}, {-1, -1}},
      {U"THE FIRST", {-1, -1}, {4, 9}},
  };
  for (const auto& c : cases) {
    Regex::Match m;
    ASSERT_TRUE(regex.search(c.text, 0, m)) << u32_to_utf8(c.text);
    EXPECT_EQ(Regex::group(m, regex.group_name("p")), c.p) << u32_to_utf8(c.text);
    EXPECT_EQ(Regex::group(m, regex.group_name("o")), c.o) << u32_to_utf8(c.text);
    EXPECT_EQ(Regex::group(m, regex.group_name("missing")), std::make_pair(-1, -1));
    for (std::string_view name : {"p", "o", "missing"}) {
      EXPECT_EQ(Regex::group(m, regex.group_name(name)), regex.group(m, name)) << name;
    }
  }
  // More groups of one name than a looked-up name holds is a fault of the
  // pattern, told when it is looked up.
  const Regex crowded(expand_classes("(?<x>A)|(?<x>B)|(?<x>C)|(?<x>D)"));
  EXPECT_THROW((void)crowded.group_name("x"), std::logic_error);
}

// Short numbers are read without from_chars: every number, short or long,
// with a point or without, must still give the double from_chars reads.
TEST(UnitNumberValue, GivesTheNearestDoubleAsFromChars) {
  const std::string_view texts[] = {"0",         "7",          "0007",           "2345",
                                    "2345.67",   "0.1",        "1.005",          "0.000123",
                                    "19.99",     "1.23456789", "123456789012345", "12345678901234.5",
                                    "1234567890123456", "9007199254740993", "0.30000000000000004"};
  for (std::string_view text : texts) {
    double expected = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    EXPECT_EQ(unit_number_value(std::u32string(text.begin(), text.end())), expected) << text;
  }
  // Digits of other scripts, and a second point, which ends the number.
  EXPECT_EQ(unit_number_value(match_units(U"\u0662\u0663.5")), 23.5);
  EXPECT_EQ(unit_number_value(U"1.2.3"), 1.2);
}

}  // namespace
}  // namespace ryx
