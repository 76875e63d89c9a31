#include "recognise/fields.h"

#include "recognise/followups.h"
#include "recognise/languages.h"
#include "recognise/presence.h"
#include "recognise/regex.h"
#include "recognise/symbols.h"
#include "recognise/template.h"
#include "recognise/template_cache.h"
#include "recognise/unicode.h"
#include "util/log.h"
#include "util/inline_list.h"
#include "util/utf.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>

namespace ryx {

const std::vector<std::string> CONTEXT_WORDS = {"BUY", "NOW", "LONG", "SELL", "STOP", "LIMIT", "SHORT"};

std::pair<std::size_t, std::size_t> line_around(std::u32string_view text, std::size_t at) {
  const std::size_t before = at == 0 ? std::u32string_view::npos : text.rfind(U'\n', at - 1);
  const std::size_t start = before == std::u32string_view::npos ? 0 : before + 1;
  const std::size_t end = std::min(text.find(U'\n', at), text.size());
  return {start, end};
}

using namespace std::literals;

namespace {

// ---------------------------------------------------------------------------
// Word lists

// One alternative of a label or side-word pattern with the length that
// orders it among the others (longest first).
struct Alternative {
  std::u32string pattern;
  int length = 0;
  std::u32string lead;  // an assertion the pattern begins with, kept apart
};

struct BuiltinLabel {
  std::string_view pattern;
  int length;
};

// The marks that emoji leave in the normalised text label a level when a
// number follows them directly: a stop sign or a no-entry sign before the
// stop, a target before a target. FAILMARK right after an SL label stays a
// stop hit (SL ⛔), and HITMARK right after a target's price stays a hit;
// read_sl and read_tps tell those apart by the groups fail and mark.
constexpr BuiltinLabel SL_LABELS[] = {
    {R"(STOP\s?-?\s?LOSS)", 16}, {R"(STOP\h?TARGETS?)", 14}, {"INVALIDATION", 12}, {R"(S\s?/\s?L)", 9},
    {"STOPLOSS", 8},              {R"(STOPMARK(?=\h*+\d))", 8}, {R"((?<fail>FAILMARK)(?=\h*+\d))", 8},
    {R"(S\.L\.?)", 7},           {"SLOSS", 5},         {"STOP", 4},         {"STP", 3},
    {"SL", 2},
};
constexpr BuiltinLabel TP_LABELS[] = {
    {R"(TAKE\s?-?\s?PROFIT)", 18}, {R"(PROFIT\s?TARGET)", 15}, {"(?:OBJECTIVE|OBJ)", 14},
    {"TAKEPROFIT", 10},            {R"(T\s?/\s?P)", 9},         {R"(T(?=\d\>))", 9},
    // Futures channels write Entry Targets and Stop Targets for entries
    // and stops: such a TARGETS labels no take-profit.
    {R"((?:TARGETS|TARGET)(?<!ENTRY\hTARGETS|ENTRY\hTARGET|STOP\hTARGETS|STOP\hTARGET))", 8},
    {R"(T\.P\.?)", 7},           {R"((?<mark>HITMARK)(?=\h*+\d))", 7}, {"TARG", 4},
    {"TGT", 3},                    {"TP", 2},
};
constexpr BuiltinLabel ENTRY_LABELS[] = {
    {R"(ENTRY(?:\s?(?:ZONE|PRICE|POINT|AREA|RANGE|LEVEL)|\h?TARGETS?)?)", 46},
    {R"(OPEN\s?(?:PRICE|AT))", 19},
    {R"(ENTER(?:\s?AT)?)", 15},
    {R"(SELL\s?ZONE)", 11},
    {R"(SELL\s?AREA)", 11},
    {R"(BUY\s?ZONE)", 10},
    {R"(BUY\s?AREA)", 10},
    {"ENTRIES", 7},
    {"PRICE", 5},
    {"RANGE", 5},
    {"ZONE", 4},
    {"AREA", 4},
    {"E", 1},
};
constexpr BuiltinLabel LOT_LABELS[] = {
    {R"((?:LOTS|LOT)(?:\s?SIZE)?)", 17},
    {"(?:VOLUME|VOL)", 11},
    {"SIZE", 4},
};

// Side words; a template's own follow each list.
constexpr std::string_view BUY_WORDS[] = {"BUY",    "BUYING", "LONG",  "BOUGHT", "BULLISH ENTRY",
                                          "COMPRA", "KAUFEN", "ACHAT", "ACHETER"};
constexpr std::string_view SELL_WORDS[] = {"SELL",  "SELLING",   "SHORT", "SOLD",  "BEARISH ENTRY",
                                           "VENTA", "VERKAUFEN", "VENTE", "VENDRE"};

char32_t to_unit_char(char32_t c) { return match_units(std::u32string_view(&c, 1))[0]; }

// The length by which outside words are placed among the built-in ones: a
// space counts three, a character that a pattern would have to escape two.
int sort_length(std::u32string_view word) {
  constexpr std::u32string_view ESCAPED = U"()[]{}?*+-|^$\\.&~#\t\n\r\v\f";
  int length = 0;
  for (char32_t c : word) length += c == U' ' ? 3 : ESCAPED.find(c) != std::u32string_view::npos ? 2 : 1;
  return length;
}

// Orders alternatives longest first, keeping the list order at equal length.
std::vector<Alternative> _alt(std::vector<Alternative> alternatives) {
  std::stable_sort(alternatives.begin(), alternatives.end(),
                   [](const Alternative& a, const Alternative& b) { return a.length > b.length; });
  return alternatives;
}

// An outside word matched literally, in match units. A run of spaces in it
// matches `gap` (for labels any run of white space, possibly empty; for side
// words one white-space character per space or more). Gaps are possessive:
// a word's next character is never white space, and what follows a word
// accepts white space wherever giving some back could matter.
std::u32string literal(std::u32string_view word, bool label) {
  std::u32string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char32_t c = word[i];
    if (c == U' ') {
      std::size_t run = 1;
      while (i + 1 < word.size() && word[i + 1] == U' ') ++run, ++i;
      out += label ? expand_classes(R"(\s*+)") : expand_classes("\\s{" + std::to_string(run) + ",}+");
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char HEX[] = "0123456789ABCDEF";
      out += U"\\x{";
      out += static_cast<char32_t>(HEX[c >> 4]);
      out += static_cast<char32_t>(HEX[c & 15]);
      out += U'}';
    } else if (c < 128 && !((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))) {
      out += U'\\';
      out += c;
    } else {
      out += pattern_units(std::u32string_view(&c, 1));
    }
  }
  return out;
}

// Neighbours with the same lead share it: "(?:\<(?:BUY\>|SELL\>))" tests the
// boundary once per position, not once per word, and matches the same.
std::u32string alternation(const std::vector<Alternative>& alternatives) {
  std::u32string out = U"(?:";
  for (std::size_t i = 0; i < alternatives.size();) {
    if (i) out += U'|';
    const std::u32string& lead = alternatives[i].lead;
    std::size_t j = i + 1;
    while (j < alternatives.size() && alternatives[j].lead == lead) ++j;
    if (lead.empty() || j - i == 1) {
      for (std::size_t k = i; k < j; ++k) out += (k > i ? U"|" : U"") + lead + alternatives[k].pattern;
    } else {
      out += lead + U"(?:";
      for (std::size_t k = i; k < j; ++k) out += (k > i ? U"|" : U"") + alternatives[k].pattern;
      out += U")";
    }
    i = j;
  }
  return out + U")";
}

// A word of another language is whole when no letter or combining mark
// touches it: unlike the English labels' A-Z test this holds for every
// script, and a Devanagari label ends in a vowel sign.
std::u32string whole_label(std::string_view word) {
  return lang::whole_word_pattern(word, true, letter_or_mark_class());
}

// The label alternatives of one role: built-in (English, then the other
// languages) and the template's, ordered.
std::u32string label_alternation(std::span<const BuiltinLabel> builtin, const Template& tpl, std::string_view role,
                                 bool other_languages) {
  std::vector<Alternative> alternatives;
  for (const BuiltinLabel& b : builtin) alternatives.push_back({expand_classes(b.pattern), b.length, {}});
  for (const lang::LabelWord& l : lang::LABEL_WORDS) {
    if (other_languages && l.role == role) alternatives.push_back({whole_label(l.word), sort_length(utf8_to_u32(l.word)), {}});
  }
  if (const auto* extra = tpl.labels_for(role)) {
    for (const std::string& label : *extra) {
      const std::u32string upper = utf8_to_u32(uni::to_upper(label));
      alternatives.push_back({literal(upper, true), sort_length(upper), {}});
    }
  }
  return alternation(_alt(std::move(alternatives)));
}

// True when a label of the role may match from a digit on: a template's
// label that begins with one, with white space (a gap may be empty) or is
// empty. Built-in labels begin with letters; the other languages' are
// checked all the same.
bool labels_begin_with_digit(const Template& tpl, std::string_view role, bool other_languages) {
  auto may = [](std::u32string_view label) { return label.empty() || uni::is_digit(label[0]) || uni::is_space(label[0]); };
  if (other_languages) {
    for (const lang::LabelWord& l : lang::LABEL_WORDS) {
      if (l.role == role && may(utf8_to_u32(l.word))) return true;
    }
  }
  if (const auto* extra = tpl.labels_for(role)) {
    for (const std::string& label : *extra) {
      if (may(utf8_to_u32(uni::to_upper(label)))) return true;
    }
  }
  return false;
}

std::shared_ptr<const Regex> compile(std::string_view before, const std::u32string& middle, std::string_view after) {
  return cached_regex(expand_classes(before) + middle + expand_classes(after));
}

// A fixed pattern of this file. Each is kept in a function-local static
// where it is used, so it is compiled once and found without a lookup; a
// compiled pattern is shared by all threads (match state is per thread).
Regex builtin(std::string_view pattern) { return Regex(expand_classes(pattern)); }

// The buy words a side match is compared with.
struct BuyWords {
  std::vector<std::u32string> english_and_template;  // upper-cased, as written
  std::vector<std::u32string> other_languages;       // folded (languages.h)
};

// The probe of the longest run of capitals and digits in an upper-cased
// word: a match of the word's literal pattern holds that run as written.
// Without such a run the probe rules nothing out.
Presence::Probe probe_of_piece(std::u32string_view word) {
  std::size_t best = 0, best_len = 0;
  for (std::size_t i = 0; i < word.size();) {
    std::size_t j = i;
    while (j < word.size() && ((word[j] >= U'A' && word[j] <= U'Z') || (word[j] >= U'0' && word[j] <= U'9'))) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j + 1;
  }
  std::string piece;
  for (std::size_t k = best; k < best + best_len; ++k) piece += static_cast<char>(word[k]);
  return best_len == 0 ? Presence::Probe{} : Presence::probe(piece);
}

// Everything parse builds from a template, built once per template.
struct TemplatePatterns {
  BuyWords buy_words;
  // One probe per side word: when none may be in a message, the side
  // pattern cannot match it.
  std::vector<Presence::Probe> side_words;
  std::shared_ptr<const Regex> side, sl, tp, entry, lot;
  std::shared_ptr<const Regex> glued_side;  // a side word straight before a digit (BUY2340)
  std::shared_ptr<const Regex> sl_then_fail;  // an SL label right before FAILMARK
  bool lot_has_own_labels = false;            // the lot pattern holds the template's lot labels
  // Their named groups, looked up once.
  Regex::GroupName sl_fail, tp_ord, tp_idx, tp_mark, lot_n;
};

// The side pattern: a boundary, a side word, a boundary. With `glued` the
// word must instead be followed straight by a digit (BUY2340); words that
// end in a mark already allow one after them and are left out.
std::shared_ptr<const Regex> side_pattern(const Template& tpl, BuyWords& buy_words,
                                         std::vector<Presence::Probe>& probes, bool other_languages,
                                         bool glued = false) {
  const std::u32string digit_after = expand_classes(R"((?=\d))");
  std::vector<Alternative> alternatives;
  auto add = [&](std::u32string word, bool buy) {
    probes.push_back(probe_of_piece(word));
    // A boundary next to a word character has a cheaper form (regex.h).
    const std::string_view before = unit_is_word(to_unit_char(word.front())) ? R"(\<)" : R"(\b)";
    const bool word_end = unit_is_word(to_unit_char(word.back()));
    if (!glued || word_end) {
      const std::u32string after = glued ? digit_after : expand_classes(word_end ? R"(\>)" : R"(\b)");
      alternatives.push_back({literal(word, false) + after, sort_length(word), expand_classes(before)});
    }
    if (buy) buy_words.english_and_template.push_back(std::move(word));
  };
  const std::u32string edge(word_or_mark_class());
  std::vector<std::u32string> seen;  // a word of two languages, or of the English list too, once
  for (std::string_view w : BUY_WORDS) seen.push_back(utf8_to_u32(w));
  for (std::string_view w : SELL_WORDS) seen.push_back(utf8_to_u32(w));
  auto add_other = [&](bool buy) {
    if (!other_languages) return;
    for (const lang::SideWord& w : lang::SIDE_WORDS) {
      const std::u32string word = utf8_to_u32(w.word);
      if (w.buy != buy || std::find(seen.begin(), seen.end(), word) != seen.end()) continue;
      seen.push_back(word);
      alternatives.push_back(
          {lang::whole_word_pattern(w.word, false, edge, glued ? digit_after : U""), sort_length(word), {}});
      // These patterns match more than the letters as written.
      probes.push_back({});
      if (buy) buy_words.other_languages.push_back(lang::folded(word));
    }
  };
  auto add_template = [&](const std::vector<std::string>& list, bool buy) {
    for (const std::string& w : list) {
      if (!uni::is_blank(w)) add(utf8_to_u32(uni::to_upper(w)), buy);
    }
  };
  for (std::string_view w : BUY_WORDS) add(utf8_to_u32(w), true);
  add_other(true);
  add_template(tpl.buy_words, true);
  for (std::string_view w : SELL_WORDS) add(utf8_to_u32(w), false);
  add_other(false);
  add_template(tpl.sell_words, false);
  return cached_regex(alternation(_alt(std::move(alternatives))));
}


// A template whose words make a pattern that cannot be compiled (PCRE2 caps
// the size and nesting of a pattern) reads that pattern without its words
// instead of failing the message.
template <class Make>
std::shared_ptr<const Regex> with_fallback(const Template& tpl, std::string_view what, Make make) {
  try {
    return make(tpl);
  } catch (const std::invalid_argument& e) {
    log::ryx().warn("template {} words left out: {}", what, e.what());
    static const Template no_words;
    return make(no_words);
  }
}

TemplatePatterns build_patterns(const Template& tpl, bool other_languages) {
  TemplatePatterns out;
  out.side = with_fallback(tpl, "side", [&](const Template& t) {
    out.buy_words = {};
    out.side_words = {};
    return side_pattern(t, out.buy_words, out.side_words, other_languages);
  });
  out.glued_side = with_fallback(tpl, "side", [&](const Template& t) {
    BuyWords unused_words;
    std::vector<Presence::Probe> unused_probes;
    return side_pattern(t, unused_words, unused_probes, other_languages, true);
  });
  // SL label: the gap after it belongs to the match; a value must follow.
  out.sl = with_fallback(tpl, "sl label", [&](const Template& t) {
    return compile(R"((?<![A-Z]))", label_alternation(SL_LABELS, t, "sl", other_languages),
                   R"((?![A-Z])\s*+(?=[\s:=@\-.>\x{BB}\x{2192}(]*+(?:AT\s++)?\d))");
  });
  out.sl_then_fail = with_fallback(tpl, "sl label", [&](const Template& t) {
    return compile(R"((?<![A-Z]))", label_alternation(SL_LABELS, t, "sl", other_languages),
                   R"((?![A-Z])\s*+(?=FAILMARK))");
  });
  // TP label: an optional ordinal before it, an optional index after it
  // (a digit with an ordinal suffix is no index: TP 1ST TP 151.60).
  // A target label with its ordinal. Where no label can begin at a digit,
  // a digit starts a match only as an ordinal (1ST): the lookahead in front
  // says so, and the matcher passes over the digits of the prices at once
  // instead of trying every label there. It changes no match.
  out.tp = with_fallback(tpl, "tp label", [&](const Template& t) {
    const std::string_view digits = labels_begin_with_digit(t, "tp", other_languages) ? "" : R"((?!\d(?!ST|ND|RD|TH)))";
    return compile(std::string(digits) + R"((?<![A-Z])(?:(?<ord>1ST|2ND|3RD|4TH|5TH|FIRST|SECOND|THIRD)\s++)?)",
                   label_alternation(TP_LABELS, t, "tp", other_languages),
                   R"((?![A-Z])\s?-?\s?(?:(?<idx>\d{1,2})(?!\d)(?!\.\d)(?!(?:ST|ND|RD|TH)\>))?)"
                   R"((?:\s*+\)|\s*+\.(?!\d))?)");
  });
  out.entry = with_fallback(tpl, "entry label", [&](const Template& t) {
    return compile(R"((?<![A-Z]))", label_alternation(ENTRY_LABELS, t, "entry", other_languages),
                   R"((?![A-Z])(?=[\s:=@\-]*+(?:AT\s++)?\d))");
  });
  out.lot = with_fallback(tpl, "lot label", [&](const Template& t) {
    const auto* own = t.labels_for("lot");
    out.lot_has_own_labels = own && !own->empty();
    return compile(R"((?<![A-Z]))", label_alternation(LOT_LABELS, t, "lot", false), R"(\s*+[:=]?\s*+(?<n>\N)\>)");
  });
  out.sl_fail = out.sl->group_name("fail");
  out.tp_ord = out.tp->group_name("ord");
  out.tp_idx = out.tp->group_name("idx");
  out.tp_mark = out.tp->group_name("mark");
  out.lot_n = out.lot->group_name("n");
  return out;
}

// The patterns with the words of the other languages and without them: a
// post that cannot hold one of those words (languages.h) is read with the
// smaller patterns, which find the same stretches in it.
struct PatternSets {
  TemplatePatterns english, all;
};

PatternSets build_pattern_sets(const Template& tpl) { return {build_patterns(tpl, false), build_patterns(tpl, true)}; }

// ---------------------------------------------------------------------------
// The value reader's pieces, on match units

bool is_space(char32_t c) { return uni::is_space(c); }
bool is_digit_unit(char32_t c) { return unit_digit_value(c) >= 0; }

bool starts_with(std::u32string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (text[at + i] != static_cast<char32_t>(word[i])) return false;
  }
  return true;
}

