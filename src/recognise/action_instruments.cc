#include "recognise/action_instruments.h"

#include "recognise/fields.h"
#include "recognise/symbols.h"
#include "recognise/template.h"
#include "util/utf.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace ryx {

using namespace std::literals;

namespace {

using Names = std::vector<std::string>;

struct Stretch {
  std::size_t start = 0;
  std::size_t end = 0;
};

// A stretch of text with the instruments it names.
struct Clause {
  Stretch at;
  Names names;
  bool names_only = false;  // nothing but names and punctuation (GOLD and EURUSD)
  bool has_action = false;
};

bool is_word_char(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c > 0x7F; }

// The distinct instruments named in text, in the order found. Each one found
// is blanked out before the next search, since the search gives pairs
// written with a separator before single names.
// `last_before`, when given, is set to the instrument whose name ends last
// at or before that position of text ("" when none does).
Names names_in(std::u32string_view text, const Template& tpl, bool* names_only = nullptr,
               std::pair<std::size_t, std::string*> last_before = {0, nullptr}) {
  std::u32string rest(text);
  Names names;
  std::size_t last_end = 0;
  for (int tries = 0; tries < 8; ++tries) {
    const auto found = find_symbol(rest, tpl.aliases, CONTEXT_WORDS);
    if (!found || found->end <= found->start) break;
    std::fill(rest.begin() + static_cast<std::ptrdiff_t>(found->start),
              rest.begin() + static_cast<std::ptrdiff_t>(found->end), U' ');
    std::string name = sanitize_utf8(found->symbol);
    if (last_before.second && found->end <= last_before.first && found->end > last_end) {
      last_end = found->end;
      *last_before.second = name;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  if (names_only) {
    // AND joins the names of one list; any other word makes the stretch more.
    std::size_t i = 0;
    *names_only = !names.empty();
    while (i < rest.size() && *names_only) {
      if (!is_word_char(rest[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < rest.size() && is_word_char(rest[j])) ++j;
      if (std::u32string_view(rest).substr(i, j - i) != U"AND"sv) *names_only = false;
      i = j;
    }
  }
  return names;
}

bool is_clause_word(std::u32string_view line, std::size_t at, std::u32string_view word) {
  if (line.substr(at, word.size()) != word) return false;
  const bool before = at == 0 || !is_word_char(line[at - 1]);
  const std::size_t after = at + word.size();
  return before && (after >= line.size() || !is_word_char(line[after]));
}

// The clauses of one line: split at , ; ! | and at a full stop, AND, THEN or
// PLUS that stand between words. A comma or stop inside a number (2,350
// 1.0850) splits nothing.
std::vector<Stretch> clauses_of(std::u32string_view text, Stretch line) {
  std::vector<Stretch> out;
  const std::u32string_view l = text.substr(line.start, line.end - line.start);
  std::size_t from = 0;
  for (std::size_t i = 0; i < l.size(); ++i) {
    const char32_t c = l[i];
    std::size_t cut = 0;
    const bool digit_next = i + 1 < l.size() && l[i + 1] >= U'0' && l[i + 1] <= U'9';
    if (c == U';' || c == U'!' || c == U'|' || ((c == U',' || c == U'.') && !digit_next)) {
      cut = 1;
    } else {
      for (std::u32string_view w : {U"AND"sv, U"THEN"sv, U"PLUS"sv}) {
        if (is_clause_word(l, i, w)) cut = w.size();
      }
    }
    if (cut == 0) continue;
    if (i > from) out.push_back({line.start + from, line.start + i});
    from = i + cut;
    i += cut - 1;
  }
  if (l.size() > from) out.push_back({line.start + from, line.end});
  return out;
}

Stretch line_at(std::u32string_view text, std::size_t at) {
  const auto [start, end] = line_around(text, at);
  return {start, end};
}

// The instruments the action written at `place` is for, or nothing when
// they cannot be told.
std::optional<Names> names_for(std::u32string_view text, const ActionPlace& place,
                               const std::vector<ActionPlace>& places, const Template& tpl) {
  const std::size_t at = static_cast<std::size_t>(place.start);
  const Stretch line = line_at(text, at);
  std::vector<Clause> clauses;
  for (const Stretch& s : clauses_of(text, line)) {
    Clause& c = clauses.emplace_back();
    c.at = s;
    c.names = names_in(text.substr(s.start, s.end - s.start), tpl, &c.names_only);
    c.has_action = std::any_of(places.begin(), places.end(), [&](const ActionPlace& p) {
      return static_cast<std::size_t>(p.start) >= s.start && static_cast<std::size_t>(p.start) < s.end;
    });
  }
  std::size_t own = 0;
  while (own + 1 < clauses.size() && clauses[own].at.end <= at) ++own;
  if (!clauses.empty()) {
    Names names = clauses[own].names;
    if (names.size() > 1) {
      // Names each followed by their actions (XAUUSD: TP2 hit XAGUSD: TP1
      // hit, where an emoji stood between): the action is for the name
      // before it. With none before it (TP1 hit on EURUSD while GOLD runs)
      // the clause does not say which one the action is for.
      const Stretch c = clauses[own].at;
      std::string before;
      (void)names_in(text.substr(c.start, c.end - c.start), tpl, nullptr, {at - c.start, &before});
      if (before.empty()) return std::nullopt;
      return Names{before};
    }
    // A list of names in front is the list the action is for (GOLD and
    // EURUSD: TP1 hit).
    for (std::size_t i = own; i > 0 && clauses[i - 1].names_only && !clauses[i - 1].has_action; --i) {
      for (const std::string& n : clauses[i - 1].names) {
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
      }
    }
    if (!names.empty()) return names;
    // A clause without a name goes on about the instrument of the clause
    // before it (XAUUSD TP1 hit, move SL to BE).
    for (std::size_t i = own; i > 0; --i) {
      const Names& before = clauses[i - 1].names;
      if (before.size() == 1) return before;
      if (before.size() > 1) return std::nullopt;
    }
  }
  // The clause names none: the line's instrument, else that of the nearest
  // line above that names one (a name on a line of its own heads the lines
  // below it).
  for (Stretch l = line;;) {
    const Names names = names_in(text.substr(l.start, l.end - l.start), tpl);
    if (names.size() == 1) return names;
    if (names.size() > 1 || l.start == 0) return std::nullopt;
    l = line_at(text, l.start - 1);
  }
}

}  // namespace

void assign_action_instruments(Parsed& p, std::u32string_view upper, const std::vector<ActionPlace>& places,
                               const Template& tpl) {
  // A reading that found no instrument leaves nothing to tell apart; most
  // follow-ups (replies) name none.
  if (p.kind != "FOLLOW"sv || p.symbol.empty() || names_in(upper, tpl).size() < 2) return;
  std::vector<Action> actions;
  std::string left_out;
  for (std::size_t i = 0; i < p.actions.size(); ++i) {
    Names names;
    for (const ActionPlace& place : places) {
      if (place.action != i) continue;
      if (const auto found = names_for(upper, place, places, tpl)) {
        for (const std::string& n : *found) {
          if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        }
      }
    }
    if (names.empty()) {
      if (!left_out.empty()) left_out += ", ";
      append_action_text(left_out, p.actions[i]);
      continue;
    }
    for (const std::string& n : names) {
      Action& a = actions.emplace_back(p.actions[i]);
      a.symbol = n == p.symbol ? std::string() : n;
    }
  }
  p.actions = std::move(actions);
  if (p.actions.empty()) {
    p.kind = "INFO";
    p.reason = "follow-up names several instruments and not which one each action is for";
  } else if (!left_out.empty()) {
    p.reason = "not acted on, its instrument not told: " + left_out;
  }
}

}  // namespace ryx
