// The words for what a reconnection missed and caught up.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "service/status.h"

namespace ryx {
namespace {

// Fractions are dropped and a negative span, as from a clock set back, becomes "0 s". 59.9 gives
// "59 s" and 3599 gives "59 min". 3725 leaves 125 seconds after the hour, so "1 h 2 min", while
// 7200 gives just "2 h".
std::string duration_text(double seconds) {
  const auto s = static_cast<std::int64_t>(std::max(0.0, std::floor(seconds)));
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min";
  const std::int64_t minutes = (s % 3600) / 60;
  return std::to_string(s / 3600) + " h" + (minutes ? " " + std::to_string(minutes) + " min" : "");
}

}  // namespace

bool CatchUpReport::limit_reached() const {
  return std::any_of(channels.begin(), channels.end(), [](const Channel& c) { return c.at_limit; });
}

// The noun appears only with the first channel, as in "3 messages in A, 1 in B". A last_seen of 0
// means there is no earlier moment to measure from.
std::string CatchUpReport::summary() const {
  std::string out = last_seen > 0 ? "not receiving for " + duration_text(connected - last_seen)
                                  : "connected with nothing seen before";
  if (channels.empty()) return out + "; no channel to catch up";
  out += "; caught up ";
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const Channel& c = channels[i];
    if (i > 0) out += ", ";
    out += std::to_string(c.passed);
    if (i == 0) out += c.passed == 1 ? " message" : " messages";
    out += " in " + c.name;
    if (c.at_limit) out += " (limit reached: posts may be missing)";
  }
  return out;
}

}  // namespace ryx
