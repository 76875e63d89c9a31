#pragma once
// Decimal text of prices and amounts, as the journal and the summaries show
// them.

#include <string>

namespace ryx {

// Appends `value` in fixed notation correctly rounded to `decimals` places
// (0 to 8), with trailing zeros and then the point removed; "-0" is written
// "0": (2350.0, 8) -> "2350", (1/3, 6) -> "0.333333", (-1e-9, 8) -> "0".
// Infinity and NaN read "inf", "-inf", "nan", "-nan".
void append_fixed(std::string& out, double value, int decimals);

}  // namespace ryx
