#pragma once

#include <string_view>

namespace ryx {

// The text without ASCII white space (blank, TAB, CR, LF, VT, FF) at either end.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

}  // namespace ryx
