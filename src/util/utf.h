#pragma once
// UTF-8 <-> UTF-32 at the edges of the program. Every length and position in
// the recogniser counts code points, so text is handled as std::u32string.

#include <cstddef>
#include <string>
#include <string_view>

namespace ryx {

// Decodes UTF-8; every invalid or truncated sequence (and every surrogate or
// value above U+10FFFF) becomes U+FFFD.
[[nodiscard]] std::u32string utf8_to_u32(std::string_view text);
// Encodes code points; surrogates and values above U+10FFFF become U+FFFD.
[[nodiscard]] std::string u32_to_utf8(std::u32string_view text);
[[nodiscard]] bool valid_utf8(std::string_view text);
// Whether every byte (code point) is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view text);
[[nodiscard]] bool is_ascii(std::u32string_view text);
// Replaces invalid sequences by U+FFFD, keeps valid text byte for byte.
[[nodiscard]] std::string sanitize_utf8(std::string_view text);
// The first `limit` code points of UTF-8 text, invalid sequences replaced as
// utf8_to_u32 does; only the part kept is read.
[[nodiscard]] std::string first_code_points(std::string_view text, std::size_t limit);

}  // namespace ryx