// True when `c` is the first letter of one of `words`: a quick test that
// spares comparing each word at most positions.
bool starts_any(std::span<const std::string_view> words, char32_t c) {
  return std::any_of(words.begin(), words.end(), [c](std::string_view w) { return c == static_cast<char32_t>(w[0]); });
}

bool boundary_after(std::u32string_view text, std::size_t at) { return at >= text.size() || !unit_is_word(text[at]); }
bool boundary_before(std::u32string_view text, std::size_t at) { return at == 0 || !unit_is_word(text[at - 1]); }
// White space that keeps to its line.
bool is_line_space(char32_t c) { return c != U'\n' && is_space(c); }

// A number at `at`: digits, and a point with digits when a point followed
// by a digit comes next. Returns its end, or `at` when none stands there.
std::size_t number_end(std::u32string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && is_digit_unit(text[i])) ++i;
  if (i == at) return at;
  if (i + 1 < text.size() && text[i] == U'.' && is_digit_unit(text[i + 1])) {
    ++i;
    while (i < text.size() && is_digit_unit(text[i])) ++i;
  }
  return i;
}

// True when the number ending at `at` is an ordinal: directly followed by
// ST, ND, RD or TH and then no word character (2ND, 3RD; not 2NDS).
bool ordinal_suffix_at(std::u32string_view text, std::size_t at) {
  static constexpr std::string_view SUFFIXES[] = {"ST", "ND", "RD", "TH"};
  if (at >= text.size() || !starts_any(SUFFIXES, text[at])) return false;
  return std::any_of(std::begin(SUFFIXES), std::end(SUFFIXES), [&](std::string_view s) {
    return starts_with(text, at, s) && boundary_after(text, at + s.size());
  });
}

