#pragma once
// Decimal text of prices and amounts, as the journal and the summaries show
// them.

#include <cstddef>
#include <string>

namespace ryx {

// The most characters write_fixed writes: the largest double has 309 digits
// before the point.
inline constexpr std::size_t FIXED_MAX = 330;

// Appends `value` in fixed notation correctly rounded to `decimals` places
// (0 to 8), with trailing zeros and then the point removed; "-0" is written
// "0": (2350.0, 8) -> "2350", (1/3, 6) -> "0.333333", (-1e-9, 8) -> "0".
// Infinity and NaN read "inf", "-inf", "nan", "-nan".
void append_fixed(std::string& out, double value, int decimals);
// The same text written at `out`, which has room for FIXED_MAX characters;
// returns the end of what was written.
char* write_fixed(char* out, double value, int decimals);

}  // namespace ryx
