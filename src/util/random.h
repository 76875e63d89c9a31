#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ryx {

// Bytes from the operating system's cryptographically secure source. Throws
// std::system_error when it cannot deliver.
[[nodiscard]] std::string secure_random_bytes(std::size_t count);
// URL-safe Base64 (A-Z a-z 0-9 - _), without padding.
[[nodiscard]] std::string base64url_unpadded(std::string_view bytes);

}  // namespace ryx