// True when the number ending at `at` is a clock time (14:30): a colon and
// a digit follow.
bool clock_time_at(std::u32string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at] == U':' && is_digit_unit(text[at + 1]);
}

// True when the number ending at `at`, which would continue a list of
// levels, counts something else: directly or after one white-space
// character on its line, a lot word (1 LOT, 2 LOTS) or a unit of time
// (4H, 15 MIN) follows as a whole word with no number after it (in
// TP 1.0900 1.0950 LOT 0.1 the word labels the lot).
bool counts_no_level(std::u32string_view text, std::size_t at) {
  std::size_t i = at;
  if (i < text.size() && is_line_space(text[i])) ++i;
  if (i >= text.size() || (text[i] != U'L' && text[i] != U'H' && text[i] != U'M')) return false;  // each word begins so
  static constexpr std::string_view WORDS[] = {"LOTES", "LOTE", "LOTS",    "LOT",    "HOURS", "HOUR", "HRS",
                                               "HR",    "H",    "MINUTES", "MINUTE", "MINS",  "MIN",  "M"};
  for (std::string_view word : WORDS) {
    if (!starts_with(text, i, word) || !boundary_after(text, i + word.size())) continue;
    std::size_t next = i + word.size();
    auto lead_in = [&](char32_t c) { return is_line_space(c) || c == U':' || c == U'='; };
    while (next < text.size() && lead_in(text[next])) ++next;
    return next >= text.size() || !is_digit_unit(text[next]);
  }
  return false;
}

// The open markers: OPEN, RUNNER, FREE, NONE as words, or a run of two or
// more "?" or "-". Returns the marker's end, or `at`.
std::size_t open_marker_end(std::u32string_view text, std::size_t at) {
  static constexpr std::string_view WORDS[] = {"OPEN", "RUNNER", "FREE", "NONE"};
  if (at < text.size() && starts_any(WORDS, text[at])) {
    for (std::string_view word : WORDS) {
      if (starts_with(text, at, word) && boundary_after(text, at + word.size())) return at + word.size();
    }
  }
  for (char32_t mark : {U'?', U'-'}) {
    std::size_t i = at;
    while (i < text.size() && text[i] == mark) ++i;
    if (i - at >= 2) return i;
  }
  return at;
}

bool whole_word_at(std::u32string_view text, std::size_t at, std::string_view word) {
  return starts_with(text, at, word) && boundary_before(text, at) && boundary_after(text, at + word.size());
}

// The marks that separate the values of a list: / , | & ; ~ -
bool is_list_mark(char32_t c) {
  switch (c) {
    case U'/': case U',': case U'|': case U'&': case U';': case U'~': case U'-': return true;
    default: return false;
  }
}

// The words that separate the values of a list: AND and TO.
bool list_word_at(std::u32string_view text, std::size_t at, std::string_view word) {
  return text[at] == static_cast<char32_t>(word[0]) && whole_word_at(text, at, word);
}

// A separator at `at`: a gap, then "/", ",", "|", "&", ";", the word AND,
// the word TO, "~", "-" or one white-space character, then a gap. Returns
// its end, or nothing when none stands there.
std::optional<std::size_t> separator_end(std::u32string_view text, std::size_t at) {
  std::size_t gap = at;
  while (gap < text.size() && is_space(text[gap])) ++gap;
  // The gap gives back characters only as far as the one element needs.
  for (std::size_t g = gap + 1; g-- > at;) {
    std::size_t i = g;
    if (i < text.size()) {
      if (is_list_mark(text[i])) {
        ++i;
      } else if (list_word_at(text, i, "AND")) {
        i += 3;
      } else if (list_word_at(text, i, "TO")) {
        i += 2;
      } else if (is_space(text[i])) {
        ++i;
      } else {
        continue;
      }
    } else {
      continue;
    }
    while (i < text.size() && is_space(text[i])) ++i;
    return i;
  }
  return std::nullopt;
}

