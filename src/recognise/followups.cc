#include "recognise/followups.h"

#include "recognise/presence.h"
#include "recognise/regex.h"
#include "recognise/symbols.h"
#include "recognise/template.h"
#include "recognise/template_cache.h"
#include "util/log.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

namespace ryx {

using namespace std::literals;

namespace {

// One built-in follow-up pattern. Patterns are written in PCRE2 syntax with
// the escapes of expand_classes (\b, \<, \>, \s, \d, \N over any script).
// Line start and line end are written (?<![^\n]) and (?![^\n]): the same as
// ^ and $ of multi-line mode, but they leave the matcher free to skip ahead
// to the characters a match can begin with.
//
// Gaps are possessive (\s*+, \s++) wherever what follows cannot begin with
// white space, so giving characters back could never help: the matches are
// those of the plain form, but a long run of white space costs linear time
// instead of quadratic. Only the gaps before a line end keep backtracking,
// and there "gap, optional NOW, gap, any !, gap" is written as the same
// language with one gap per optional part.
//
// Alternatives that begin with \< share one in front of a group, so the
// boundary is tested once at each position rather than once per
// alternative; the group adds no capture and changes no match.
//
// Named groups: d is a TP digit, o an ordinal word, n a price, p a
// percentage, s a word that must name an instrument (a match whose word
// names none is no match).
//
// `needs` lists words that every match contains, in groups separated by a
// space: a match holds at least one word of each group ("SL|STOP TO": SL or
// STOP, and TO). A text that holds no word of some group cannot match, and
// the pattern is not run over it. Where the alternatives of a pattern need
// different words, the lists of each are separated by ";" and a text must
// pass one of them ("CLOSE;TAKE NOW": CLOSE, or TAKE and NOW). The words
// leave the gaps and boundaries of the pattern out, so each is written
// exactly as the pattern spells it.
//
// `core`, when given, is a part of the pattern that every match holds and
// that is cheap to search for (it begins with a letter, where the whole
// pattern may begin at any space): a text where the core is not found is
// not scanned with the whole pattern.
struct FollowPattern {
  std::string_view kind;
  std::string_view needs;
  std::string_view pattern;
  int index = 0;  // the TP number an entry gives without a capture
  std::string_view core = {};
  // For a pattern with a line-start alternative: the pattern without it,
  // its text after LINE_START, and the letters the word after its leading
  // white space begins with. That alternative holds no named group.
  std::string_view apart = {};
  std::string_view alone = {};
  std::string_view alone_first = {};
};

#define SL_WORD R"((?:SL|STOP\s?LOSS|STOPLOSS|STOP))"
#define SL_OR_LOSS R"((?:SL|STOP\s?LOSS|STOPLOSS))"
// A target's number: one digit that does not begin a price (in TP 2370 the
// 2 numbers no target).
#define TP_DIGIT R"(\s?-?\s?(?<d>\d)(?![\d.]))"
// The share a partial close may name right after its words (PARTIAL CLOSE
// 25%, TAKE PARTIALS 30%): without it a partial close is half the position.
#define PARTIAL_SHARE R"((?:\s++(?<p>\d{1,3})\s?%)?)"
// A price: the whole number, and not an ordinal such as the 2 of 2ND.
#define PRICE R"((?<n>(?>\N))(?!(?:ST|ND|RD|TH)\>))"
// A stop moved onto a target named by its price (SL TO TP 2360): the price.
#define TARGET_PRICE R"((?:(?:THE\s++)?(?:TP|TARGET)\s*+)?)" PRICE

// A line-start alternative is held apart as well: written in the pattern
// after LINE_START, it could begin at any white space, so the matcher would
// try it at each one. Its text after LINE_START is searched only where a
// line begins, and the pattern without it everywhere else (see LineSplit).
#define LINE_START R"((?<![^\n]))"
#define BE_WORDS                                                                                       \
  R"(\<(?:BREAK\s?-?\s?EVEN\>)"                                                                        \
  R"(|B\s?/\s?E\>)"                                                                                    \
  R"(|RISK\s?-?\s?FREE\>)"                                                                             \
  R"(|NO\s++RISK\>)"                                                                                   \
  R"(|FREE\s++(?:TRADE|RIDE)\>)"                                                                       \
  R"(|(?:SL|STOP\s?LOSS|STOP)\s*+(?:TO|AT|@|=|ON|IN)\s*+(?:THE\s++)?)"                                 \
  R"((?:ENTRY|BE|OPEN|COST|ENTRY\s++PRICE|OPEN\s++PRICE)\>)"                                          \
  R"(|(?:MOVE|SET|PUT|SHIFT)\s++(?:\w+\s++){0,3}(?:TO|AT|ON)\s++(?:THE\s++)?(?:BE|ENTRY|BREAKEVEN|COST)\>))"
#define BE_ALONE R"(\s*+BE\s*(?:NOW\s*)?(?:!+\s*)?(?![^\n]))"
#define BE_SHORT R"(\<(?:SET\s++BE\>|SL\s++BE\>|BE\s++NOW\>))"
#define CLOSE_WORDS                                                                    \
  R"(\<(?:CLOSE|EXIT|SHUT|KILL|CUT|LIQUIDATE)\s*+(?:ALL|NOW|IT|EVERYTHING|FULL|FULLY|ENTIRE)" \
  R"(|(?:THE\s++|ALL\s++|YOUR\s++|OUR\s++)?(?:TRADES?|POSITIONS?|ORDERS?|BUYS?|SELLS?|LONGS?|SHORTS?|ENTRY|ENTRIES))\>)"
#define CLOSE_ALONE R"(\s*+(?:CLOSE|EXIT)\s*(?:!+\s*)?(?![^\n]))"
// A name of an instrument: ASCII letters and digits, or runs of them joined
// by the marks of names (XAU/USD, S&P, GER40.CASH). A word of another script
// squashes to nothing, which a template alias of that script squashes to
// as well. INSTRUMENT captures it as s, which must name an instrument.
#define NAME_WORD R"([A-Z0-9]++(?:[&./][A-Z0-9]++)*+)"
#define INSTRUMENT R"((?<s>)" NAME_WORD R"())"
// An instrument closed by name (CLOSE GOLD NOW, CLOSE GOLD AT 2355 NOW,
// CLOSE EURUSD alone at its line's end or its clause's: CLOSE GBPUSD AND
// MOVE SL TO BE ON GOLD), on one line: across a line break the name may
// begin a new signal. A price without NOW may be a level to close at later,
// so it needs NOW. CLOSE GBPUSD AND EURUSD NOW closes a list that this
// pattern does not read, so AND before a last word is no clause's end.
#define CLOSE_NAMED                                                                  \
  R"(\<CLOSE\h++)" INSTRUMENT                                                          \
  R"((?:(?:\h++(?:AT|@)\h*+\N)?\h++NOW\>|\h++AT\h++(?:THE\h++)?MARKET\>(?!\h++OPEN\>))" \
  R"(|\h*+[!.]*+\h*+(?![^\n])|\h*+(?=[,;]|AND\>(?!\h++[A-Z0-9&./]++(?:\h++NOW\>)?\h*+[!.]*+\h*+(?![^\n])))))"
// The instrument first, on a line of its own (GBPUSD CLOSE, GOLD - CLOSE):
// the name alone makes the line a close, so MARKET CLOSE and WEEKLY CLOSE
// are none. Bound to line start, so the matcher tries line starts only.
#define NAMED_CLOSE \
  R"((?m)^\h*+)" INSTRUMENT R"(\h*+(?:[:\-]\h*+)?CLOSE(?:\h++NOW)?\h*+[!.]*+\h*+(?![^\n]))"
#define CLOSE_SHORT                                               \
  R"(\<(?:CLOSE\s++(?:THE\s++)?(?:REST|REMAINING|REMAINDER|RUNNERS?)\>)" \
  R"(|CLOSE\s++(?:THE\s++)?(?:TRADE|POSITION)\>)"                 \
  R"(|TAKE\s++(?:THE\s++)?PROFITS?\s++NOW\>)"                     \
  R"(|CLOSE\s++(?:IN\s++)?(?:PROFIT|LOSS)\>)"                     \
  R"(|CLOSED?\s++(?:EARLY|MANUALLY)\>)"                           \
  R"(|CLOSE\s++AT\s++(?:THE\s++)?MARKET\>(?!\s++OPEN\>))"          \
  R"(|EXIT\s++(?:THE\s++)?TRADE\>)"                               \
  R"(|(?:CLOSING|EXITING)\s++(?:THE\s++|THIS\s++|ALL\s++|OUR\s++)?)" \
  R"((?:TRADES?|POSITIONS?|IT|EVERYTHING|NOW|HERE)\>))"

// Tried in this order; an earlier entry takes its stretch of text first.
constexpr FollowPattern FOLLOW_PATTERNS[] = {
    {"tphit", "HIT|DONE|REACHED|SMASHED|ACHIEVED FIRST|1ST|SECOND|2ND|THIRD|3RD|FOURTH|4TH|FIFTH|5TH|FINAL|LAST",
     R"(\<(?<o>FIRST|1ST|SECOND|2ND|THIRD|3RD|FOURTH|4TH|FIFTH|5TH|FINAL|LAST)\s++(?:TARGET|TP)\s++)"
     R"((?:IS\s++|WAS\s++|HAS\s++BEEN\s++)?(?:HIT+|DONE|REACHED|SMASHED|ACHIEVED|HITMARK))"},
    {"tphit", "HIT|DONE|REACHED|SMASHED|ACHIEVED|TOUCHED|SECURED|BOOKED|TAKEN|CLOSED",
     R"(\<(?:TP|T|TARGET|TGT|TAKE\s?PROFIT)\s?-?\s?(?<d>\d)?\s*+(?:IS\s++|WAS\s++|HAS\s++BEEN\s++|GOT\s++)?)"
     R"((?:HIT+|HITMARK|DONE|REACHED|SMASHED|ACHIEVED|TOUCHED|SECURED|BOOKED|TAKEN|CLOSED\s++IN\s++PROFIT))"},
    // A hit word after a target's price counts only on the price's own
    // line: on the next line it is a bullet before another target.
    {"tphit", "HIT|DONE", R"(\<(?:TP|TARGET))" TP_DIGIT R"(\s*+[:=@\-]?\s*+\N\h*+(?:PIPS?\h*+)?(?:HITMARK|HIT+|DONE))"},
    // A target named by its price alone (TP 2370 HIT): which one it was is
    // not said.
    {"tphit", "HIT|DONE", R"(\<(?:TP|TARGET)\s*+[:=@\-]?\s*+\N\h*+(?:PIPS?\h*+)?(?:HITMARK|HIT+|DONE))"},
    {"tphit", "ALL HIT|DONE|REACHED|SMASHED|ACHIEVED",
     R"(\<ALL\s++(?:TARGETS?|TPS?|TAKE\s?PROFITS?)\s++(?:ARE\s++|WERE\s++|HAVE\s++BEEN\s++)?)"
     R"((?:HIT+|DONE|REACHED|SMASHED|ACHIEVED|HITMARK))",
     99},
    {"tphit", "HIT|REACHED", R"(\<(?:HIT|REACHED)\s++(?:TP|TARGET)(?:)" TP_DIGIT R"(|\s*+[:=@\-]?\s*+\N))"},
    {"slhit", "HIT|FAILMARK|TRIGGERED|TAKEN|REACHED|STOPPED",
     R"(\<(?:)" SL_WORD R"(\s*+(?:IS\s++|WAS\s++|HAS\s++BEEN\s++|GOT\s++)?(?:HIT+|FAILMARK|TRIGGERED|TAKEN|REACHED))"
     R"(|STOPPED\s++OUT\>)"
     R"(|HIT\s++(?:THE\s++|OUR\s++)?(?:SL|STOP\s?LOSS)\>))"},
    // The lookahead names the characters a match can begin with; it changes
    // nothing but lets the matcher skip other positions.
    {"sl_tp", "SL|STOP TP|TARGET",
     R"((?=[MSPTACY\s])\b(?:MOVE|SET|PUT|SHIFT|TRAIL|PLACE|ADJUST|CHANGE)?\s*+(?:THE\s++|YOUR\s++)?(?:SL|STOP\s?LOSS|STOP))"
     R"(\s*+(?:TO|AT|@|=|ON|IN)\s*+(?:THE\s++)?(?:TP|TARGET))" TP_DIGIT,
     0,
     R"((?:SL|STOP\s?LOSS|STOP)\s*+(?:TO|AT|@|=|ON|IN)\s*+(?:THE\s++)?(?:TP|TARGET)\s?-?\s?\d(?![\d.]))"},
    {"be", "BREAK|/|RISK|FREE|BE;SL|STOP ENTRY|OPEN|COST;MOVE|SET|PUT|SHIFT ENTRY|BREAKEVEN|COST",
     BE_WORDS "|" LINE_START BE_ALONE "|" BE_SHORT, 0, {}, BE_WORDS "|" BE_SHORT, BE_ALONE, "B"},
    {"partial", "CLOSE|HALF|PARTIAL|SECURE|BOOK|REDUCE;% CLOSE|OFF|OUT",
     R"(\<(?:CLOSE\s++(?:OUT\s++)?(?<p>\d{1,3})\s?%)"
     R"(|(?<p>\d{1,3})\s?%\s++(?:CLOSE|CLOSED|OFF|OUT)\>)"
     R"(|CLOSE\s++(?:THE\s++|YOUR\s++)?HALF\>)"
     R"(|HALF\s++(?:CLOSE|OFF|OUT)\>)"
     R"(|(?:CLOSE\s++(?:PARTIAL|PARTIALLY)\>)"
     R"(|(?:PARTIAL|PARTIALLY)\s++(?:CLOSES?|PROFITS?|TPS?)\>)"
     R"(|TAKE\s++(?:SOME\s++)?PARTIALS?\>)"
     R"(|SECURE\s++(?:SOME\s++|PARTIAL\s++)?(?:PROFITS?|PARTIALS?|GAINS?)\>)"
     R"(|BOOK\s++(?:SOME\s++|PARTIAL\s++)PROFITS?\>))" PARTIAL_SHARE
     R"(|CLOSE\s++(?:SOME|A\s++PART)\>)"
     R"(|REDUCE\s++(?:LOTS?|POSITION|SIZE|RISK)\>))"},
    // A share secured or taken as profit (SECURE 70%, TAKE 50% PROFIT), but
    // not at a level named after it: TAKE 50% PROFIT AT TP1 in a signal is
    // its plan, no close of an open trade.
    {"partial", "TAKE|SECURE %",
     R"(\<(?:TAKE\s++(?<p>\d{1,3})\s?%\s++(?:OF\s++)?(?:THE\s++)?PROFITS?\>)"
     R"(|SECURE\s++(?<p>\d{1,3})\s?%(?:\s++PROFITS?\>)?+))"
     R"((?!\s*+(?:@|(?:AT|ON)\>)))"},
    {"close_leg", "CLOSE TP|TARGET", R"(\<CLOSE\s++(?:THE\s++)?(?:TP|TARGET))" TP_DIGIT R"(\>)"},
    {"close", "CLOS|EXIT|SHUT|KILL|CUT|LIQUIDATE;TAKE NOW",
     CLOSE_WORDS "|" LINE_START CLOSE_ALONE "|" CLOSE_SHORT "|" CLOSE_NAMED, 0, {},
     CLOSE_WORDS "|" CLOSE_SHORT "|" CLOSE_NAMED, CLOSE_ALONE, "CE"},
    {"close", "CLOSE", NAMED_CLOSE},
    {"cancel", "CANCEL|DELETE|REMOVE|VOID|INVALID|NO|DON|IGNORE",
     R"(\<(?:(?:CANCEL|CANCELED|CANCELLED)\>)"
     R"(|DELETE\s++(?:THE\s++|ALL\s++|THIS\s++)?(?:PENDING|ORDERS?|LIMITS?|SIGNAL|ENTRY)\>)"
     R"(|REMOVE\s++(?:THE\s++|ALL\s++)?(?:PENDING|ORDERS?|LIMITS?|ENTRY)\>)"
     // DELETE GBPUSD SELL LIMIT: the pending order named by its side and type.
     R"(|(?:DELETE|REMOVE)\s++(?:THE\s++)?(?:)" NAME_WORD R"(\s++)?(?:PENDING\s++)?)"
     R"((?:BUY|SELL)\s?-?\s?(?:LIMIT|STOP)S?\>)"
     R"(|VOID\>)"
     R"(|(?:INVALID|INVALIDATED)\>)"
     R"(|NOT\s++(?:ACTIVE|ACTIVATED|TRIGGERED|VALID)\>)"
     R"(|DON'?T\s++(?:ENTER|TAKE)\>)"
     R"(|IGNORE\s++(?:THE\s++|THIS\s++|PREVIOUS\s++|LAST\s++)?(?:SIGNAL|ORDER|TRADE|ENTRY)\>)"
     R"(|NO\s++(?:LONGER\s++)?VALID\>))"},
    // A withdrawn signal, apart from the entry above: its few posts alone
    // pay for the pattern.
    {"cancel", "SIGNAL DELETED|REMOVED|WITHDRAWN",
     R"(\<SIGNAL\s++(?:IS\s++|WAS\s++|HAS\s++BEEN\s++)?(?:DELETED|REMOVED|WITHDRAWN)\>)"},
    {"slmove", "SL|STOP MOVE|SET|CHANGE|UPDATE|ADJUST|MODIFY|NEW|PUT|SHIFT|TRAIL|PLACE|RAISE|LOWER|TIGHTEN",
     R"(\<(?:MOVE|SET|CHANGE|UPDATE|ADJUST|MODIFY|NEW|PUT|SHIFT|TRAIL|PLACE|RAISE|LOWER|TIGHTEN)\s++)"
     R"((?:THE\s++|YOUR\s++|OUR\s++)?)" SL_WORD R"(\s*+(?:TO|AT|@|=|:|-|ON)?\s*+)" TARGET_PRICE},
    {"slmove", "SL|STOP TO",
     R"(\<)" SL_OR_LOSS R"(\s++(?:MOVED\s++|CHANGED\s++|UPDATED\s++|NOW\s++)?TO\s*+)" TARGET_PRICE},
    {"slmove", "SL|STOP MOVED|CHANGED|UPDATED|NOW",
     R"(\<)" SL_OR_LOSS R"(\s++(?:MOVED|CHANGED|UPDATED|NOW)\s++(?:AT|@)\s*+)" PRICE},
    {"tpmove", "TP|TARGET|TAKE MOVE|SET|CHANGE|UPDATE|ADJUST|MODIFY|NEW|PUT|SHIFT|EXTEND",
     R"(\<(?:MOVE|SET|CHANGE|UPDATE|ADJUST|MODIFY|NEW|PUT|SHIFT|EXTEND)\s++(?:THE\s++|YOUR\s++)?)"
     R"((?:TP|TARGET|TAKE\s?PROFIT)\s?-?\s?(?:(?<d>\d)(?![\d.]))?\s*+(?:TO|AT|@|=|:|-)?\s*+)" PRICE},
    {"tpmove", "TP|TARGET MOVED|CHANGED|UPDATED|NOW",
     R"(\<(?:TP|TARGET)\s?-?\s?(?<d>\d)?\s++(?:MOVED|CHANGED|UPDATED|NOW)\s++(?:TO|AT|@)\s*+)" PRICE},
};

#undef SL_WORD
#undef SL_OR_LOSS
#undef TP_DIGIT
#undef PARTIAL_SHARE
#undef PRICE
#undef TARGET_PRICE
#undef LINE_START
#undef BE_WORDS
#undef BE_ALONE
#undef BE_SHORT
#undef CLOSE_WORDS
#undef CLOSE_ALONE
#undef CLOSE_SHORT
#undef INSTRUMENT
#undef NAME_WORD
#undef CLOSE_NAMED
#undef NAMED_CLOSE

// A pattern with a line-start alternative, searched as three: the pattern
// without that alternative, which the matcher can skip through to the
// characters its words begin with; the alternative after a line feed, which
// it skips through to line feeds; and the alternative at the start of the
// text. The leftmost of their matches is where the whole pattern matches
// first. There the whole pattern's own match is taken, unless only one part
// matches at that place: then it is that part's match, as the whole pattern
// tries the other alternatives there in vain.
//
// The alternative is not searched at all in a text without a line feed, nor
// at the text's start where that begins with a visible ASCII character its
// word cannot begin with (white space is never one).
// The named groups of a follow-up pattern, looked up once.
struct FollowGroups {
  Regex::GroupName d, o, n, p, s;
};

FollowGroups follow_groups(const Regex& regex) {
  return {regex.group_name("d"), regex.group_name("o"), regex.group_name("n"), regex.group_name("p"),
          regex.group_name("s")};
}

struct LineSplit {
  std::shared_ptr<const Regex> apart;
  std::shared_ptr<const Regex> after_break;  // "\n" and the alternative
  std::shared_ptr<const Regex> at_start;     // "\G" and the alternative
  std::string_view first;                    // FollowPattern::alone_first
  FollowGroups apart_groups = follow_groups(*apart);  // at_start has none
  Presence::Probe line_feed = Presence::probe("\n");

