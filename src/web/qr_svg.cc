/*
 * Encodes a text with libqrencode and draws the module grid as one SVG path over a light
 * background. The markup is built from numbers and fixed colours only, never from the text itself,
 * so nothing needs escaping.
 */
#include "web/qr_svg.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace ryx {
namespace {

constexpr int UNIT = 6;   // units per module
constexpr int QUIET = 2;  // modules of light border
constexpr const char* DARK = "#0d1118";
constexpr const char* LIGHT = "#ffffff";

// Lets unique_ptr release the code through the library on every way out, exceptions included.
struct FreeQr {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::string qr_svg(std::string_view text) {
  // The library wants a terminated string; a NUL inside would cut it short.
  if (text.find('\0') != std::string_view::npos) throw std::runtime_error("cannot make a QR code of a text with NUL");
  const std::string data(text);
  // Cleared first so that the value read after a failure comes from the encoder and not from an
  // earlier call.
  errno = 0;
  // Version 0 lets the library pick the smallest size that holds the text.
  std::unique_ptr<QRcode, FreeQr> code(QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M));
  if (!code) {
    const int error = errno;
    throw std::runtime_error(std::string("cannot make a QR code: ") +
                             (error == ERANGE ? "the text is too long" : std::strerror(error)));
  }
  const int modules = code->width;
  // The border counts on both sides: 21 modules give (21 + 4) * 6 = 150 units.
  const int size = (modules + 2 * QUIET) * UNIT;
  const std::string side = std::to_string(size);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + side + "\" height=\"" + side +
                    "\" viewBox=\"0 0 " + side + " " + side + "\" shape-rendering=\"crispEdges\">";
  svg += "<rect width=\"" + side + "\" height=\"" + side + "\" fill=\"" + LIGHT + "\"/>";
  svg += "<path fill=\"";
  svg += DARK;
  svg += "\" d=\"";
  // One rectangle per horizontal run of dark modules keeps the markup small.
  for (int y = 0; y < modules; ++y) {
    const unsigned char* row = code->data + static_cast<std::ptrdiff_t>(y) * modules;
    for (int x = 0; x < modules;) {
      // Only the lowest bit of a module's byte says whether it is dark; the others must be masked
      // off.
      if (!(row[x] & 1)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < modules && (row[end] & 1)) ++end;
      // A run of 7 modules from the top left corner becomes "M12 12h42v6h-42z".
      svg += "M" + std::to_string((x + QUIET) * UNIT) + " " + std::to_string((y + QUIET) * UNIT) + "h" +
             std::to_string((end - x) * UNIT) + "v" + std::to_string(UNIT) + "h-" + std::to_string((end - x) * UNIT) +
             "z";
      x = end;
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace ryx
