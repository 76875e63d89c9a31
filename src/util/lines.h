#pragma once

#include <string_view>
#include <vector>

namespace ryx {

// Splits text into lines ending at LF, CR LF or a lone CR, and at nothing
// else (LINE SEPARATOR and NEXT LINE stay inside their line). A final line
// without a line end is kept; text ending in a line end gives no empty last line.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace ryx
