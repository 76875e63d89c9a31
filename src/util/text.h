#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ryx {

// The text without ASCII white space (blank, TAB, CR, LF, VT, FF) at either end.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

// The whole text as a decimal whole number with an optional "-"; nothing when
// anything else is in it (blanks included) or it is out of the int64 range.
[[nodiscard]] std::optional<std::int64_t> whole_number(std::string_view text);

}  // namespace ryx
