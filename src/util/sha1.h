#pragma once
// SHA-1 digests, for content fingerprints (not for anything secret).

#include <string>
#include <string_view>

namespace ryx {

// The SHA-1 digest of the bytes as 40 lower-case hexadecimal digits.
[[nodiscard]] std::string sha1_hex(std::string_view bytes);
// The first `digits` (at most 40) of those digits, written at `out`.
void sha1_hex_prefix(std::string_view bytes, char* out, std::size_t digits);

}  // namespace ryx