// The unit word after a value: a gap, then PIP, PIPS, PIPETTE, PIPETTES,
// POINT, POINTS, PT or PTS ending at a boundary. Returns the end and the
// word, or nothing.
std::optional<std::pair<std::size_t, std::string_view>> unit_word(std::u32string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && is_space(text[i])) ++i;
  static constexpr std::string_view WORDS[] = {"PIP", "PIPS", "PIPETTE", "PIPETTES", "POINT", "POINTS", "PT", "PTS"};
  if (i >= text.size() || text[i] != U'P') return std::nullopt;  // every word begins with P
  for (std::string_view word : WORDS) {
    if (starts_with(text, i, word) && boundary_after(text, i + word.size())) {
      return std::make_pair(i + word.size(), word);
    }
  }
  return std::nullopt;
}

std::string_view _unit_of(std::string_view word) {
  if (word.empty()) return "price";
  return word.starts_with("PIP") ? "pips" : "points";
}

bool has_line_break(std::u32string_view text, std::size_t a, std::size_t b) {
  return b > a && text.substr(a, b - a).find(U'\n') != std::u32string_view::npos;
}

// True when [a, b) holds an explicit list separator.
bool explicit_separator(std::u32string_view text, std::size_t a, std::size_t b) {
  for (std::size_t i = a; i < b; ++i) {
    if (is_list_mark(text[i])) return true;
    if ((list_word_at(text, i, "AND") && i + 3 <= b) || (list_word_at(text, i, "TO") && i + 2 <= b)) return true;
  }
  return false;
}

// Skips the lead-in before a value. With open markers allowed it stops in
// front of a run of two or more "-", which is an open marker, not lead-in.
std::size_t skip_lead_in(std::u32string_view text, std::size_t at, bool open_markers) {
  // The marks before a lead-in word: ":=@-.>»→)([]"; after it only ":=@-".
  auto is_mark = [](char32_t c, bool before_word) {
    switch (c) {
      case U':': case U'=': case U'@': case U'-': return true;
      case U'.': case U'>': case U'\u00BB': case U'\u2192': case U')': case U'(': case U'[': case U']': return before_word;
      default: return false;
    }
  };
  auto skip_run = [&](std::size_t i, bool before_word) {
    while (i < text.size() && (is_space(text[i]) || is_mark(text[i], before_word))) {
      if (open_markers && text[i] == U'-' && i + 1 < text.size() && text[i + 1] == U'-') break;
      ++i;
    }
    return i;
  };
  std::size_t i = skip_run(at, true);
  static constexpr std::string_view WORDS[] = {"AT", "IS", "PRICE", "LEVEL", "ZONE", "LVL"};
  if (i >= text.size() || !starts_any(WORDS, text[i])) return i;
  for (std::string_view word : WORDS) {
    if (starts_with(text, i, word) && boundary_after(text, i + word.size())) {
      return skip_run(i + word.size(), false);
    }
  }
  return i;
}

// The number of an item of a numbered list, "1) " in Targets: 1) 64500
// 2) 63800: one or two digits, ")", white space on the line and a digit.
// Returns where the item's value starts, or `at` when none stands there.
std::size_t list_item_end(std::u32string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && i - at < 2 && is_digit_unit(text[i])) ++i;
  if (i == at || i >= text.size() || text[i] != U')') return at;
  std::size_t value = i + 1;
  while (value < text.size() && is_line_space(text[value])) ++value;
  return value > i + 1 && value < text.size() && is_digit_unit(text[value]) ? value : at;
}

// The steps read ten values at most: those are held inline, where a
// ValueRead allocates for its list.
constexpr std::size_t FEW_VALUES = 10;
using FewValues = InlineList<double, FEW_VALUES>;

struct FewRead {
  FewValues values;
  std::size_t end = 0;
  std::string_view unit = "price";
};

template <class Read>
void read_values_into(Read& read, std::u32string_view text, std::size_t start, std::size_t max_values,
                      bool open_markers, bool one_line) {
  read.end = start;
  std::string_view unit_seen;
  std::size_t pos = skip_lead_in(text, start, open_markers);
  while (pos < text.size() && read.values.size() < max_values) {
    if (one_line && has_line_break(text, start, pos)) break;
    if (open_markers) {
      if (const std::size_t marker = open_marker_end(text, pos); marker > pos) {
        read.values.push_back(0.0);
        read.end = marker;
        const auto sep = separator_end(text, marker);
        if (!sep) break;
        pos = *sep;
        continue;
      }
    }
    // A list item's number is one or two digits and ")".
    if (pos + 2 < text.size() && (text[pos + 1] == U')' || text[pos + 2] == U')')) pos = list_item_end(text, pos);
    std::size_t number = number_end(text, pos);
    if (number == pos || ordinal_suffix_at(text, number)) break;
    if ((number < text.size() && text[number] == U'%') ||
        (number + 1 < text.size() && is_space(text[number]) && text[number + 1] == U'%')) {
      break;
    }
    if (clock_time_at(text, number) || (!read.values.empty() && counts_no_level(text, number))) break;
    double value = unit_number_value(text.substr(pos, number - pos));
    std::size_t value_end = number;
    // 65K, 63.5K: thousands, as crypto channels write them.
    if (number < text.size() && text[number] == U'K' && boundary_after(text, number + 1)) {
      value *= 1000.0;
      value_end = number + 1;
    }
    if (!read.values.empty() && read.values[0] > 0.0 && value > 0.0) {
      const double ratio = value / read.values[0];
      // Far from the values before it, a number is read only after a list
      // mark, and never when it is far below them with a unit word that
      // makes it a distance beside prices (TP: 2355 | 150 pips).
      if (!(ratio > 0.2 && ratio < 5.0) &&
          (!explicit_separator(text, read.end, pos) ||
           (ratio <= 0.2 && unit_seen.empty() && unit_word(text, value_end)))) {
        break;
      }
    }
    read.values.push_back(value);
    read.end = value_end;
    number = value_end;
    if (const auto unit = unit_word(text, number)) {
      read.end = unit->first;
      unit_seen = unit->second;
    }
    const auto sep = separator_end(text, read.end);
    if (!sep) break;
    const std::size_t next = *sep;
    const bool continues = next < text.size() &&
                           (is_digit_unit(text[next]) || starts_with(text, next, "OPE") || starts_with(text, next, "RUN") ||
                            starts_with(text, next, "FRE") || starts_with(text, next, "NON") || text[next] == U'?' ||
                            starts_with(text, next, "--"));
    if (!continues) break;
    if (one_line && has_line_break(text, read.end, next)) break;
    pos = next;
  }
  if (!unit_seen.empty()) read.unit = _unit_of(unit_seen);
}

// _read_values for up to ten values.
FewRead read_few(std::u32string_view text, std::size_t start, std::size_t max_values, bool open_markers = false) {
  FewRead read;
  read_values_into(read, text, start, std::min(max_values, FEW_VALUES), open_markers, true);
  return read;
}

// ---------------------------------------------------------------------------
// The steps, in the order read_fields takes them

struct Fields {
  std::size_t side_pos = 0;
  bool has_side = false;
  SideWordAt side;  // where the side word stands, for names that need it beside them
};

// The words a fixed pattern cannot match without, for a test against the
// message's Presence before the pattern is searched.
struct Needs {
  std::vector<Presence::Probe> probes;
  explicit Needs(std::initializer_list<std::string_view> words)
      : probes(Presence::probes(std::vector<std::string_view>(words))) {}
  [[nodiscard]] bool may_be_in(const Presence& presence) const { return presence.may_contain_any(probes); }
};

