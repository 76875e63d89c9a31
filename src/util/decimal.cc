#include "util/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace ryx {
namespace {

constexpr double SCALE[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
constexpr std::int64_t UNITS[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};

// Prices are mostly a whole number of units of the last place, which is
// written from integers. Below 2^24 half a step between doubles is under
// 1e-9: a value that is the double nearest to units / 10^decimals lies that
// close to it, so those units are its correct rounding. Anything else is
// left to the general conversion (nullptr).
char* write_short(char* out, double value, int decimals) {
  if (!(std::fabs(value) < 16'777'216.0)) return nullptr;
  const double scaled = std::round(value * SCALE[decimals]);
  if (scaled / SCALE[decimals] != value) return nullptr;
  auto units = static_cast<std::int64_t>(scaled);
  if (units < 0) {
    *out++ = '-';
    units = -units;
  }
  out = std::to_chars(out, out + 20, units / UNITS[decimals]).ptr;
  if (std::int64_t frac = units % UNITS[decimals]; frac != 0) {
    int digits = decimals;
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    *out++ = '.';
    for (int i = digits - 1; i >= 0; --i, frac /= 10) out[i] = static_cast<char>('0' + frac % 10);
    out += digits;
  }
  return out;
}

}  // namespace

char* write_fixed(char* out, double value, int decimals) {
  if (char* end = write_short(out, value, decimals)) return end;
  const auto [end, ec] = std::to_chars(out, out + FIXED_MAX, value, std::chars_format::fixed, decimals);
  std::string_view text(out, ec == std::errc() ? static_cast<std::size_t>(end - out) : 0);
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  if (text.empty() || text == "-0") {
    *out = '0';
    return out + 1;
  }
  return out + text.size();
}

void append_fixed(std::string& out, double value, int decimals) {
  char buf[FIXED_MAX];
  out.append(buf, write_fixed(buf, value, decimals));
}

}  // namespace ryx