  [[nodiscard]] bool may_begin(char32_t unit) const {
    return unit <= U' ' || unit > U'~' || first.find(static_cast<char>(unit)) != std::string_view::npos;
  }

  // The leftmost match of `whole` at or after `from`, and the pattern whose
  // groups it holds.
  const Regex* search(const Regex& whole, std::u32string_view units, const Presence& presence, std::size_t from,
                      Regex::Match& m) const {
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t line = NONE;
    int line_end = -1;
    if (from == 0 && !units.empty() && may_begin(units[0]) && at_start->search(units, 0, m)) {
      line = 0;
      line_end = m.end;
    } else if (presence.may_contain(line_feed) && after_break->search(units, from == 0 ? 0 : from - 1, m)) {
      line = static_cast<std::size_t>(m.start) + 1;
      line_end = m.end;
    }
    if (apart->search(units, from, m)) {
      const auto start = static_cast<std::size_t>(m.start);
      if (start < line) return apart.get();
      if (start == line) return whole.match_at(units, start, m) ? &whole : nullptr;
    }
    if (line == NONE) return nullptr;
    m.start = static_cast<int>(line);
    m.end = line_end;
    return at_start.get();
  }
};

struct CompiledPattern {
  std::string kind;
  std::shared_ptr<const Regex> regex;
  int index = 0;
  std::shared_ptr<const Regex> core;  // FollowPattern::core, or none
  std::shared_ptr<const LineSplit> split;  // for a line-start alternative, or none

