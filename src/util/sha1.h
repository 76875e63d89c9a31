#pragma once
// SHA-1 digests, for content fingerprints (not for anything secret).

#include <string>
#include <string_view>

namespace ryx {

// The SHA-1 digest of the bytes as 40 lower-case hexadecimal digits.
[[nodiscard]] std::string sha1_hex(std::string_view bytes);

}  // namespace ryx
