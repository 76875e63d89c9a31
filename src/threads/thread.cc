/*
 * Builds the text form of thread keys and converts level fingerprints to and from fixed-width hex.
 */
#include "threads/thread.h"

#include <charconv>

namespace ryx {

std::string thread_key(std::int64_t ch, std::int64_t mid) {
  KeyBuffer buf;
  return std::string(key_text(buf, ch, mid));
}

std::string fingerprint_text(std::uint64_t value) {
  std::string text(16, '0');
  char buf[16];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, 16).ptr;
  // Right-aligns the digits over the zeros: 0x2a becomes fourteen zeros and "2a".
  std::copy(buf, end, text.end() - (end - buf));
  return text;
}

std::optional<std::uint64_t> fingerprint_value(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Zero is refused because signal_read uses it for "no fingerprint kept".
  if (text.size() != 16 || ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

}  // namespace ryx