// False when a side word found in `u` at [start, end) names no side of this
// post: SHORT or LONG before TERM (a short-term buy), or a side word right
// after a negation (don't buy, do not sell, no buy, never, avoid).
bool names_the_side(std::u32string_view u, std::size_t start, std::size_t end) {
  static const Regex term = builtin(R"(\G[\s-]*+TERM\>)");
  Regex::Match m;
  const std::u32string_view word = u.substr(start, end - start);
  if ((word == U"SHORT" || word == U"LONG") && term.search(u, end, m)) return false;
  std::size_t i = start;
  while (i > 0 && is_line_space(u[i - 1])) --i;
  if (i == start) return true;
  static constexpr std::u32string_view NEGATIONS[] = {U"DON'T", U"DON\u2019T", U"DONT", U"NOT",
                                                      U"NO",    U"NEVER",      U"AVOID"};
  const std::u32string_view before = u.substr(0, i);
  return std::none_of(std::begin(NEGATIONS), std::end(NEGATIONS), [&](std::u32string_view n) {
    return before.ends_with(n) && boundary_before(before, before.size() - n.size());
  });
}

// A side word written straight before its number (BUY2340, SELL LIMIT2330):
// the side word's match (with its order word when `with_order`) and where
// the number starts.
struct GluedSide {
  Regex::Match m;
  bool with_order = false;
};

// True when the number a glued side word runs into stands alone: it ends at
// a boundary and is no percentage (BUY2340 SL, not BUY1GET1 or SELL20%).
bool glued_number_at(std::u32string_view u, std::size_t at) {
  const std::size_t end = number_end(u, at);
  return end > at && boundary_after(u, end) && (end >= u.size() || u[end] != U'%');
}

void take_side_order(WorkingText& work, Parsed& p, Fields& f, const Regex& regex, const Regex::Match& m) {
  const auto [ss, se] = regex.group(m, "side");
  const auto [os, oe] = regex.group(m, "order");
  p.side = u32_to_utf8(work.upper.substr(ss, se - ss));
  p.order = u32_to_utf8(work.upper.substr(os, oe - os));
  work.mask(m.start, m.end, "side");
  f.side_pos = m.start;
  f.side = {static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end), {}};
  f.has_side = true;
}

void take_side_word(WorkingText& work, Parsed& p, Fields& f, const TemplatePatterns& t, const Regex::Match& m) {
  // Compare with every run of white space made one space.
  std::u32string matched;
  for (std::size_t i = m.start; i < static_cast<std::size_t>(m.end); ++i) {
    if (is_space(work.upper[i])) {
      if (matched.empty() || matched.back() != U' ') matched += U' ';
    } else {
      matched += work.upper[i];
    }
  }
  const auto& english = t.buy_words.english_and_template;
  const auto& other = t.buy_words.other_languages;
  const std::u32string folded = lang::folded(matched);
  const bool buy = std::find(english.begin(), english.end(), matched) != english.end() ||
                   std::find(other.begin(), other.end(), folded) != other.end();
  p.side = buy ? "BUY" : "SELL";
  work.mask(m.start, m.end, "side");
  f.side_pos = m.start;
  f.side = {static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end), lang::languages_of_side_word(folded)};
  f.has_side = true;
}

const Regex& side_order_glued() {
  static const Regex regex = builtin(R"(\<(?<side>BUY|SELL)\s?-?\s?(?<order>LIMIT|STOP)(?=\d))");
  return regex;
}

// Reads the side and the order. A side word glued to its number is not
// taken here: when `glued` is given and that is all the post has (or its
// side word runs into an order word glued to the number), it is put there
// for read_fields, which keeps it only when the levels bear the number out.
void read_side(WorkingText& work, const Presence& presence, Parsed& p, Fields& f, const TemplatePatterns& t,
               std::optional<GluedSide>* glued) {
  Regex::Match m;
  // The first match that names the side, searched on from each that does
  // not; a glued match must also run into a number of its own.
  auto search_side = [&](const Regex& regex, bool glued_match) {
    for (std::size_t from = 0; from <= work.u.size() && regex.search(work.u, from, m); from = m.end) {
      if (glued_match && !glued_number_at(work.u, m.end)) continue;
      if (names_the_side(work.u, m.start, m.end)) return true;
    }
    return false;
  };
  static const Regex side_order = builtin(R"(\<(?<side>BUY|SELL)\s?-?\s?(?<order>LIMIT|STOP)\>)");
  static const Needs order_words{"LIMIT", "STOP"};
  const bool may_hold_order = order_words.may_be_in(presence);
  if (may_hold_order && search_side(side_order, false)) {
    take_side_order(work, p, f, side_order, m);
    return;
  }
  const bool may_hold_side = presence.may_contain_any(t.side_words);
  if (may_hold_side && search_side(*t.side, false)) {
    // BUY LIMIT2330: the side word stands alone, its order word runs into
    // the number.
    if (glued && may_hold_order) {
      static const Regex order_here = builtin(R"(\G(?<side>BUY|SELL)\s?-?\s?(?<order>LIMIT|STOP)(?=\d))");
      Regex::Match o;
      if (order_here.search(work.u, m.start, o) && glued_number_at(work.u, o.end)) {
        *glued = GluedSide{std::move(o), true};
        return;
      }
    }
    take_side_word(work, p, f, t, m);
    return;
  }
  if (!glued) return;
  if (may_hold_order && search_side(side_order_glued(), true)) {
    *glued = GluedSide{m, true};
  } else if (may_hold_side && search_side(*t.glued_side, true)) {
    *glued = GluedSide{m, false};
  }
}

// Takes a glued side word and reads its number as the entry.
void take_glued_side(WorkingText& work, Parsed& p, Fields& f, const TemplatePatterns& t, const GluedSide& glued) {
  if (glued.with_order) {
    take_side_order(work, p, f, side_order_glued(), glued.m);
  } else {
    take_side_word(work, p, f, t, glued.m);
  }
  const FewRead read = read_few(work.w, glued.m.end, 2);
  if (read.values.empty() || read.unit != "price"sv) return;
  p.entry.assign(read.values.begin(), read.values.end());
  work.mask(glued.m.end, read.end, "entry");
}

// True when the levels of a reading whose entry is a glued side word's
// number bear it out as a price: a stop or a price target in scale with it
// (as check_entry tests) and each on its own side of the entry. SELL2023
// report above the levels of a buy is no sell.
bool glued_entry_holds(const Parsed& p) {
  if (p.entry.empty()) return false;
  const bool buy = p.side == "BUY"sv;
  const double low = std::min(p.entry.front(), p.entry.back());
  const double high = std::max(p.entry.front(), p.entry.back());
  auto in_scale = [&](double level) { return level / p.entry[0] > 0.5 && level / p.entry[0] < 2.0; };
  bool levels = false;
  if (p.sl > 0.0 && p.sl_unit == "price"sv) {
    if (!in_scale(p.sl) || (buy ? p.sl >= low : p.sl <= high)) return false;
    levels = true;
  }
  if (p.tp_unit == "price"sv) {
    for (double tp : p.tps) {
      if (tp <= 0.0) continue;
      if (!in_scale(tp) || (buy ? tp <= high : tp >= low)) return false;
      levels = true;
    }
  }
  return levels;
}

void read_market(WorkingText& work, const Presence& presence, Parsed& p, const Fields& f) {
  if (!f.has_side || p.order != "AUTO"sv) return;
  Regex::Match m;
  static const Regex market = builtin(
      R"(\<(?:NOW|MARKET|MKT|INSTANT|CMP|CURRENT\s++PRICE|AT\s++MARKET|MARKET\s++EXECUTION|IMMEDIATELY|ASAP)\>)");
  static const Needs market_words{"NOW", "MARKET", "MKT", "INSTANT", "CMP", "CURRENT", "IMMEDIATELY", "ASAP"};
  if (market_words.may_be_in(presence) && market.search(work.w, 0, m)) {
    p.order = "MARKET"sv;
    work.mask(m.start, m.end, "market");
  }
}

