#pragma once
// Fernet tokens (authenticated symmetric encryption of a short byte string).
//
// A key is 32 random bytes, 16 for signing followed by 16 for encryption,
// written as 44 characters of URL-safe Base64 with padding. A token is the
// URL-safe Base64 (with padding) of
//
//   0x80 | time stamp (8 bytes, big endian, Unix seconds) | IV (16 bytes)
//        | AES-128-CBC cipher text with PKCS#7 padding | HMAC-SHA256 (32 bytes)
//
// where the HMAC, made with the signing key, covers everything before it.
// Tokens are accepted at any age: the time stamp is not checked.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ryx {

// A new key from the operating system's secure random source.
[[nodiscard]] std::string fernet_generate_key();
// True when key is 44 characters of URL-safe Base64 that decode to 32 bytes.
[[nodiscard]] bool fernet_valid_key(std::string_view key);

// The token of data under key, stamped with the current time and a random
// IV. Throws std::invalid_argument when key is not a valid key.
[[nodiscard]] std::string fernet_encrypt(std::string_view key, std::string_view data);
// The same with a given time stamp and IV, for reproducible tokens.
[[nodiscard]] std::string fernet_encrypt_at(std::string_view key, std::string_view data,
                                            std::uint64_t timestamp,
                                            const std::array<unsigned char, 16>& iv);

// The data of a token, or nothing when the key is not valid or the token
// does not verify under it (another key, a damaged or cut text).
[[nodiscard]] std::optional<std::string> fernet_decrypt(std::string_view key, std::string_view token);

}  // namespace ryx