  const Regex* search(std::u32string_view units, const Presence& presence, std::size_t from, Regex::Match& m) const {
    if (split) return split->search(*regex, units, presence, from, m);
    return regex->search(units, from, m) ? regex.get() : nullptr;
  }
  // The word groups of each alternative of `needs`: the pattern may match
  // when every group of one alternative has a word that may be present.
  // Empty for template phrases.
  using Group = std::vector<Presence::Probe>;
  std::vector<std::vector<Group>> needs;
  FollowGroups groups = follow_groups(*regex);

  // The groups of a match that search found with `found`.
  [[nodiscard]] const FollowGroups& groups_of(const Regex* found) const {
    static const FollowGroups none;
    if (found == regex.get()) return groups;
    return split && found == split->apart.get() ? split->apart_groups : none;
  }

  [[nodiscard]] bool may_match(const Presence& presence) const {
    if (needs.empty()) return true;
    for (const std::vector<Group>& groups : needs) {
      bool all = true;
      for (const Group& group : groups) {
        bool any = false;
        for (const Presence::Probe& probe : group) {
          if (presence.may_contain(probe)) {
            any = true;
            break;
          }
        }
        if (!any) {
          all = false;
          break;
        }
      }
      if (all) return true;
    }
    return false;
  }
};

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t at = std::min(text.find(sep), text.size());
    if (at > 0) out.push_back(text.substr(0, at));
    text.remove_prefix(std::min(at + 1, text.size()));
  }
  return out;
}