// The instrument named right beside the side word, with only white space
// of its line between them (GBPUSD SELL, BUY NOW XAUUSD): a word of letters,
// digits and the marks of names (& . /) that names a symbol by itself.
std::optional<SymbolMatch> symbol_beside_side(std::u32string_view text, const Template& tpl, const Fields& f) {
  auto name_char = [](char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'&' || c == U'.' || c == U'/';
  };
  auto named = [&](std::size_t a, std::size_t b) -> std::optional<SymbolMatch> {
    while (b > a && !((text[b - 1] >= U'A' && text[b - 1] <= U'Z') || (text[b - 1] >= U'0' && text[b - 1] <= U'9'))) --b;
    if (b == a || text[a] < U'A' || text[a] > U'Z') return std::nullopt;
    auto symbol = canonical(text.substr(a, b - a), tpl.aliases, true);
    if (!symbol) return std::nullopt;
    return SymbolMatch{std::move(*symbol), a, b};
  };
  // The word before the side word first: in EURUSD BUY DXY weak the pair
  // is traded.
  std::size_t end = f.side.start;
  while (end > 0 && is_line_space(text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && name_char(text[start - 1])) --start;
  if (end > start && (start == 0 || !unit_is_word(text[start - 1]))) {
    if (auto before = named(start, end)) return before;
  }
  start = f.side.end;
  while (start < text.size() && is_line_space(text[start])) ++start;
  end = start;
  while (end < text.size() && name_char(text[end])) ++end;
  if (end > start && (end == text.size() || !unit_is_word(text[end]))) return named(start, end);
  return std::nullopt;
}

// True when only white space of one line stands between the name and the
// side word: most posts name their instrument so, and then no other name
// needs looking up.
bool beside_side(std::u32string_view text, const SymbolMatch& name, const Fields& f) {
  auto line_spaces = [&](std::size_t a, std::size_t b) {
    return std::all_of(text.begin() + a, text.begin() + b, is_line_space);
  };
  return (name.end <= f.side.start && line_spaces(name.end, f.side.start)) ||
         (name.start >= f.side.end && line_spaces(f.side.end, name.start));
}

void read_symbol(WorkingText& work, Parsed& p, const Template& tpl, const Fields& f) {
  if (auto found = find_symbol(work.plain(), tpl.aliases, CONTEXT_WORDS, f.has_side ? &f.side : nullptr)) {
    // A post that names several instruments trades the one beside its side
    // word (GOLD closed. New trade: GBPUSD SELL 1.2700), not the first.
    if (f.has_side && !beside_side(work.plain(), *found, f)) {
      if (auto beside = symbol_beside_side(work.plain(), tpl, f); beside && beside->symbol != found->symbol) {
        found = std::move(beside);
      }
    }
    p.symbol = sanitize_utf8(found->symbol);
    work.mask(found->start, found->end, "symbol");
  } else if (!tpl.default_symbol.empty()) {
    p.symbol = sanitize_utf8(uni::to_upper(tpl.default_symbol));
  }
}

// True when an SL label and white space stand right before `at`, found by
// one search from the text's start (a search per mark could cost the square
// of a long text's length).
class AfterSlLabel {
 public:
  AfterSlLabel(const Regex& regex, std::u32string_view text) : regex_(regex), text_(text) {}
  // Asked for increasing positions only.
  bool operator()(std::size_t at) {
    Regex::Match m;
    while (!done_ && (!found_ || last_ < at)) {
      if (from_ > text_.size() || !regex_.search(text_, from_, m)) {
        done_ = true;
        break;
      }
      from_ = m.end > m.start ? static_cast<std::size_t>(m.end) : static_cast<std::size_t>(m.end) + 1;
      last_ = static_cast<std::size_t>(m.end);
      found_ = true;
    }
    return found_ && last_ == at;
  }

 private:
  const Regex& regex_;
  std::u32string_view text_;
  std::size_t from_ = 0;
  std::size_t last_ = 0;
  bool found_ = false;
  bool done_ = false;
};

void read_sl(WorkingText& work, Parsed& p, const TemplatePatterns& t) {
  const Regex* regex = t.sl.get();
  AfterSlLabel after_sl_label(*t.sl_then_fail, work.w);
  Regex::Match m;
  std::size_t from = 0;
  while (from <= work.w.size() && regex->search(work.w, from, m)) {
    from = m.end > m.start ? m.end : m.end + 1;
    if (const auto [fs, fe] = Regex::group(m, t.sl_fail); fs >= 0 && after_sl_label(static_cast<std::size_t>(fs))) {
      continue;
    }
    const FewRead read = read_few(work.w, m.end, 1);
    if (read.values.empty()) continue;
    p.sl = read.values[0];
    p.sl_unit = read.unit;
    work.mask(m.start, m.end, "label");
    work.mask(m.end, read.end, "sl");
    return;
  }
}

// True when what follows a target label with its index, on the label's line,
// shows that the index numbers the target and is no value: a colon or an
// equals sign (TP3: TBA, TP 1: entry), or, after an index written onto its
// label, a word that is no unit (TP3 pending). TP3 alone, TP 5 |, TP 5 LOT
// and TP 30 pips still read the digits as the value.
bool index_numbers_the_target(std::u32string_view text, std::size_t index_start, std::size_t end) {
  std::size_t i = end;
  while (i < text.size() && is_line_space(text[i])) ++i;
  if (i >= text.size()) return false;
  if (text[i] == U':' || text[i] == U'=') return true;
  const bool onto_label = index_start > 0 && !is_space(text[index_start - 1]);
  return onto_label && unit_is_word(text[i]) && !unit_word(text, i);
}

// After a target's index, the other indices of a line that numbers several
// targets at once, up to its colon: "/TP2/TP3:" in TP1/TP2/TP3: 2350/2340/2330,
// "/2/3:" in TP1/2/3: 2350/2340/2330. Returns the position behind the colon,
// or nothing.
std::optional<std::size_t> end_of_target_indices(std::u32string_view text, std::size_t end) {
  std::size_t i = end;
  while (i < text.size() && is_line_space(text[i])) ++i;
  if (i >= text.size() || text[i] != U'/') return std::nullopt;
  while (i < text.size() && (text[i] == U'/' || text[i] == U'T' || text[i] == U'P' || is_line_space(text[i]) ||
                             is_digit_unit(text[i]))) {
    ++i;
  }
  if (i < text.size() && (text[i] == U':' || text[i] == U'=')) return i + 1;
  return std::nullopt;
}

void read_tps(WorkingText& work, Parsed& p, const TemplatePatterns& t) {
  const Regex* regex = t.tp.get();
  // Matches are found once, on the text as this step finds it. The ordinal
  // is read there too: a target read before this label may blank its digit.
  struct Label {
    std::size_t start, end;
    std::pair<int, int> idx;
    int ordinal;
    bool mark;  // the label is a target mark (HITMARK)
  };
  // Kept with the thread, as by_number below: a reading allocates for
  // neither once they have grown to a message's size.
  thread_local std::vector<Label> matches;
  matches.clear();
  Regex::Match m;
  std::size_t from = 0;
  while (from <= work.w.size() && regex->search(work.w, from, m)) {
    from = m.end > m.start ? m.end : m.end + 1;
    const auto [os, oe] = Regex::group(m, t.tp_ord);
    const int ordinal = os >= 0 ? ordinal_number(std::u32string_view(work.w).substr(os, oe - os)) : 0;
    matches.push_back({static_cast<std::size_t>(m.start), static_cast<std::size_t>(m.end), Regex::group(m, t.tp_idx),
                       ordinal, Regex::group(m, t.tp_mark).first >= 0});
  }

  // Targets by TP number (from 1), read out in number order at the end.
  thread_local std::vector<std::optional<double>> by_number;
  by_number.clear();
  auto taken = [&](int n) { return static_cast<std::size_t>(n) < by_number.size() && by_number[n].has_value(); };
  auto put = [&](int n, double value) {
    if (static_cast<std::size_t>(n) >= by_number.size()) by_number.resize(n + 1);
    by_number[n] = value;
  };
  // \G anchors the pattern where the search starts: unlike match_at, such a
  // search runs the compiled code, not the interpreter.
  static const Regex hit_word = builtin(
      R"(\G\s*+(?:IS\s++|WAS\s++|HAS\s++BEEN\s++|GOT\s++)?)"
      R"((?:HIT+|HITMARK|DONE|REACHED|SMASHED|ACHIEVED|TOUCHED|SECURED|BOOKED|TAKEN))");
  int counter = 0;
  // Where a mark would stand right after the latest target's price: behind
  // the white space on the price's line in the text as written (the masked
  // copy blanks the levels read between them).
  std::optional<std::size_t> after_last_tp;
  for (const Label& match : matches) {
    const std::size_t start = match.start;
    const std::size_t end = match.end;
    if (std::all_of(work.w.begin() + start, work.w.begin() + end, [](char32_t c) { return is_space(c); })) continue;
    if (match.mark) {
      // A target mark labels a target only in a signal, and not right after
      // a target's price on the same line (TP1 2360 🎯 is a hit).
      if (p.side.empty() || start == after_last_tp) continue;
    }
    FewRead read = read_few(work.w, end, 10, true);
    const auto [is, ie] = match.idx;
    const int ordinal = match.ordinal;
    int number = ordinal;
    if (is >= 0) {
      const int index = static_cast<int>(unit_number_value(std::u32string_view(work.w).substr(is, ie - is)));
      number = index;
      // TP1 HIT in a signal reports a target; its digit is no value.
      if (read.values.empty() && ie - is == 1 && ordinal == 0 && hit_word.search(work.w, end, m)) continue;
      if (read.values.empty() && index <= 10) {
        if (const auto colon = end_of_target_indices(work.w, end)) {
          // The values behind the colon are the targets in their order.
          read = read_few(work.w, *colon, 10, true);
          number = ordinal;
          if (read.values.empty()) {
            work.mask(static_cast<std::size_t>(is), static_cast<std::size_t>(ie));
            continue;
          }
        }
      }
      if (read.values.empty() && index <= 10 && index_numbers_the_target(work.w, static_cast<std::size_t>(is), end)) {
        // A target without a value: its number is read, so that no later
        // rule takes it for a level.
        work.mask(static_cast<std::size_t>(is), static_cast<std::size_t>(ie));
        continue;
      }
      if (read.values.empty() || index > 10) {
        // The index digits were the value itself: TP 5, TP 30 pips, TP 77.
        read = read_few(work.w, is, 10, true);
        number = ordinal;
      }
    }
    if (read.values.empty()) continue;
    if (read.unit != "price"sv) p.tp_unit = read.unit;
    if (number != 0 && read.values.size() == 1) {
      put(number, read.values[0]);
      counter = std::max(counter, number);
    } else {
      for (double value : read.values) {
        int n = counter + 1;
        while (taken(n)) ++n;
        put(n, value);
        counter = n;
      }
    }
    work.mask(start, end, "label");
    work.mask(end, std::max(end, read.end), "tp");
    std::size_t after = std::max(end, read.end);
    while (after < work.u.size() && is_line_space(work.u[after])) ++after;
    after_last_tp = after;
  }
  // The list is sized once: it grows by doubling otherwise.
  p.tps.reserve(p.tps.size() + static_cast<std::size_t>(std::count_if(
                                   by_number.begin(), by_number.end(), [](const auto& v) { return v.has_value(); })));
  for (const std::optional<double>& value : by_number) {
    if (value) p.tps.push_back(*value);
  }
}

void read_risk_and_lot(WorkingText& work, const Presence& presence, Parsed& p, const TemplatePatterns& t) {
  Regex::Match m;
  static const Regex risk = builtin(R"(\<RISK\s*+[:=]?\s*+(?<n>\N)\s*+%)");
  static const Needs risk_words{"RISK"};
  if (risk_words.may_be_in(presence) && risk.search(work.w, 0, m)) {
    const auto [s, e] = risk.group(m, "n");
    p.risk = unit_number_value(std::u32string_view(work.w).substr(s, e - s));
    work.mask(m.start, m.end, "lot");
  }
  // A lot and its word stand together in the post: a stretch that runs
  // across a level read before (1.0850, masked SL and TP, LOT) is none.
  auto search_unmasked = [&](const Regex& regex) {
    for (std::size_t from = 0; from <= work.w.size() && regex.search(work.w, from, m); from = m.start + 1) {
      if (std::equal(work.w.begin() + m.start, work.w.begin() + m.end, work.u.begin() + m.start)) return true;
    }
    return false;
  };
  const Regex::GroupName* found = nullptr;
  static const Needs lot_words{"LOT", "VOL", "SIZE"};
  static const Needs trailing_words{"LOT"};
  if ((t.lot_has_own_labels || lot_words.may_be_in(presence)) && search_unmasked(*t.lot)) {
    found = &t.lot_n;
  } else if (trailing_words.may_be_in(presence)) {
    // A count after PER prices a lot and is no size: $10 per 1 lot.
    static const Regex trailing = builtin(R"((?<!PER\s)\<(?<n>\N)\s*+(?:LOT|LOTS|LOTE|LOTES)\>)");
    static const Regex::GroupName trailing_n = trailing.group_name("n");
    if (search_unmasked(trailing)) found = &trailing_n;
  }
  if (!found) return;
  const auto [s, e] = Regex::group(m, *found);
  const double lot = unit_number_value(std::u32string_view(work.w).substr(s, e - s));
  if (lot > 0.0 && lot <= 100.0) {
    p.lot = lot;
    work.mask(m.start, m.end, "lot");
  }
}

void read_entry(WorkingText& work, const Presence& presence, Parsed& p, const Fields& f, const TemplatePatterns& t) {
  // A glued side word's number was read with the side.
  if (!p.entry.empty()) return;
  Regex::Match m;
  // 1. After an entry label.
  const Regex* labels = t.entry.get();
  std::size_t from = 0;
  while (from <= work.w.size() && labels->search(work.w, from, m)) {
    from = m.end > m.start ? m.end : m.end + 1;
    const FewRead read = read_few(work.w, m.end, 2);
    if (read.values.empty()) continue;
    p.entry.assign(read.values.begin(), read.values.end());
    work.mask(m.start, m.end, "label");
    work.mask(m.end, read.end, "entry");
    return;
  }
  // 2. After an at-sign.
  static const Regex at_sign = builtin(R"(@\s*+(?=\d))");
  static const Needs at_mark{"@"};
  if (at_mark.may_be_in(presence) && at_sign.search(work.w, 0, m)) {
    const FewRead read = read_few(work.w, m.end, 2);
    if (!read.values.empty()) {
      p.entry.assign(read.values.begin(), read.values.end());
      work.mask(m.start, read.end, "entry");
      return;
    }
  }
  if (!f.has_side) return;
  // 3. A number on the side's own line; the parts of a clock time (14:30)
  // are none.
  const auto [line_start, line_end] = line_around(work.w, f.side_pos);
  static const Regex plain_number = builtin(R"((?<![\w.])(?<!\d:)\N(?![\w%]|:\d))");
  if (plain_number.search(work.w, line_start, m) && static_cast<std::size_t>(m.start) < line_end) {
    const FewRead read = read_few(work.w, m.start, 2);
    if (!read.values.empty() && read.unit == "price"sv) {
      p.entry.assign(read.values.begin(), read.values.end());
      work.mask(m.start, read.end, "entry");
      return;
    }
  }
  // 4. The line after the side's line, when it holds only a price or a zone.
  if (line_end >= work.w.size()) return;
  const std::size_t next_start = line_end + 1;
  std::size_t next_end = work.w.find(U'\n', next_start);
  if (next_end == std::u32string::npos) next_end = work.w.size();
  // Anchored by \G, as hit_word in read_tps.
  static const Regex zone_line = builtin(R"(\G\s*+\N(?:\s*+[-/~]\s*+\N)?\s*+\z)");
  const std::u32string_view next_line = std::u32string_view(work.w).substr(next_start, next_end - next_start);
  if (zone_line.search(next_line, 0, m)) {
    const FewRead read = read_few(work.w, next_start, 2);
    if (!read.values.empty()) {
      p.entry.assign(read.values.begin(), read.values.end());
      work.mask(next_start, read.end, "entry");
    }
  }
}

void check_entry(Parsed& p) {
  if (p.entry.size() == 2 && p.entry[0] == p.entry[1]) p.entry.pop_back();
  if (p.entry.empty() || p.tps.empty() || p.tp_unit != "price"sv) return;
  const auto first_tp = std::find_if(p.tps.begin(), p.tps.end(), [](double tp) { return tp > 0.0; });
  if (first_tp == p.tps.end()) return;
  const double ratio = p.entry[0] / *first_tp;
  if (!(ratio > 0.5 && ratio < 2.0)) p.entry.clear();
}

// Drops the price targets that cannot belong to this trade: out of all scale
// with the entry (or, without one, with a price stop), the same window the
// value reader keeps a list in, or on the losing side of the entry (at or
// below the lowest entry of a buy, at or above the highest of a sell). Such
// a target is most often a level of another instrument in the same post.
// Open targets and targets in pips or points are left alone, and so is a
// stop on the wrong side: the expert checks stops against the market.
// Returns what was dropped and why, for the reason; empty when nothing was.
std::string drop_stray_tps(Parsed& p) {
  if (p.tps.empty() || p.tp_unit != "price"sv) return {};
  const bool has_entry = !p.entry.empty();
  const double scale = has_entry ? p.entry[0] : p.sl_unit == "price"sv && p.sl > 0.0 ? p.sl : 0.0;
  const double low = has_entry ? std::min(p.entry.front(), p.entry.back()) : 0.0;
  const double high = has_entry ? std::max(p.entry.front(), p.entry.back()) : 0.0;
  const bool buy = p.side == "BUY"sv;
  const bool sell = p.side == "SELL"sv;
  enum class Fate { kept, out_of_scale, wrong_side };
  auto fate = [&](double tp) {
    const double ratio = scale > 0.0 ? tp / scale : 1.0;
    if (tp > 0.0 && !(ratio > 0.2 && ratio < 5.0)) return Fate::out_of_scale;
    if (tp > 0.0 && has_entry && ((buy && tp <= low) || (sell && tp >= high))) return Fate::wrong_side;
    return Fate::kept;
  };
  // Most signals keep every target: then nothing is copied.
  if (std::all_of(p.tps.begin(), p.tps.end(), [&](double tp) { return fate(tp) == Fate::kept; })) return {};
  std::vector<double> out_of_scale, wrong_side, kept;
  for (const double tp : p.tps) {
    switch (fate(tp)) {
      case Fate::out_of_scale: out_of_scale.push_back(tp); break;
      case Fate::wrong_side: wrong_side.push_back(tp); break;
      case Fate::kept: kept.push_back(tp); break;
    }
  }
  p.tps = std::move(kept);
  std::string note;
  auto name = [&](const std::vector<double>& tps, std::string_view why) {
    if (tps.empty()) return;
    if (!note.empty()) note += "; ";
    note += tps.size() == 1 ? "TP " : "TPs ";
    for (std::size_t i = 0; i < tps.size(); ++i) note += (i ? "/" : "") + _fmt(tps[i]);
    note += " dropped: ";
    note += why;
  };
  name(out_of_scale, has_entry ? "out of scale with the entry" : "out of scale with the stop");
  name(wrong_side, "on the wrong side of the entry");
  return note;
}

}  // namespace

