/*
 * Builds and opens Fernet tokens with OpenSSL. Encryption lays down the header, adds the cipher
 * text and signs both; decryption checks the sizes, version and signature before it deciphers
 * anything. Both get their key from decode_key, whose result wipes itself when it goes out of
 * scope. A bad key makes encryption throw, while decryption answers a bad key or token with
 * nothing.
 */
#include "storage/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "util/base64.h"

namespace ryx {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char VERSION = 0x80;
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t HALF_KEY = 16;
constexpr std::size_t IV_BYTES = 16;
constexpr std::size_t BLOCK = 16;
constexpr std::size_t MAC_BYTES = 32;
// Version, time stamp and IV: 1 + 8 + 16 = 25 bytes.
constexpr std::size_t HEADER_BYTES = 1 + 8 + IV_BYTES;

// A view without a copy: bytes must outlive it and must not be resized meanwhile.
std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The key's bytes, wiped from memory when they go.
struct KeyBytes {
  std::string bytes;
  explicit KeyBytes(std::string b) : bytes(std::move(b)) {}
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  // Not copyable, so that no second copy of the key arises from passing this around.
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  [[nodiscard]] const unsigned char* signing() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
  // Bytes 0 to 15 sign, bytes 16 to 31 encrypt. Both pointers are valid only while this object
  // lives.
  [[nodiscard]] const unsigned char* encryption() const { return signing() + HALF_KEY; }
};

// Null for anything but a valid key. Both size checks are needed: 32 bytes take 44 characters with
// padding, but so do 33 bytes, and the text check also turns away a key written without its
// padding.
std::unique_ptr<KeyBytes> decode_key(std::string_view key) {
  if (key.size() != 44) return nullptr;
  auto bytes = base64url_decode(key);
  if (!bytes || bytes->size() != KEY_BYTES) {
    // Bytes of the wrong count may still be key material, so they are wiped too.
    if (bytes) OPENSSL_cleanse(bytes->data(), bytes->size());
    return nullptr;
  }
  return std::make_unique<KeyBytes>(std::move(*bytes));
}

// Reads exactly HALF_KEY bytes from key, so the pointer must have 16 bytes behind it.
Bytes hmac_sha256(const unsigned char* key, const unsigned char* data, std::size_t size) {
  Bytes mac(MAC_BYTES);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key, HALF_KEY, data, size, mac.data(), &length) == nullptr ||
      length != MAC_BYTES) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return mac;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

Cipher new_cipher() {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::runtime_error("cannot create a cipher context");
  return ctx;
}

}  // namespace

std::string fernet_generate_key() {
  Bytes key(KEY_BYTES);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    throw std::runtime_error("the secure random source failed");
  }
  std::string text = base64_encode(as_text(key), Base64::url, true);
  // Wipes the raw bytes; the returned text is the key itself and is left to the caller.
  OPENSSL_cleanse(key.data(), key.size());
  return text;
}

bool fernet_valid_key(std::string_view key) { return decode_key(key) != nullptr; }

std::string fernet_encrypt(std::string_view key, std::string_view data) {
  // A fresh IV for each token makes equal data encrypt to different texts.
  std::array<unsigned char, IV_BYTES> iv{};
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
    throw std::runtime_error("the secure random source failed");
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return fernet_encrypt_at(key, data, static_cast<std::uint64_t>(now.count()), iv);
}

// Reusing an IV under one key shows which data begin alike. Five bytes of data give 25 + 16 + 32 =
// 73 bytes, which is 100 characters of Base64.
std::string fernet_encrypt_at(std::string_view key, std::string_view data, std::uint64_t timestamp,
                              const std::array<unsigned char, 16>& iv) {
  const auto raw = decode_key(key);
  if (!raw) throw std::invalid_argument("not a valid Fernet key");
  const unsigned char* signing = raw->signing();
  const unsigned char* encryption = raw->encryption();

  Bytes token;
  token.reserve(HEADER_BYTES + data.size() + BLOCK + MAC_BYTES);
  token.push_back(VERSION);
  // Highest byte first; the cast keeps the low 8 bits of each shifted value.
  for (int shift = 56; shift >= 0; shift -= 8) token.push_back(static_cast<unsigned char>(timestamp >> shift));
  token.insert(token.end(), iv.begin(), iv.end());

  Cipher ctx = new_cipher();
  // Padding adds 1 to 16 bytes, so one extra block is always enough: 5 bytes of data become 16,
  // and 16 become 32.
  token.resize(HEADER_BYTES + data.size() + BLOCK);
  int written = 0;
  int final_bytes = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption, iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), token.data() + HEADER_BYTES, &written,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), token.data() + HEADER_BYTES + written, &final_bytes) != 1) {
    throw std::runtime_error("AES-128-CBC encryption failed");
  }
  // Drops the unused room before signing, since the signature must cover exactly the header and
  // cipher text. With 5 bytes of data, 46 bytes shrink to 41.
  token.resize(HEADER_BYTES + static_cast<std::size_t>(written + final_bytes));

  const Bytes mac = hmac_sha256(signing, token.data(), token.size());
  token.insert(token.end(), mac.begin(), mac.end());
  return base64_encode(as_text(token), Base64::url, true);
}

std::optional<std::string> fernet_decrypt(std::string_view key, std::string_view token) {
  const auto raw = decode_key(key);
  if (!raw) return std::nullopt;
  const auto text = base64url_decode(token);
  // Even empty data pads to one block, so the shortest token has 73 bytes. The check also keeps
  // the subtraction below from wrapping around.
  if (!text || text->size() < HEADER_BYTES + BLOCK + MAC_BYTES) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text->data());
  const std::size_t cipher_bytes = text->size() - HEADER_BYTES - MAC_BYTES;
  if (cipher_bytes % BLOCK != 0 || bytes[0] != VERSION) return std::nullopt;

  const std::size_t signed_bytes = text->size() - MAC_BYTES;
  const Bytes mac = hmac_sha256(raw->signing(), bytes, signed_bytes);
  // Compares in constant time, so the duration does not tell how many bytes matched. It comes
  // before deciphering, so altered cipher text never reaches the padding check.
  if (CRYPTO_memcmp(mac.data(), bytes + signed_bytes, MAC_BYTES) != 0) return std::nullopt;

  Cipher ctx = new_cipher();
  std::string plain(cipher_bytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int written = 0;
  int final_bytes = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, raw->encryption(),
                         bytes + 1 + 8) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &written, bytes + HEADER_BYTES,
                        static_cast<int>(cipher_bytes)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + written, &final_bytes) != 1) {
    return std::nullopt;
  }
  // Cuts off the padding: for a 5-byte text, 16 bytes shrink to 5.
  plain.resize(static_cast<std::size_t>(written + final_bytes));
  return plain;
}

}  // namespace ryx