const std::vector<CompiledPattern>& builtin_patterns() {
  static const std::vector<CompiledPattern> patterns = [] {
    std::vector<CompiledPattern> out;
    for (const FollowPattern& p : FOLLOW_PATTERNS) {
      std::vector<std::vector<CompiledPattern::Group>> needs;
      for (std::string_view alternative : split(p.needs, ';')) {
        std::vector<CompiledPattern::Group>& groups = needs.emplace_back();
        for (std::string_view group : split(alternative, ' ')) {
          CompiledPattern::Group& probes = groups.emplace_back();
          for (std::string_view word : split(group, '|')) probes.push_back(Presence::probe(word));
        }
      }
      std::shared_ptr<const Regex> core;
      if (!p.core.empty()) core = std::make_shared<const Regex>(expand_classes(p.core));
      std::shared_ptr<const LineSplit> line_split;
      if (!p.alone.empty()) {
        const std::u32string alone = expand_classes(p.alone);
        line_split = std::make_shared<const LineSplit>(
            LineSplit{std::make_shared<const Regex>(expand_classes(p.apart)),
                      std::make_shared<const Regex>(U"\\n" + alone), std::make_shared<const Regex>(U"\\G" + alone), p.alone_first});
      }
      out.push_back({std::string(p.kind), std::make_shared<const Regex>(expand_classes(p.pattern)), p.index,
                     std::move(core), std::move(line_split), std::move(needs)});
    }
    return out;
  }();
  return patterns;
}