// The buffers of the text and of its masked copy are kept with the thread
// between readings: a reading then allocates nothing for them. A reading
// inside another one finds them taken and allocates its own.
namespace {
std::u32string& spare_masked_copy() {
  thread_local std::u32string spare;
  return spare;
}
std::u32string& spare_text_buffer() {
  thread_local std::u32string spare;
  return spare;
}
// A buffer of a very long message is let go rather than kept.
void keep_for_later(std::u32string& buffer, std::u32string& spare) {
  constexpr std::size_t KEPT = 1 << 16;
  if (buffer.capacity() <= KEPT && buffer.capacity() > spare.capacity()) {
    buffer.clear();
    buffer.swap(spare);
  }
}
}  // namespace

std::u32string WorkingText::text_buffer() {
  std::u32string buffer;
  buffer.swap(spare_text_buffer());
  return buffer;
}

void WorkingText::set_upper(std::u32string text, bool ascii) {
  upper = std::move(text);
  plain_apart_ = !ascii && !units_are_text(upper);
  if (plain_apart_) {
    units_ = match_units(upper);
    w_plain_ = upper;
    u = units_;
  } else {
    u = upper;
  }
  w.swap(spare_masked_copy());
  w.assign(u);
}

WorkingText::~WorkingText() {
  keep_for_later(w, spare_masked_copy());
  keep_for_later(upper, spare_text_buffer());
}

