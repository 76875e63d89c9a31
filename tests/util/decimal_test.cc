/*
 * Tests append_fixed, which writes a double with at most the given number of decimals and no
 * trailing zeros. One test pins chosen values to literal texts; the other compares a wide sweep of
 * values with std::to_chars, trimmed the same way by a helper here.
 */
#include "util/decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ryx {
namespace {

std::string fixed(double value, int decimals) {
  std::string out;
  append_fixed(out, value, decimals);
  return out;
}

// The general conversion with the same trimming, which the short path for
// values of few decimals must match digit for digit.
std::string general(double value, int decimals) {
  // Room for the longest case: the largest double has 309 integer digits, and sign, point and 8
  // decimals bring it to 319.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string text(buf, end);
  // Zeros are trimmed only behind a point; with 0 decimals there is none, and "100" must not
  // shrink to "1".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

TEST(Fixed, RoundsTrimsAndDropsTheSignOfZero) {
  struct Case {
    double value;
    int decimals;
    std::string_view text;
  };
  // 0.0078125 is exactly 2^-7, so cutting it to 6 decimals is a true tie and goes to the even
  // digit, 0.007812; 2.5 becomes 2 for the same reason.
  const Case cases[] = {
      {2350.0, 8, "2350"},        {1.0 / 3.0, 8, "0.33333333"}, {1.0 / 3.0, 6, "0.333333"},
      {-1e-9, 8, "0"},            {-0.0, 6, "0"},               {1.08505, 8, "1.08505"},
      {-2340.5, 8, "-2340.5"},    {0.00000001, 8, "0.00000001"}, {0.000000005, 8, "0.00000001"},
      {0.0078125, 6, "0.007812"}, {2.5, 0, "2"},                {16777216.5, 8, "16777216.5"},
      {1e20, 6, "100000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
  std::string out = "sl=";
  append_fixed(out, 1985.25, 8);
  EXPECT_EQ(out, "sl=1985.25");  // appended, not replaced
}

TEST(Fixed, SameDigitsAsTheGeneralConversion) {
  std::vector<double> values = {0.1 + 0.2, 1.005, 2.675, 1.0000005, 0.123456785, 16777215.99999999,
                                16777216.0, 16777216.00000001, 8388607.9999999995, 9007199254740993.0,
                                std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                INFINITY, NAN};
  for (double v = 1e-9; v < 1e10; v *= 1.173) {
    values.push_back(v);
    for (const double step : {1.0, 1e2, 1e4, 1e5, 1e6, 1e8}) values.push_back(std::round(v * step) / step);
    // The neighbour one step nearer zero looks like a five-decimal value but is not one.
    values.push_back(std::nextafter(std::round(v * 1e5) / 1e5, 0.0));
  }
  for (int i = -3000; i <= 3000; ++i) values.push_back(2000.0 + i * 0.00001);
  // The size is taken before the loop because the loop appends to the vector it reads.
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) values.push_back(-values[i]);
  for (const double v : values) {
    for (const int decimals : {0, 2, 6, 8}) EXPECT_EQ(fixed(v, decimals), general(v, decimals)) << v << " " << decimals;
  }
}

}  // namespace
}  // namespace ryx