// A template phrase must not continue a word: when its first character is a
// word character, the one before it must not be one, and likewise at its end.
std::u32string wrap_phrases(const std::u32string& phrases) {
  const std::u32string w(word_class());
  return U"(?:(?<!" + w + U")|(?!" + w + U"))" + phrases + U"(?:(?!" + w + U")|(?<!" + w + U"))";
}

// A phrase pattern over match units. A run of spaces in a phrase gives one
// white-space run per space; they are merged into one (the same language),
// so a long run of white space in a message costs linear time, not
// quadratic.
std::u32string phrase_units(const std::vector<std::string>& phrases) {
  static const std::u32string gap = [] {
    const std::u32string sample = words_regex({"A B"});
    const std::size_t a = sample.find(U'A');
    return sample.substr(a + 1, sample.find(U'B') - a - 1);
  }();
  std::u32string pattern = words_regex(phrases);
  const std::u32string twice = gap + gap;
  for (std::size_t at = pattern.find(twice); at != std::u32string::npos; at = pattern.find(twice, at)) {
    pattern.erase(at, gap.size());
  }
  return pattern_units(pattern);
}

// The stretches already claimed by earlier matches. They never overlap each
// other (an overlapping match is skipped), so ordered by start they are also
// ordered by end, and only the last one starting before a stretch's end can
// overlap it.
//
// The stretches of the pattern being scanned wait in a list of their own
// until it is done: each starts at or after the end of the one before, so
// none can overlap another of the same pattern, and appending them at once
// keeps the list sorted without inserting in the middle.
class Taken {
 public:
  // The lists live on with the thread, so that a scan allocates nothing once
  // they have grown to a message's size.
  Taken() : lists_(lists()) {
    lists_.done.clear();
    lists_.pending.clear();
  }
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;

