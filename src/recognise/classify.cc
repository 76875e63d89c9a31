/*
 * Decides what a message is once its fields have been read. classify() goes through an ordered
 * chain of tests in which the first that applies sets the kind and reason and returns, so moving a
 * test changes the outcome of others. The word patterns are searched in the upper-cased text and
 * serve to turn down posts that name an instrument and a side but only comment or report.
 */
#include "recognise/classify.h"

#include "recognise/regex.h"
#include "recognise/template.h"

#include <algorithm>

namespace ryx {

using namespace std::literals;

namespace {

const Regex& words_re() {
  static const Regex re(expand_classes(R"([A-Z]{2,}|\N)"));
  return re;
}

// COMMENTARY_WORDS as one whole-word alternation; a space inside a phrase is
// any run of white space. TRIGGERED, ACTIVATED and FILLED report on an order
// placed before (buy limit activated at 2330): without levels such a post is
// no new trade.
const Regex& commentary_re() {
  static const Regex re(expand_classes(
      R"(\<(?:WAIT|WAITING|LOOK|LOOKS|MAYBE|POSSIBLE|POSSIBLY|SETUP\s++FORMING|IDEA|ANALYSIS|WATCH|WATCHING)"
      R"(|IF|WHEN|PREPARE|GET\s++READY|READY|SOON|COMING|EXPECT|EXPECTING|LIKELY|COULD|MIGHT|PLAN|OUTLOOK)"
      R"(|BIAS|FORECAST|PREDICTION|YESTERDAY|REVIEW|RESULT|RESULTS|RECAP|SUMMARY|WEEKLY|MONTHLY)"
      R"(|PROFIT\s++REPORT|TRIGGERED|ACTIVATED|FILLED)\>)"));
  return re;
}

// RESULT_WORDS: pips profit, plus pips, profit of, we made, boom, congrats,
// running plus.
const Regex& result_re() {
  // CONGRAT has no closing boundary, so CONGRATS and CONGRATULATIONS match as well.
  static const Regex re(expand_classes(
      R"(\<PIPS?\s++PROFIT\>)"
      R"(|\+\s?\d+\s?PIPS?\>)"
      R"(|\<PROFIT\s++OF\>)"
      R"(|\<WE\s++MADE\>)"
      R"(|\<BOOM+\>)"
      R"(|\<CONGRAT)"
      R"(|\<RUNNING\s++\+\w)"));
  return re;
}

std::string joined_texts(const std::vector<Action>& actions) {
  std::string out;
  for (const Action& a : actions) {
    if (!out.empty()) out += ", ";
    out += action_text(a);
  }
  return out;
}

}  // namespace

std::size_t word_count(std::u32string_view units) {
  std::size_t count = 0;
  std::size_t from = 0;
  Regex::Match m;
  while (words_re().search(units, from, m)) {
    ++count;
    from = static_cast<std::size_t>(m.end);
  }
  return count;
}

bool has_commentary(std::u32string_view units) {
  Regex::Match m;
  return commentary_re().search(units, 0, m);
}

bool has_result_marker(std::u32string_view units) {
  Regex::Match m;
  return result_re().search(units, 0, m);
}

void classify(Parsed& p, std::vector<Action> actions, std::u32string_view units, const Template& tpl) {
  // A stop of 0.0 means none was read, while an open target is stored as 0.0 in the list and still
  // counts as a level.
  const bool levels = p.sl != 0.0 || !p.tps.empty();
  // True when some action is more than a cancel.
  const bool strong = std::any_of(actions.begin(), actions.end(), [](const Action& a) { return a.kind != "cancel"sv; });
  const bool market = p.order == "MARKET"sv;
  p.actions.clear();
  p.reason.clear();

  // Moves the actions away, so each path calls it once and last; texts made from them must be
  // built before.
  auto finish = [&](std::string_view kind, std::string_view reason, bool keep_actions) {
    p.kind = kind;
    p.reason = reason;
    if (keep_actions) p.actions = std::move(actions);
    p._finish();
  };

  if (!p.side.empty() && !p.symbol.empty()) {
    // Without a stop, action words win: the post repeats the symbol and side of a running trade.
    if (!actions.empty() && p.sl == 0.0) return finish("FOLLOW", "", true);
    // With a stop but no targets it takes an action other than cancel to make a follow-up; a post
    // with only a cancel goes on and can still be a signal.
    if (!actions.empty() && strong && p.tps.empty()) return finish("FOLLOW", "", true);
    if (!levels && p.entry.empty() && !market &&
        (has_commentary(units) || static_cast<long long>(word_count(units)) > tpl.min_words_commentary)) {
      return finish("INFO", "symbol and side without levels look like commentary", false);
    }
    if (tpl.require_numbers && !levels) return finish("INFO", "template requires SL or TP numbers", false);
    // Only a post with an entry price can still fail here, as the test above caught commentary
    // without one.
    if (!levels && !market && has_commentary(units)) {
      return finish("INFO", "commentary words (wait / if / setup) without SL or TP", false);
    }
    // A stop outweighs result words: +50 PIPS beside targets alone is a report, beside a stop it
    // does not matter.
    if (p.sl == 0.0 && has_result_marker(units)) return finish("INFO", "looks like a result post", false);
    // With an entry the order stays AUTO.
    if (p.order == "AUTO"sv && p.entry.empty()) p.order = "MARKET"sv;
    const std::string reason =
        actions.empty() ? std::string() : "follow-up words inside a signal ignored: " + joined_texts(actions);
    return finish("SIGNAL", reason, true);
  }
  // From here the side or the symbol is missing. Actions come before levels, so a new stop sent
  // along with an action gives FOLLOW, not UPDATE.
  if (!actions.empty()) return finish("FOLLOW", "", true);
  if (levels) {
    if (!p.side.empty()) {
      return finish("INFO", "no symbol found (add the symbol name to the template or set a default symbol)", false);
    }
    // Levels without a side change a trade already known, whether or not a symbol is named.
    return finish("UPDATE", "", false);
  }
  if (!p.symbol.empty()) return finish("INFO", "symbol without BUY/SELL", false);
  if (!p.side.empty()) return finish("INFO", "BUY/SELL without a known symbol", false);
  finish("INFO", "no symbol, side or levels", false);
}

}  // namespace ryx
