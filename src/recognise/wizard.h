#pragma once
// The template wizard: from a few example posts of one channel it proposes
// template changes (lines to ignore, label words for numbers that were not
// read, a default symbol, the pips unit, requiring numbers, the decimal
// comma), and merges an accepted proposal into a template. It reads
// templates and never changes one in place.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recognise/parsed.h"
#include "recognise/template.h"
#include "util/json.h"

namespace ryx {

// One proposed change: `patch` is the partial template that apply_patch
// merges. Two suggestions may share an id.
struct Suggestion {
  std::string id;
  std::string title;
  std::string why;
  json patch = json::object();

  bool operator==(const Suggestion&) const = default;
  // The object with the keys id, title, why, patch in this order.
  [[nodiscard]] json to_dict() const;
};

// A patch that cannot be merged: list entries that are not texts, or a map
// field (labels, followups, aliases) that does not hold a map.
class PatchError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Texts that make a line look like a footer or an advert, compared with
// the upper-cased line as plain substrings (so JOINED and PROMOTION count).
// A mention (an at sign and four or more word characters) counts as well;
// has_footer_hint checks both.
// T.ME is Telegram's short-link domain.
inline constexpr std::array<std::string_view, 17> FOOTER_HINTS{
    "JOIN",    "VIP",           "DISCLAIMER",   "MANAGEMENT", "T.ME",    "HTTP",
    "WWW.",    "SUBSCRIBE",     "CONTACT",      "ADMIN",      "NOT FINANCIAL",
    "RISK WARNING", "FOLLOW US", "PREMIUM",     "PROMO",      "REFERRAL", "BROKER"};

// Words before a number that name its unit or join numbers, never a level.
inline constexpr std::array<std::string_view, 10> NEVER_LABELS{"PIPS", "PIP", "POINTS", "LOT", "LOTS",
                                                               "RISK", "AND",  "OR",     "THE", "AT"};

// A stand-alone number: digits of any script, optionally a point and more
// digits, with no word character or point before it and no word character
// after it. When a word character follows the fraction, the number ends
// before the point ("2350.5x" holds 2350).
struct NumberMatch {
  int start = 0;
  int end = 0;
  double value = 0.0;
};
struct NumberPattern {
  [[nodiscard]] std::vector<NumberMatch> find_all(std::u32string_view text) const;
};
inline constexpr NumberPattern NUM{};

// True when any span overlaps the range [start, end): a span from x to y
// overlaps unless end <= x or start >= y.
[[nodiscard]] bool covered(const std::vector<Span>& spans, int start, int end);

// True when the upper-cased line holds one of the whole words SL, TP, STOP,
// TARGET, ENTRY, BUY, SELL and also a stand-alone number.
[[nodiscard]] bool has_levels(std::u32string_view line);
// True when the line, in any letter case, holds a footer hint or a mention.
[[nodiscard]] bool has_footer_hint(std::u32string_view line);

// The proposals for the examples (blank ones left out) under the template:
// lines to ignore, then label words, then the default symbol, then the
// pips unit, then requiring numbers (when an example reads as a market
// order without entry, SL and TP), then the decimal comma (when an example
// holds a number such as 1,08500: a comma, four or more digits, no point). A line on which the reading found anything, or a line with
// levels, is never proposed for ignoring: dropping it would silence the
// channel's signals.
[[nodiscard]] std::vector<Suggestion> suggest(const std::vector<std::string>& examples, const Template& tpl);

// A copy of the template with the patch merged: word lists (labels and
// followups per role or kind, ignore_lines, cut_after, buy_words,
// sell_words) gain the words they do not hold yet in any letter case,
// aliases are set (symbols upper-cased), other fields are replaced, and
// unknown keys are ignored; the result goes through the template loader's
// cleaning. Null or an empty object merges nothing. Throws PatchError for a
// patch of the wrong shape, and TemplateError when the merged template
// cannot be loaded.
[[nodiscard]] Template apply_patch(const Template& tpl, const json& patch);

}  // namespace ryx