  [[nodiscard]] bool overlaps(int start, int end) const {
    const auto& done = lists_.done;
    auto it = std::lower_bound(done.begin(), done.end(), end,
                               [](const std::pair<int, int>& s, int e) { return s.first < e; });
    if (it == done.begin()) return false;
    --it;
    return it->first < end && start < it->second;
  }
  void add(int start, int end) { lists_.pending.emplace_back(start, end); }
  // Ends the scan of one pattern. A stretch whose start is already claimed
  // is left out, as a map keyed by start would.
  void commit() {
    auto& [done, pending, merged] = lists_;
    if (pending.empty()) return;
    if (done.empty()) {
      // Most texts match one pattern: its list becomes the claimed list.
      done.swap(pending);
      return;
    }
    merged.clear();
    auto a = done.begin();
    for (const auto& p : pending) {
      while (a != done.end() && a->first < p.first) merged.push_back(*a++);
      if (a != done.end() && a->first == p.first) continue;
      merged.push_back(p);
    }
    merged.insert(merged.end(), a, done.end());
    done.swap(merged);
    pending.clear();
  }

 private:
  struct Lists {
    std::vector<std::pair<int, int>> done;     // by start
    std::vector<std::pair<int, int>> pending;  // by start, of the current pattern
    std::vector<std::pair<int, int>> merged;   // room for commit
  };
  static Lists& lists() {
    thread_local Lists lists;
    return lists;
  }
  Lists& lists_;
};

