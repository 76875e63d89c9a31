#pragma once
// Which short sequences of characters a text holds: every ASCII character,
// and every pair and triple of consecutive capitals and ASCII digits. A word
// can occur only where its character, its pair or all of its triples do, so
// a word that fails here is certainly absent; one that passes may be there.
// The triples are kept hashed into 4096 bits, which a message clears and
// fills in a fraction of the cost of one bit per triple: triples that share
// a bit can only let an absent word pass, never fail a present one.
//
// A word is turned into the bits it needs once (Probe), when the patterns
// are built: testing a probe is a few bit lookups per message. One Presence
// of a message's match units serves every step that reads them: blanking
// out a stretch only removes sequences (and adds spaces, which no probe
// asks for), so what is absent from the units is absent from a masked copy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

namespace ryx {

namespace detail {
// The capitals and digits in one code each, -1 for every other character.
constexpr int presence_code(char32_t c) {
  if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A');
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0') + 26;
  return -1;
}
constexpr std::array<std::int8_t, 128> presence_codes() {
  std::array<std::int8_t, 128> codes{};
  for (char32_t c = 0; c < 128; ++c) codes[c] = static_cast<std::int8_t>(presence_code(c));
  return codes;
}
}  // namespace detail

class Presence {
 public:
  // The bits one word needs, all of which must be set; none for a word that
  // is never ruled out. A word's first eight triples stand for all of them:
  // a longer word may then pass without its last triples, which costs a
  // search, never a match.
  struct Probe {
    std::uint8_t count = 0;
    std::array<std::uint16_t, 8> bits{};
  };

  explicit Presence(std::u32string_view units) {
    std::memset(bits_, 0, sizeof bits_);
    int pair = -1;    // code of the pair ending at the previous unit, or -1
    int single = -1;  // code of the previous unit, or -1
    for (char32_t c : units) {
      int code = -1;
      if (c < 128) {
        put(c);
        code = CODES[c];
      }
      if (code < 0) {
        pair = single = -1;
        continue;
      }
      if (pair >= 0) put(triple_bit(pair * N + code));
      pair = single >= 0 ? single * N + code : -1;
      if (pair >= 0) put(PAIRS + static_cast<unsigned>(pair));
      single = code;
    }
  }

  // The probe of `word`: it fails only when `word` cannot occur in the
  // text. Words of two or more characters other than capitals and digits
  // are never ruled out.
  [[nodiscard]] static Probe probe(std::string_view word) {
    Probe out;
    if (word.size() == 1) {
      if (static_cast<unsigned char>(word[0]) < 128) out = {1, {static_cast<std::uint16_t>(word[0])}};
      return out;
    }
    int codes[64];
    if (word.size() > std::size(codes)) return out;
    for (std::size_t i = 0; i < word.size(); ++i) {
      codes[i] = code_of(static_cast<unsigned char>(word[i]));
      if (codes[i] < 0) return out;
    }
    if (word.size() == 2) return {1, {static_cast<std::uint16_t>(PAIRS + codes[0] * N + codes[1])}};
    for (std::size_t i = 0; i + 2 < word.size() && out.count < out.bits.size(); ++i) {
      out.bits[out.count++] = static_cast<std::uint16_t>(triple_bit((codes[i] * N + codes[i + 1]) * N + codes[i + 2]));
    }
    return out;
  }

  [[nodiscard]] bool may_contain(const Probe& probe) const {
    for (std::uint8_t i = 0; i < probe.count; ++i) {
      if (!has(probe.bits[i])) return false;
    }
    return true;
  }

  // True when one of the words may be there.
  [[nodiscard]] bool may_contain_any(std::span<const Probe> probes) const {
    for (const Probe& p : probes) {
      if (may_contain(p)) return true;
    }
    return false;
  }

  [[nodiscard]] static std::vector<Probe> probes(std::span<const std::string_view> words) {
    std::vector<Probe> out;
    for (std::string_view w : words) out.push_back(probe(w));
    return out;
  }

 private:
  static constexpr int N = 36;
  static constexpr int code_of(char32_t c) { return detail::presence_code(c); }
  // code_of for ASCII, looked up: the constructor asks for every character.
  static constexpr std::array<std::int8_t, 128> CODES = detail::presence_codes();

  // One bit set: the ASCII characters, then the pairs, then the triples.
  static constexpr unsigned PAIRS = 128;
  static constexpr unsigned TRIPLES = PAIRS + N * N;
  static constexpr unsigned TRIPLE_BITS = 4096;
  // Multiplicative hashing: the top 12 bits of the product.
  static unsigned triple_bit(int triple) {
    return TRIPLES + ((static_cast<std::uint32_t>(triple) * 2654435761u) >> 20);
  }
  void put(unsigned bit) { bits_[bit >> 6] |= std::uint64_t{1} << (bit & 63); }
  [[nodiscard]] bool has(unsigned bit) const { return (bits_[bit >> 6] >> (bit & 63)) & 1; }
  std::uint64_t bits_[(TRIPLES + TRIPLE_BITS + 63) / 64];
};

}  // namespace ryx
