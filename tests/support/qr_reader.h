#pragma once

#include <string>

namespace ryx::test {

// What a QR reader finds in an SVG picture: rendered by librsvg
// (rsvg-convert), read by zbar (zbarimg); scripts/setup.sh installs both.
// Adds a test failure and returns "" when either tool is missing or fails.
std::string read_qr_svg(const std::string& svg);

}  // namespace ryx::test
