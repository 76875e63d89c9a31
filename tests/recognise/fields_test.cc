/*
 * Checks how _read_values takes a run of numbers from the start of a text: which values it
 * collects, where it stops and which unit it reports. One table covers separators, units and list
 * ends, and a second test covers numbers too large or too small for a double.
 */
#include "recognise/fields.h"

#include "recognise/regex.h"
#include "util/utf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ryx {
namespace {

TEST(ReadValues, LeadInAndSeparators) {
  // An end of 0 goes with no values: nothing was consumed, not even the leading space.
  struct ReadCase {
    std::u32string_view text;
    std::size_t max;
    bool open;
    std::vector<double> values;
    std::size_t end;
    std::string_view unit;
  };
  // A bare space joins 2360 and 2370 but not 2360 and 12, which needs AND. With open set, OPEN and
  // -- each hold a place as 0.
  const ReadCase cases[] = {
      {U": 2360/2370", 10, false, {2360, 2370}, 11, "price"},
      {U" AT: 2360", 10, false, {2360}, 9, "price"},
      {U" 30 PIPS, 60 PTS", 10, false, {30, 60}, 16, "points"},
      {U" 2360 %", 10, false, {}, 0, "price"},
      {U" 2360, 2370 %", 10, false, {2360}, 5, "price"},
      {U" 2360 AND 12", 10, false, {2360, 12}, 12, "price"},
      {U" 2360 12", 10, false, {2360}, 5, "price"},
      {U" 2360 / OPEN", 10, true, {2360, 0}, 12, "price"},
      {U" 2360 / OPEN", 10, false, {2360}, 5, "price"},
      {U" --, 2370", 10, true, {0, 2370}, 9, "price"},
      {U" 2360 2370 2380", 2, false, {2360, 2370}, 10, "price"},
      {U" 2360 X", 10, false, {2360}, 5, "price"},
      {U"\u0662\u0663\u0665\u0660", 10, false, {2350}, 4, "price"},
      {U"0.1", 10, false, {0.1}, 3, "price"},
      // An ordinal ends the list; a longer word after the digits does not
      // make one.
      {U" 1.2650 2ND TP", 10, false, {1.2650}, 7, "price"},
      {U" 3RD", 10, false, {}, 0, "price"},
      {U" 1.26 2NDS", 10, false, {1.26, 2}, 7, "price"},
  };
  for (const ReadCase& c : cases) {
    const ValueRead r = _read_values(match_units(c.text), 0, c.max, c.open);
    EXPECT_EQ(r.values, c.values) << u32_to_utf8(c.text);
    EXPECT_EQ(r.end, c.end) << u32_to_utf8(c.text);
    EXPECT_EQ(r.unit, c.unit) << u32_to_utf8(c.text);
  }
}

TEST(ReadValues, NumbersOutOfRange) {
  // 400 nines exceed a double's range of about 1.8e308, yet the number is kept as infinity.
  const ValueRead huge = _read_values(match_units(std::u32string(400, U'9')), 0);
  ASSERT_EQ(huge.values.size(), 1u);
  EXPECT_TRUE(std::isinf(huge.values[0]));
  const ValueRead tiny = _read_values(match_units(U"0." + std::u32string(400, U'0') + U"1"), 0);
  EXPECT_EQ(tiny.values, (std::vector<double>{0.0}));
}

}  // namespace
}  // namespace ryx
