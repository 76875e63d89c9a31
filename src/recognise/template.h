#pragma once
// A channel's additions to the built-in recogniser: its own label words,
// instrument names, side words, follow-up phrases, lines to drop, cut
// markers and number habits. The empty template (every field at its
// default) leaves the built-in recogniser unchanged.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace ryx {

// Roles of label words, in this order.
inline constexpr std::array<std::string_view, 4> ROLES{"entry", "sl", "tp", "lot"};
// Kinds of follow-up phrases, in this order.
inline constexpr std::array<std::string_view, 7> FOLLOW_KINDS{"be",     "close", "partial", "cancel",
                                                              "tphit",  "slhit", "ignore"};

// A template text that cannot be loaded; what() is the reason for the user.
class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Maps kept in insertion order (the order of the JSON object they came from).
using WordLists = std::vector<std::pair<std::string, std::vector<std::string>>>;
using AliasList = std::vector<std::pair<std::string, std::string>>;

struct Template {
  std::string name;
  WordLists labels;          // role -> extra label words, roles in ROLES order
  AliasList aliases;         // alias text -> symbol (upper case)
  std::vector<std::string> buy_words;
  std::vector<std::string> sell_words;
  WordLists followups;       // kind -> extra phrases, kinds in the object's order
  std::vector<std::string> ignore_lines;
  std::vector<std::string> cut_after;
  std::string default_symbol;
  std::string units = "auto";      // "auto", "price", "pips" or "points"
  bool decimal_comma = false;
  std::string unlinked = "last";   // "last" or "all"
  long long min_words_commentary = 7;
  bool require_numbers = false;

  bool operator==(const Template&) const = default;

  // The words of one role or kind, or nullptr when the template has none.
  [[nodiscard]] const std::vector<std::string>* labels_for(std::string_view role) const;
  [[nodiscard]] const std::vector<std::string>* followups_for(std::string_view kind) const;

  // The JSON object of the template: the fourteen fields in the order above.
  [[nodiscard]] json to_dict() const;
  // to_dict pretty-printed: two blanks of indentation per level, non-ASCII
  // as UTF-8, no line end after the last brace. This is the template file.
  [[nodiscard]] std::string to_json() const;

  // Builds a template from a parsed JSON object with the cleaning rules:
  // unknown keys, roles and kinds, blank words, blank aliases and unknown
  // units/unlinked values are dropped or reset; alias symbols are
  // upper-cased. nullptr, JSON null and an empty object give the empty
  // template. Throws TemplateError for a value that is not an object, or a
  // field of the wrong JSON type (a list where a text is expected, a text
  // for decimal_comma, ...); null for a field keeps its default, and list
  // entries that are numbers or booleans are taken as their JSON text.
  [[nodiscard]] static Template from_dict(const json* object);
  // Parses text and builds the template. Empty or blank text, null, false,
  // 0, [] and "" give the empty template. Throws TemplateError when the text
  // is not valid JSON (or not UTF-8), is another value than an object, or
  // from_dict rejects it.
  [[nodiscard]] static Template from_json(std::string_view text);

  // Applies the cut markers (the text from the first occurrence of each
  // marker on is removed, letter case ignored) and then drops every line
  // that contains an ignored-line entry (letter case ignored). Works on the
  // raw message text, before normalisation.
  [[nodiscard]] std::u32string strip_text(std::u32string_view text) const;
  [[nodiscard]] std::string strip_text(std::string_view utf8) const;
};

// One pattern that matches any of the phrases (trimmed, upper-cased, without
// duplicates), for PCRE2 with 32-bit code units, one code unit per code point;
// empty when no phrase is non-blank. The phrases stand in a non-capturing
// group "(?:...|...)", longest escaped phrase first, so at one position the
// longer phrase wins. Every other character matches literally (ASCII
// punctuation is escaped with a backslash, controls as \x{..}), whatever the
// compile options. Each single space of a phrase becomes
//   [\x{09}-\x{0D}\x{1C}-\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*
// that is, any run, possibly empty, of white space: category Zs, TAB, LF,
// VT, FF, CR, U+001C..U+001F, U+0085, U+2028 and U+2029. The pattern has no
// boundaries and no capturing groups of its own.
[[nodiscard]] std::u32string words_regex(const std::vector<std::string>& phrases);

}  // namespace ryx
