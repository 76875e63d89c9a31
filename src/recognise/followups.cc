#include "recognise/followups.h"

#include "recognise/regex.h"
#include "recognise/template.h"

#include <algorithm>
#include <memory>

namespace ryx {

namespace {

// One built-in follow-up pattern. Patterns are written in PCRE2 syntax with
// the escapes of expand_classes (\b, \s, \d, \N over any script). Named
// groups: d is a TP digit, o an ordinal word, n a price, p a percentage.
struct FollowPattern {
  std::string_view kind;
  std::string_view pattern;
  int index = 0;  // the TP number an entry gives without a capture
};

#define SL_WORD R"((?:SL|STOP\s?LOSS|STOPLOSS|STOP))"
#define SL_OR_LOSS R"((?:SL|STOP\s?LOSS|STOPLOSS))"
#define TP_DIGIT R"(\s?-?\s?(?<d>\d))"

// Tried in this order; an earlier entry takes its stretch of text first.
constexpr FollowPattern FOLLOW_PATTERNS[] = {
    {"tphit",
     R"(\b(?<o>FIRST|1ST|SECOND|2ND|THIRD|3RD|FOURTH|4TH|FIFTH|5TH|FINAL|LAST)\s+(?:TARGET|TP)\s+)"
     R"((?:IS\s+|WAS\s+|HAS\s+BEEN\s+)?(?:HIT+|DONE|REACHED|SMASHED|ACHIEVED|HITMARK))"},
    {"tphit",
     R"(\b(?:TP|T|TARGET|TGT|TAKE\s?PROFIT)\s?-?\s?(?<d>\d)?\s*(?:IS\s+|WAS\s+|HAS\s+BEEN\s+|GOT\s+)?)"
     R"((?:HIT+|HITMARK|DONE|REACHED|SMASHED|ACHIEVED|TOUCHED|SECURED|BOOKED|TAKEN|CLOSED\s+IN\s+PROFIT))"},
    {"tphit", R"(\b(?:TP|TARGET))" TP_DIGIT R"(\s*[:=@\-]?\s*\N\s*(?:PIPS?\s*)?(?:HITMARK|HIT+|DONE))"},
    {"tphit", R"(\b(?:TP|TARGET)\s*[:=@\-]?\s*\N\s*(?:PIPS?\s*)?HITMARK)"},
    {"tphit",
     R"(\bALL\s+(?:TARGETS?|TPS?|TAKE\s?PROFITS?)\s+(?:ARE\s+|WERE\s+|HAVE\s+BEEN\s+)?)"
     R"((?:HIT+|DONE|REACHED|SMASHED|ACHIEVED|HITMARK))",
     99},
    {"tphit", R"(\b(?:HIT|REACHED)\s+(?:TP|TARGET))" TP_DIGIT},
    {"slhit",
     R"(\b)" SL_WORD R"(\s*(?:IS\s+|WAS\s+|HAS\s+BEEN\s+|GOT\s+)?(?:HIT+|FAILMARK|TRIGGERED|TAKEN|REACHED))"
     R"(|\bSTOPPED\s+OUT\b)"
     R"(|\bHIT\s+(?:THE\s+|OUR\s+)?(?:SL|STOP\s?LOSS)\b)"},
    {"sl_tp",
     R"(\b(?:MOVE|SET|PUT|SHIFT|TRAIL|PLACE|ADJUST|CHANGE)?\s*(?:THE\s+|YOUR\s+)?(?:SL|STOP\s?LOSS|STOP))"
     R"(\s*(?:TO|AT|@|=|ON|IN)\s*(?:THE\s+)?(?:TP|TARGET))" TP_DIGIT},
    {"be",
     R"(\bBREAK\s?-?\s?EVEN\b)"
     R"(|\bB\s?/\s?E\b)"
     R"(|\bRISK\s?-?\s?FREE\b)"
     R"(|\bNO\s+RISK\b)"
     R"(|\bFREE\s+(?:TRADE|RIDE)\b)"
     R"(|\b(?:SL|STOP\s?LOSS|STOP)\s*(?:TO|AT|@|=|ON|IN)\s*(?:THE\s+)?)"
     R"((?:ENTRY|BE|OPEN|COST|ENTRY\s+PRICE|OPEN\s+PRICE)\b)"
     R"(|\b(?:MOVE|SET|PUT|SHIFT)\s+(?:\w+\s+){0,3}(?:TO|AT|ON)\s+(?:THE\s+)?(?:BE|ENTRY|BREAKEVEN|COST)\b)"
     R"(|(?m:^)\s*BE\s*(?:NOW)?\s*!*\s*(?m:$))"
     R"(|\bSET\s+BE\b)"
     R"(|\bSL\s+BE\b)"
     R"(|\bBE\s+NOW\b)"},
    {"partial",
     R"(\bCLOSE\s+(?:OUT\s+)?(?<p>\d{1,3})\s?%)"
     R"(|\b(?<p>\d{1,3})\s?%\s+(?:CLOSE|CLOSED|OFF|OUT)\b)"
     R"(|\bCLOSE\s+(?:THE\s+|YOUR\s+)?HALF\b)"
     R"(|\bHALF\s+(?:CLOSE|OFF|OUT)\b)"
     R"(|\bCLOSE\s+(?:PARTIAL|PARTIALLY)\b)"
     R"(|\b(?:PARTIAL|PARTIALLY)\s+(?:CLOSES?|PROFITS?|TPS?)\b)"
     R"(|\bTAKE\s+(?:SOME\s+)?PARTIALS?\b)"
     R"(|\bSECURE\s+(?:SOME\s+|PARTIAL\s+)?(?:PROFITS?|PARTIALS?|GAINS?)\b)"
     R"(|\bBOOK\s+(?:SOME\s+|PARTIAL\s+)PROFITS?\b)"
     R"(|\bCLOSE\s+(?:SOME|A\s+PART)\b)"
     R"(|\bREDUCE\s+(?:LOTS?|POSITION|SIZE|RISK)\b)"},
    {"close_leg", R"(\bCLOSE\s+(?:THE\s+)?(?:TP|TARGET))" TP_DIGIT R"(\b)"},
    {"close",
     R"(\b(?:CLOSE|EXIT|SHUT|KILL|CUT|LIQUIDATE)\s*(?:ALL|NOW|IT|EVERYTHING|FULL|FULLY|ENTIRE)"
     R"(|(?:THE\s+|ALL\s+|YOUR\s+|OUR\s+)?(?:TRADES?|POSITIONS?|ORDERS?|BUYS?|SELLS?|LONGS?|SHORTS?|ENTRY|ENTRIES))\b)"
     R"(|(?m:^)\s*(?:CLOSE|EXIT)\s*!*\s*(?m:$))"
     R"(|\bCLOSE\s+(?:THE\s+)?(?:REST|REMAINING|REMAINDER|RUNNERS?)\b)"
     R"(|\bCLOSE\s+(?:THE\s+)?(?:TRADE|POSITION)\b)"
     R"(|\bTAKE\s+(?:THE\s+)?PROFITS?\s+NOW\b)"
     R"(|\bCLOSE\s+(?:IN\s+)?(?:PROFIT|LOSS)\b)"
     R"(|\bCLOSE\s+(?:EARLY|MANUALLY)\b)"
     R"(|\bEXIT\s+(?:THE\s+)?TRADE\b)"
     R"(|\b(?:CLOSING|EXITING)\s+(?:THE\s+|THIS\s+|ALL\s+|OUR\s+)?)"
     R"((?:TRADES?|POSITIONS?|IT|EVERYTHING|NOW|HERE)\b)"},
    {"cancel",
     R"(\b(?:CANCEL|CANCELED|CANCELLED)\b)"
     R"(|\bDELETE\s+(?:THE\s+|ALL\s+)?(?:PENDING|ORDERS?|LIMITS?|SIGNAL|ENTRY)\b)"
     R"(|\bREMOVE\s+(?:THE\s+|ALL\s+)?(?:PENDING|ORDERS?|LIMITS?|ENTRY)\b)"
     R"(|\bVOID\b)"
     R"(|\b(?:INVALID|INVALIDATED)\b)"
     R"(|\bNOT\s+(?:ACTIVE|ACTIVATED|TRIGGERED|VALID)\b)"
     R"(|\bDON'?T\s+(?:ENTER|TAKE)\b)"
     R"(|\bIGNORE\s+(?:THE\s+|THIS\s+|PREVIOUS\s+|LAST\s+)?(?:SIGNAL|ORDER|TRADE|ENTRY)\b)"
     R"(|\bNO\s+(?:LONGER\s+)?VALID\b)"},
    {"slmove",
     R"(\b(?:MOVE|SET|CHANGE|UPDATE|ADJUST|MODIFY|NEW|PUT|SHIFT|TRAIL|PLACE|RAISE|LOWER|TIGHTEN)\s+)"
     R"((?:THE\s+|YOUR\s+|OUR\s+)?)" SL_WORD R"(\s*(?:TO|AT|@|=|:|-|ON)?\s*(?<n>\N))"},
    {"slmove", R"(\b)" SL_OR_LOSS R"(\s+(?:MOVED\s+|CHANGED\s+|UPDATED\s+|NOW\s+)?TO\s*(?<n>\N))"},
    {"slmove", R"(\b)" SL_OR_LOSS R"(\s+(?:MOVED|CHANGED|UPDATED|NOW)\s+(?:AT|@)\s*(?<n>\N))"},
    {"tpmove",
     R"(\b(?:MOVE|SET|CHANGE|UPDATE|ADJUST|MODIFY|NEW|PUT|SHIFT|EXTEND)\s+(?:THE\s+|YOUR\s+)?)"
     R"((?:TP|TARGET|TAKE\s?PROFIT)\s?-?\s?(?:(?<d>\d)(?![\d.]))?\s*(?:TO|AT|@|=|:|-)?\s*(?<n>\N))"},
    {"tpmove",
     R"(\b(?:TP|TARGET)\s?-?\s?(?<d>\d)?\s+(?:MOVED|CHANGED|UPDATED|NOW)\s+(?:TO|AT|@)\s*(?<n>\N))"},
};

#undef SL_WORD
#undef SL_OR_LOSS
#undef TP_DIGIT

struct CompiledPattern {
  std::string_view kind;
  std::shared_ptr<const Regex> regex;
  int index = 0;
};

const std::vector<CompiledPattern>& builtin_patterns() {
  static const std::vector<CompiledPattern> patterns = [] {
    std::vector<CompiledPattern> out;
    for (const FollowPattern& p : FOLLOW_PATTERNS) {
      out.push_back({p.kind, std::make_shared<const Regex>(expand_classes(p.pattern)), p.index});
    }
    return out;
  }();
  return patterns;
}

// A template phrase must not continue a word: when its first character is a
// word character, the one before it must not be one, and likewise at its end.
std::u32string wrap_phrases(const std::u32string& phrases) {
  const std::u32string w(word_class());
  return U"(?:(?<!" + w + U")|(?!" + w + U"))" + pattern_units(phrases) + U"(?:(?!" + w + U")|(?<!" + w + U"))";
}

double number_value(std::u32string_view units) {
  std::string ascii;
  for (char32_t c : units) {
    const int d = unit_digit_value(c);
    ascii += d >= 0 ? static_cast<char>('0' + d) : '.';
  }
  return std::strtod(ascii.c_str(), nullptr);
}

bool overlaps(const Span& a, int start, int end) { return a.start < end && start < a.end; }

}  // namespace

int ordinal_number(std::u32string_view word) {
  for (const auto& [name, number] : ORDINALS) {
    if (word.size() == name.size() && std::equal(word.begin(), word.end(), name.begin())) return number;
  }
  return 0;
}

FollowScan scan_followups(std::u32string_view units, const Template& tpl) {
  // Template kinds go in front of the built-in ones, each new one in front
  // of those before it: the last kind of the map is tried first.
  std::vector<CompiledPattern> patterns;
  for (const auto& [kind, phrases] : tpl.followups) {
    if (kind == "ignore") continue;
    const std::u32string alternation = words_regex(phrases);
    if (alternation.empty()) continue;
    patterns.insert(patterns.begin(), {kind, cached_regex(wrap_phrases(alternation)), 0});
  }
  const std::vector<CompiledPattern>& builtin = builtin_patterns();
  patterns.insert(patterns.end(), builtin.begin(), builtin.end());

  FollowScan scan;
  std::vector<Span> taken;
  Regex::Match m;
  for (const CompiledPattern& p : patterns) {
    std::size_t from = 0;
    while (from <= units.size() && p.regex->search(units, from, m)) {
      from = m.end > m.start ? static_cast<std::size_t>(m.end) : static_cast<std::size_t>(m.end) + 1;
      if (std::any_of(taken.begin(), taken.end(), [&](const Span& t) { return overlaps(t, m.start, m.end); })) {
        continue;
      }
      Action action{std::string(p.kind), 0.0, p.index};
      if (const auto [s, e] = p.regex->group(m, "d"); s >= 0) action.index = unit_digit_value(units[s]);
      if (const auto [s, e] = p.regex->group(m, "o"); s >= 0) {
        action.index = ordinal_number(units.substr(s, e - s));
      }
      if (const auto [s, e] = p.regex->group(m, "n"); s >= 0) action.value = number_value(units.substr(s, e - s));
      if (action.kind == "partial") {
        const auto [s, e] = p.regex->group(m, "p");
        action.value = s >= 0 ? number_value(units.substr(s, e - s)) : 50.0;
        if (action.value == 0.0) continue;
        if (action.value >= 100.0) action = Action{"close", 0.0, 0};
      }
      taken.push_back({m.start, m.end, "follow"});
      if (std::find(scan.actions.begin(), scan.actions.end(), action) != scan.actions.end()) continue;
      scan.spans.push_back({m.start, m.end, "follow"});
      scan.actions.push_back(std::move(action));
    }
  }

  if (const auto* ignore = tpl.followups_for("ignore"); ignore && !ignore->empty()) {
    const std::u32string alternation = words_regex(*ignore);
    if (!alternation.empty()) scan.ignored = cached_regex(pattern_units(alternation))->search(units, 0, m);
  }
  return scan;
}

}  // namespace ryx
