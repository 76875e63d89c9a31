#pragma once
// Maps a decorated channel post to one plain alphabet and one line layout:
// compatibility forms folded (NFKC), look-alike dashes, colons and slashes
// made ASCII, emoji and pictographs turned into spaces (or into the marker
// words HITMARK, FAILMARK and STOPMARK for the few that mean something),
// markdown marks removed, numbers written with a point and without
// thousands separators, spaces collapsed and blank lines thinned out.
// Letter case and line breaks are kept. Every text gives a result.

#include <string>
#include <string_view>

namespace ryx {

[[nodiscard]] std::u32string normalize(std::u32string_view text, bool decimal_comma = false);
[[nodiscard]] std::string normalize(std::string_view utf8, bool decimal_comma = false);
// normalize over the text itself: false when the text was normal already
// and was left untouched, which most posts are.
bool normalize_in_place(std::u32string& text, bool decimal_comma = false);

// The number rules of normalize alone. With decimal_comma a comma between
// two digit runs becomes a point; otherwise commas are removed from
// thousands-grouped numbers when the text shows that they are thousands
// separators, and a number grouped with one space before its last three
// digits and a decimal part is joined ("SL 1 950.5" -> "SL 1950.5"), as are
// whole numbers grouped by spaces when the text shows the spaces to be
// thousands separators ("65 000", or "18 250 - 18 270"). Digits are those of
// every script (category Nd).
[[nodiscard]] std::u32string fix_numbers(std::u32string_view text, bool decimal_comma = false);
[[nodiscard]] std::string fix_numbers(std::string_view utf8, bool decimal_comma = false);

// For a channel that has not said its number style: a comma between two
// digit runs that cannot be a list of two values becomes a point
// ("EURUSD 1,0850" -> "1.0850", "2330,50" -> "2330.50"), while lists such as
// "2360,2370" and "30,60" and three-digit groups such as "12,500" stay. The
// text keeps its length.
void guess_decimal_commas(std::u32string& text);

// A fingerprint of what a message says: 16 lower-case hexadecimal digits of
// the SHA-1 of its normalised, upper-cased text reduced to A-Z, 0-9 and ".".
// Case, spacing, line layout and decorative emoji do not change it.
[[nodiscard]] std::string content_hash(std::u32string_view text);
[[nodiscard]] std::string content_hash(std::string_view utf8);

// The character-by-character symbol cleaning of normalize alone.
[[nodiscard]] std::u32string _strip_symbols(std::u32string_view text);

}  // namespace ryx