// True when the word (ASCII, so its match units are its text) names an
// instrument by itself. An ambiguous name (XAU, OIL) does not: the symbol
// search would not take it without a side word or a number, and a close
// without its instrument would close every open trade.
bool names_instrument(std::u32string_view word, const Template& tpl) {
  return canonical(word, tpl.aliases, true).has_value();
}

}  // namespace

int ordinal_number(std::u32string_view word) {
  for (const auto& [name, number] : ORDINALS) {
    if (word.size() == name.size() && std::equal(word.begin(), word.end(), name.begin())) return number;
  }
  return 0;
}

namespace {

// The template's own patterns in front of the built-in ones, and its
// ignore pattern.
struct FollowPatterns {
  std::vector<CompiledPattern> patterns;
  std::shared_ptr<const Regex> ignore;
};

FollowPatterns build_patterns(const Template& tpl) {
  // Each template kind goes in front of those before it: the last kind of
  // the map is tried first.
  FollowPatterns out;
  for (const auto& [kind, phrases] : tpl.followups) {
    if (kind == "ignore"sv) continue;
    const std::u32string alternation = phrase_units(phrases);
    if (alternation.empty()) continue;
    // Phrases too many or too long for one compiled pattern are left out
    // rather than failing every message of the channel.
    try {
      out.patterns.insert(out.patterns.begin(), {kind, cached_regex(wrap_phrases(alternation)), 0, nullptr, nullptr, {}});
    } catch (const std::invalid_argument& e) {
      log::ryx().warn("template {} phrases left out: {}", kind, e.what());
    }
  }
  const std::vector<CompiledPattern>& builtin = builtin_patterns();
  out.patterns.insert(out.patterns.end(), builtin.begin(), builtin.end());
  if (const auto* ignore = tpl.followups_for("ignore"); ignore && !ignore->empty()) {
    const std::u32string alternation = phrase_units(*ignore);
    try {
      if (!alternation.empty()) out.ignore = cached_regex(alternation);
    } catch (const std::invalid_argument& e) {
      log::ryx().warn("template ignore phrases left out: {}", e.what());
    }
  }
  return out;
}

}  // namespace

