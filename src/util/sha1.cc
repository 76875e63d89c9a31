#include "util/sha1.h"

#include <cstdint>
#include <algorithm>
#include <cstring>

namespace ryx {
namespace {

std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One 64-byte block into the state h.
void sha1_block(std::uint32_t h[5], const unsigned char* p) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
           (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
  }
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // The four groups of twenty rounds, each with its own function and constant.
  auto round = [&](int i, std::uint32_t f, std::uint32_t k) {
    const std::uint32_t next = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = next;
  };
  for (int i = 0; i < 20; ++i) round(i, (b & c) | (~b & d), 0x5A827999);
  for (int i = 20; i < 40; ++i) round(i, b ^ c ^ d, 0x6ED9EBA1);
  for (int i = 40; i < 60; ++i) round(i, (b & c) | (b & d) | (c & d), 0x8F1BBCDC);
  for (int i = 60; i < 80; ++i) round(i, b ^ c ^ d, 0xCA62C1D6);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

// Computed here rather than through a crypto library: the fingerprints are
// of short texts, one per signal, where the library's lookup of the
// algorithm and its context cost several times the hashing itself.
void sha1_hex_prefix(std::string_view bytes, char* out, std::size_t digits) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t whole = bytes.size() / 64 * 64;
  for (std::size_t at = 0; at < whole; at += 64) sha1_block(h, data + at);

  // The rest, a 1 bit, zeros and the length in bits, big-endian, in one or
  // two blocks.
  unsigned char tail[128] = {};
  const std::size_t rest = bytes.size() - whole;
  if (rest > 0) std::memcpy(tail, data + whole, rest);
  tail[rest] = 0x80;
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (std::size_t at = 0; at < tail_size; at += 64) sha1_block(h, tail + at);

  static constexpr char HEX[] = "0123456789abcdef";
  for (std::size_t i = 0; i < std::min<std::size_t>(digits, 40); ++i) {
    const auto byte = static_cast<unsigned char>(h[i / 8] >> (24 - 8 * (i / 2 % 4)));
    out[i] = HEX[i % 2 == 0 ? byte >> 4 : byte & 0xF];
  }
}

std::string sha1_hex(std::string_view bytes) {
  std::string out(40, '0');
  sha1_hex_prefix(bytes, out.data(), out.size());
  return out;
}

}  // namespace ryx
