#pragma once
// Base64 text of byte strings (RFC 4648): the standard alphabet
// (A-Z a-z 0-9 + /) or the URL-safe one (A-Z a-z 0-9 - _), with or without
// the "=" padding that fills the last group to four characters.

#include <optional>
#include <string>
#include <string_view>

namespace ryx {

enum class Base64 { standard, url };

[[nodiscard]] std::string base64_encode(std::string_view bytes, Base64 alphabet, bool padded);

// Strict decoding of URL-safe Base64: only its alphabet, padding only at the
// end (and optional), and no stray bits in the last character, so every byte
// string has exactly one accepted text. Nothing for any other text.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace ryx