FollowScan scan_followups(std::u32string_view units, const Template& tpl) {
  return scan_followups(units, Presence(units), tpl);
}

FollowScan scan_followups(std::u32string_view units, const Presence& presence, const Template& tpl) {
  const auto compiled = per_template<FollowPatterns>(tpl, build_patterns);
  const std::vector<CompiledPattern>& patterns = compiled->patterns;

  FollowScan scan;
  Taken taken;
  Regex::Match m;
  for (const CompiledPattern& p : patterns) {
    if (!p.may_match(presence)) continue;
    if (p.core && !p.core->search(units, 0, m)) continue;
    std::size_t from = 0;
    const Regex* found = nullptr;
    while (from <= units.size() && (found = p.search(units, presence, from, m)) != nullptr) {
      from = m.end > m.start ? static_cast<std::size_t>(m.end) : static_cast<std::size_t>(m.end) + 1;
      if (taken.overlaps(m.start, m.end)) continue;
      const FollowGroups& g = p.groups_of(found);
      if (const auto [s, e] = Regex::group(m, g.s); s >= 0 && !names_instrument(units.substr(s, e - s), tpl)) {
        // No match: the text after its start is searched again.
        from = static_cast<std::size_t>(m.start) + 1;
        continue;
      }
      Action action{p.kind, 0.0, p.index};
      if (const auto [s, e] = Regex::group(m, g.d); s >= 0) action.index = unit_digit_value(units[s]);
      if (const auto [s, e] = Regex::group(m, g.o); s >= 0) {
        action.index = ordinal_number(units.substr(s, e - s));
      }
      if (const auto [s, e] = Regex::group(m, g.n); s >= 0) action.value = unit_number_value(units.substr(s, e - s));
      if (action.kind == "partial"sv) {
        const auto [s, e] = Regex::group(m, g.p);
        action.value = s >= 0 ? unit_number_value(units.substr(s, e - s)) : 50.0;
        if (action.value == 0.0) continue;
        if (action.value >= 100.0) action = Action{"close", 0.0, 0};
      }
      taken.add(m.start, m.end);
      if (const auto seen = std::find(scan.actions.begin(), scan.actions.end(), action); seen != scan.actions.end()) {
        // Another instrument's line may repeat it (EURUSD TP1 hit, GOLD TP1 hit).
        scan.repeats.push_back({static_cast<std::size_t>(seen - scan.actions.begin()), m.start, m.end});
        continue;
      }
      if (scan.spans.empty()) {
        // The fields add their spans to these: room for all at once, and
        // for a few actions.
        scan.spans.reserve(20);
        scan.actions.reserve(4);
      }
      scan.spans.push_back({m.start, m.end, "follow"s});
      scan.actions.push_back(std::move(action));
    }
    taken.commit();
  }

  if (compiled->ignore) scan.ignored = compiled->ignore->search(units, 0, m);
  return scan;
}

}  // namespace ryx