namespace {

// The fields after the side, up to the entry check.
void read_after_side(WorkingText& work, const Presence& presence, Parsed& p, const Template& tpl,
                     const TemplatePatterns& patterns, const Fields& fields) {
  read_market(work, presence, p, fields);
  read_symbol(work, p, tpl, fields);
  // Every stop, entry, risk and lot is a number, and so is every target but
  // an open one: without a digit (masking takes digits away, never adds
  // them) and without an open marker those steps find nothing.
  const bool has_digit = std::any_of(work.u.begin(), work.u.end(), is_digit_unit);
  static const Needs open_markers{"OPEN", "RUNNER", "FREE", "NONE", "?", "-"};
  if (!has_digit && !open_markers.may_be_in(presence)) return;
  if (has_digit) read_sl(work, p, patterns);
  read_tps(work, p, patterns);
  if (!p.tps.empty() && p.tp_unit == "price"sv && (tpl.units == "pips"sv || tpl.units == "points"sv)) p.tp_unit = tpl.units;
  if (p.sl != 0.0 && p.sl_unit == "price"sv && (tpl.units == "pips"sv || tpl.units == "points"sv)) p.sl_unit = tpl.units;
  if (has_digit) {
    read_risk_and_lot(work, presence, p, patterns);
    read_entry(work, presence, p, fields, patterns);
  }
  check_entry(p);
}

}  // namespace

void read_fields(WorkingText& work, const Presence& presence, Parsed& p, const Template& tpl) {
  const auto sets = per_template<PatternSets>(tpl, build_pattern_sets);
  const TemplatePatterns* patterns = lang::may_hold_words(work.upper) ? &sets->all : &sets->english;
  Fields fields;
  std::optional<GluedSide> glued;
  read_side(work, presence, p, fields, *patterns, &glued);
  if (glued) {
    // Read with the glued side word; when the levels do not bear its
    // number out, the post is read again as if it were none.
    const Parsed before = p;
    WorkingText::Marks marks = work.marks();
    take_glued_side(work, p, fields, *patterns, *glued);
    read_after_side(work, presence, p, tpl, *patterns, fields);
    if (glued_entry_holds(p)) {
      work.dropped = drop_stray_tps(p);
      return;
    }
    p = before;
    work.restore(std::move(marks));
    fields = {};
    read_side(work, presence, p, fields, *patterns, nullptr);
  }
  read_after_side(work, presence, p, tpl, *patterns, fields);
  work.dropped = drop_stray_tps(p);
}

ValueRead _read_values(std::u32string_view text, std::size_t start, std::size_t max_values, bool open_markers,
                       bool one_line) {
  ValueRead read;
  read_values_into(read, text, start, max_values, open_markers, one_line);
  return read;
}

}  // namespace ryx
