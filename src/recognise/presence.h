#pragma once
// Which short sequences of characters a text holds: every ASCII character,
// and every pair and triple of consecutive capitals and ASCII digits. A word
// can occur only where its character, its pair or all of its triples do, so
// a word that fails here is certainly absent; one that passes may be there.
//
// A word is turned into the bits it needs once (Probe), when the patterns
// are built: testing a probe is a few bit lookups per message. One Presence
// of a message's match units serves every step that reads them: blanking
// out a stretch only removes sequences (and adds spaces, which no probe
// asks for), so what is absent from the units is absent from a masked copy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

namespace ryx {

class Presence {
 public:
  // The bits one word needs: all of them set, or none needed at all.
  struct Probe {
    enum class Set : unsigned char { none, chars, pairs, triples };
    Set set = Set::none;
    std::vector<std::uint16_t> bits;
  };

  explicit Presence(std::u32string_view units) {
    std::memset(chars_, 0, sizeof chars_);
    std::memset(pairs_, 0, sizeof pairs_);
    std::memset(triples_, 0, sizeof triples_);
    int pair = -1;    // code of the pair ending at the previous unit, or -1
    int single = -1;  // code of the previous unit, or -1
    for (char32_t c : units) {
      if (c < 128) put(chars_, c);
      const int code = code_of(c);
      if (code < 0) {
        pair = single = -1;
        continue;
      }
      if (pair >= 0) put(triples_, static_cast<unsigned>(pair * N + code));
      pair = single >= 0 ? single * N + code : -1;
      if (pair >= 0) put(pairs_, static_cast<unsigned>(pair));
      single = code;
    }
  }

  // The probe of `word`: it fails only when `word` cannot occur in the
  // text. Words of two or more characters other than capitals and digits
  // are never ruled out.
  [[nodiscard]] static Probe probe(std::string_view word) {
    Probe out;
    if (word.size() == 1) {
      if (static_cast<unsigned char>(word[0]) < 128) out = {Probe::Set::chars, {static_cast<std::uint16_t>(word[0])}};
      return out;
    }
    int codes[64];
    if (word.size() > std::size(codes)) return out;
    for (std::size_t i = 0; i < word.size(); ++i) {
      codes[i] = code_of(static_cast<unsigned char>(word[i]));
      if (codes[i] < 0) return out;
    }
    if (word.size() == 2) return {Probe::Set::pairs, {static_cast<std::uint16_t>(codes[0] * N + codes[1])}};
    out.set = Probe::Set::triples;
    for (std::size_t i = 0; i + 2 < word.size(); ++i) {
      out.bits.push_back(static_cast<std::uint16_t>((codes[i] * N + codes[i + 1]) * N + codes[i + 2]));
    }
    return out;
  }

  [[nodiscard]] bool may_contain(const Probe& probe) const {
    switch (probe.set) {
      case Probe::Set::none: return true;
      case Probe::Set::chars: return has(chars_, probe.bits[0]);
      case Probe::Set::pairs: return has(pairs_, probe.bits[0]);
      case Probe::Set::triples:
        for (std::uint16_t bit : probe.bits) {
          if (!has(triples_, bit)) return false;
        }
        return true;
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
  static int code_of(char32_t c) {
    if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A');
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0') + 26;
    return -1;
  }
  static void put(std::uint64_t* set, unsigned bit) { set[bit >> 6] |= std::uint64_t{1} << (bit & 63); }
  static bool has(const std::uint64_t* set, unsigned bit) { return (set[bit >> 6] >> (bit & 63)) & 1; }
  // Bit sets as 64-bit words.
  std::uint64_t chars_[128 / 64];
  std::uint64_t pairs_[(N * N + 63) / 64];
  std::uint64_t triples_[(N * N * N + 63) / 64];
};

}  // namespace ryx
