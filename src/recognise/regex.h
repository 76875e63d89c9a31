#pragma once
// Regular expressions over code points (PCRE2, 32-bit code units, no UTF
// mode): backtracking with ordered alternation and greedy repetition.
//
// PCRE2's own \b, \w, \s and \d follow its bundled Unicode tables, which are
// older than the character data the recogniser uses. So patterns never use
// them. Instead the text is first turned into match units (match_units):
// every non-ASCII word character, every non-ASCII decimal digit and every
// combining mark is moved into a private range above U+10FFFF, where plain
// character classes can name them, and expand_classes() rewrites the escapes
// of a pattern into those classes. Positions in match units are positions in
// the text.

#include "recognise/unicode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

namespace ryx {

// The text as the matcher sees it (same length, position for position).
[[nodiscard]] std::u32string match_units(std::u32string_view text);
// True when match_units would give the text back as it is: no character
// of it is a non-ASCII word character, digit or mark.
[[nodiscard]] bool units_are_text(std::u32string_view text);
// The code point behind one match unit.
[[nodiscard]] char32_t from_match_unit(char32_t unit);
namespace detail {
// Non-ASCII word characters, non-ASCII digits and combining marks move up
// by these offsets; the ranges lie above every code point.
constexpr char32_t WORD_BASE = 0x200000;
constexpr char32_t DIGIT_BASE = 0x400000;
constexpr char32_t MARK_BASE = 0x600000;
[[nodiscard]] int unit_digit_value_slow(char32_t unit);
}  // namespace detail
// The decimal value of a digit unit (ASCII or any script), else -1.
[[nodiscard]] inline int unit_digit_value(char32_t unit) {
  return unit < 128 ? uni::digit_value(unit) : detail::unit_digit_value_slow(unit);
}
// The value of a number written in units (digits of any script, at most
// one point), read as the nearest double; too large a value gives infinity.
[[nodiscard]] double unit_number_value(std::u32string_view units);
// True for the units of word characters (letters and numbers of any script,
// and "_"): every unit of the word range is one (see match_units).
[[nodiscard]] inline bool unit_is_word(char32_t unit) {
  return unit < 128 ? uni::is_word_char(unit) : unit >= detail::WORD_BASE && unit < detail::MARK_BASE;
}

// Rewrites an ASCII pattern: \b (word boundary), \w (word character), \s
// (white space, line breaks included), \h (white space within a line: all
// but the line feed), \d (decimal digit of any script) and
// \N (a number: digits, and a point with digits when a point followed by a
// digit comes next) become classes over match units. \< and \> are the
// cheap forms of \b where one side is known to be a word character: \<
// before an element that begins with one (no word character before it),
// \> after an element that ends with one (none after it). A general \b
// costs several times more, since the matcher cannot skip ahead to the
// possible first characters. Other text is kept.
[[nodiscard]] std::u32string expand_classes(std::string_view pattern);
// Turns the literal characters of a pattern into match units, so that a
// pattern built from outside phrases matches the units of its own text.
[[nodiscard]] std::u32string pattern_units(std::u32string_view pattern);

// The class of word-character units, for patterns assembled by hand.
[[nodiscard]] std::u32string_view word_class();
// The class of the units that continue a word of any script: word
// characters and combining marks. A Devanagari word ends in a vowel sign,
// which is no word character, so a whole word of such a script is bounded
// by this class rather than by \b.
[[nodiscard]] std::u32string_view word_or_mark_class();
// The same without digits: what a level label may not touch (TP1 is a label
// and its index, a label inside a longer word is none).
[[nodiscard]] std::u32string_view letter_or_mark_class();

class Regex {
 public:
  // Throws std::invalid_argument with PCRE2's message for a bad pattern.
  explicit Regex(std::u32string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  struct Match {
    int start = -1;
    int end = -1;
    // The start and end of every group, -1 when unset: `count` numbers,
    // held inline when they fit (the recogniser's patterns have a few
    // groups, and a match then allocates nothing), else in `more`.
    std::array<int, 32> inline_groups{};
    std::vector<int> more;
    std::size_t count = 0;
    [[nodiscard]] const int* groups() const { return count <= inline_groups.size() ? inline_groups.data() : more.data(); }
  };

  // The leftmost match starting at or after `from` (lookbehind sees the
  // text before `from`). Nothing matches when the search runs out of its
  // step budget, which the recogniser's patterns never reach.
  [[nodiscard]] bool search(std::u32string_view units, std::size_t from, Match& match) const;
  // A match anchored exactly at `at`.
  [[nodiscard]] bool match_at(std::u32string_view units, std::size_t at, Match& match) const;

  // The first set group of that name: start and end, or -1, -1.
  [[nodiscard]] std::pair<int, int> group(const Match& match, std::string_view name) const;

  // A group name looked up once: the numbers of the groups so named, in the
  // order group() tries them. None when the pattern has no such group.
  struct GroupName {
    std::array<std::uint16_t, 3> numbers{};  // small: tables of patterns hold several
    std::uint16_t count = 0;
  };
  // Throws std::logic_error for a name shared by more groups than a
  // GroupName holds.
  [[nodiscard]] GroupName group_name(std::string_view name) const;
  // group() for a name looked up by this pattern's group_name.
  [[nodiscard]] static std::pair<int, int> group(const Match& match, const GroupName& name) {
    const int* groups = match.groups();
    for (std::size_t k = 0; k < name.count; ++k) {
      const std::size_t i = 2 * static_cast<std::size_t>(name.numbers[k]);
      if (i + 1 < match.count && groups[i] >= 0) return {groups[i], groups[i + 1]};
    }
    return {-1, -1};
  }

 private:
  [[nodiscard]] bool run(std::u32string_view units, std::size_t from, unsigned options, Match& match) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A compiled pattern from a per-thread cache, for patterns that depend on a
// template (compiling costs far more than matching).
[[nodiscard]] std::shared_ptr<const Regex> cached_regex(const std::u32string& pattern);

}  // namespace ryx
