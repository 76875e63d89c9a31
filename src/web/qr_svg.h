#pragma once
// A QR code as SVG markup for inline use in an HTML page: error correction
// level M, 6 units per module, a quiet zone of 2 modules on every side, dark
// modules #0d1118 on white.

#include <string>
#include <string_view>

namespace ryx {

// Throws std::runtime_error when the text does not fit in a QR code.
[[nodiscard]] std::string qr_svg(std::string_view text);

}  // namespace ryx
