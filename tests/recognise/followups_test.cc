#include "recognise/followups.h"

#include "print.h"

#include "recognise/normalize.h"
#include "recognise/parser.h"
#include "recognise/regex.h"
#include "recognise/template.h"
#include "recognise/unicode.h"
#include "util/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ryx {
namespace {

FollowScan scan(std::string_view text, const Template& tpl = {}) {
  return scan_followups(match_units(uni::upper_in_place(normalize(utf8_to_u32(text)))), tpl);
}

std::string describe(const std::vector<Action>& actions) {
  std::string out;
  for (const Action& a : actions) {
    if (!out.empty()) out += ", ";
    out += a.kind;
    if (a.index) out.append(" ").append(std::to_string(a.index));
    if (a.value != 0.0) out.append(" =").append(_fmt(a.value));
  }
  return out;
}

TEST(FollowUps, BuiltInTable) {
  struct Case {
    std::string_view text;
    std::string_view actions;
  };
  const Case cases[] = {
      {"TP1 hit, \u2705, move SL to entry", "tphit 1, be"},
      {"move SL to entry, TP1 hit", "tphit 1, be"},
      {"FIRST TP HIT", "tphit 1"},
      {"FINAL TARGET REACHED", "tphit 99"},
      {"ALL TPS HIT", "tphit 99"},
      {"ALL TP HIT", "tphit"},
      {"TARGETS HIT", ""},
      {"TP2 2370 \u2705", "tphit 2"},
      {"TP: 2370 \u2705", "tphit"},
      // A target named by its price says no number: the first digit of the
      // price numbers no target.
      {"TP 2370 \u2705", "tphit"},
      {"TP2370 \u2705", "tphit"},
      {"TP 2370 HIT", "tphit"},
      {"TP: 2370 HIT", "tphit"},
      {"TARGET 1.0950 DONE", "tphit"},
      {"TP1 2360 HIT", "tphit 1"},
      {"TP1 2360\n\u2705 TP2 2370", ""},
      {"TP: 2370 PIPS\n\u2705", ""},
      {"TP 12 HIT", "tphit"},
      {"WE HIT TP 2360", "tphit"},
      {"WE HIT TP2", "tphit 2"},
      {"SL HIT", "slhit"},
      {"STOPPED OUT", "slhit"},
      {"HIT OUR SL", "slhit"},
      {"SL \u274C", "slhit"},
      {"MOVE SL TO TP1", "sl_tp 1"},
      {"MOVE SL TO TP 2360", "slmove =2360"},
      {"SL TO THE TARGET 1.0950", "slmove =1.095"},
      {"SL @ TP1", "sl_tp 1"},
      {"SET STOP LOSS AT THE TARGET 2", "sl_tp 2"},
      {"SL TO ENTRY PRICE", "be"},
      {"BE", "be"},
      {"BE NOW!!", "be"},
      {"CLOSE 30%", "partial =30"},
      {"50% OFF", "partial =50"},
      {"CLOSE HALF", "partial =50"},
      {"CLOSE 100%", "close"},
      {"CLOSE 150%", "close"},
      {"CLOSE 0%", ""},
      {"CLOSE TP1", "close_leg 1"},
      {"CLOSE ALL", "close"},
      {"EXIT NOW", "close"},
      {"CUT IT", "close"},
      {"CLOSE!", "close"},
      {"CANCELLED", "cancel"},
      {"DON'T ENTER", "cancel"},
      {"DON\u2019T ENTER", ""},
      // A withdrawn signal; its cross mark is no stop hit without a stop word.
      {"This signal is deleted \u274C", "cancel"},
      {"Delete this signal", "cancel"},
      {"Signal has been withdrawn", "cancel"},
      {"signal deleted", "cancel"},
      {"This signal is great", ""},
      // a pending order named by its side and type, with or without its instrument
      {"Delete GBPUSD sell limit", "cancel"},
      {"Remove the buy stop on gold", "cancel"},
      {"DELETE XAU/USD BUY-LIMIT", "cancel"},
      {"Remove EURUSD pending buy stop", "cancel"},
      {"Delete the old analysis, buy limit at 2330 stays", ""},
      {"MOVE SL TO 2345", "slmove =2345"},
      {"SL MOVED TO 2345", "slmove =2345"},
      {"SL NOW AT 2345", "slmove =2345"},
      {"MOVE TP2 TO 2380", "tpmove 2 =2380"},
      {"TP2 MOVED TO 2380", "tpmove 2 =2380"},
      {"NEW TP 2380", "tpmove =2380"},
      {"TP1 HIT. TP1 DONE", "tphit 1"},
      {"CLOSE 50% AND CLOSE ALL", "partial =50, close"},
      {"SET SL AT 2345", "slmove =2345"},
      {"NEW SL 2330", "slmove =2330"},
      // An ordinal is no price.
      {"MOVE SL TO 2ND TP", ""},
      {"TP1 MOVED TO 3RD", ""},
      // Boundaries follow the full Unicode word-character set: a letter of
      // another script glued to a phrase keeps it from matching.
      {"\u0416TP1 HIT", ""},
      {"\u0416 TP1 HIT", "tphit 1"},
      {"\U0001E4D0TP1 HIT", ""},  // a letter first encoded in Unicode 15.0
      {"TP1 HIT\U0001E4D0", "tphit 1"},  // no boundary needed after HIT
      {"TP\u0665 HIT", "tphit 5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(scan(c.text).actions), c.actions) << c.text;
    // None of these names a symbol and a side, so a reading keeps exactly
    // the actions found: a FOLLOW when there are any.
    const Parsed p = parse(c.text);
    EXPECT_EQ(describe(p.actions), c.actions) << c.text;
    EXPECT_EQ(p.kind == "FOLLOW", !c.actions.empty()) << c.text;
  }
}

// A partial close that names its share right after its words closes that
// share, not half the position; without one it is half.
TEST(FollowUps, PartialCloseWithItsShare) {
  struct Case {
    std::string_view text;
    std::string_view actions;
  };
  const Case cases[] = {
      {"Partial close 25% now", "partial =25"},
      {"GOLD: close partial 30% at 2352", "partial =30"},
      {"Close partially 25 %", "partial =25"},
      {"Take partials 30% now", "partial =30"},
      {"Secure profits 30% now", "partial =30"},
      {"Book partial profits 40%", "partial =40"},
      {"close partial 30%, move SL to entry", "be, partial =30"},
      {"Partial close 100%", "close"},
      {"Partial close", "partial =50"},
      {"Secure some profits now", "partial =50"},
      {"Close 30% at TP1", "partial =30"},
      // A share after a comma belongs to a phrase of its own.
      {"Secure profits, close 70%", "partial =50, partial =70"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(scan(c.text).actions), c.actions) << c.text;
}

// A close may name its instrument, before or after its word; the name must
// be one the symbol search takes by itself, so commentary about the market's
// close stays none.
TEST(FollowUps, CloseThatNamesItsInstrument) {
  struct Case {
    std::string_view text;
    std::string_view actions;
  };
  const Case cases[] = {
      {"Close gold now", "close"},
      {"Close GOLD at 2355 now", "close"},
      {"Close EUR/USD now", "close"},
      {"Close gold.", "close"},
      {"Close gold at market", "close"},
      {"GBPJPY: close at market", "close"},
      {"GBPUSD close", "close"},
      {"Gold - close", "close"},
      {"  US30 close now!", "close"},
      {"Market close\nGBPUSD close", "close"},  // a word that names nothing blocks no later line
      {"Closed manually at 2355", "close"},
      {"Closed early", "close"},
      // A clause's end ends the name as well; a list of names is not read.
      {"Close GBPUSD and move SL to BE on gold", "be, close"},
      {"Close gold, we are out", "close"},
      {"Close GBPUSD and EURUSD now", ""},
      {"Close at market open", ""},
      {"Close gold at 2355", ""},  // a level to close at, perhaps later
      {"Weekly close\nGOLD", ""},   // the name begins another line
      {"XAU close", ""},             // ambiguous without a side word or a number
      {"Close XAU now", ""},
      {"Market close", ""},
      {"Weekly close", ""},
      {"Weekly close above 2350", ""},
      {"Gold is close to all-time highs", ""},
      {"We are close to the target", ""},
      {"Price closed above 2350", ""},
      {"The candle closed below support", ""},
      {"GOLD closed at 2355 yesterday, a great week", ""},
      {"Close to 2350 we buy", ""},
      {"close above 2360 confirms the breakout", ""},
      {"Take 50% profit now", "partial =50"},
      {"Take 30% of profits", "partial =30"},
      {"Take 50% of the move", ""},
      {"Secure 70% and let the rest run", "partial =70"},
      {"Secure 100%", "close"},
      {"Take 50% profit at TP1", ""},  // a plan for later
      {"Secure 70% profits at TP1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(scan(c.text).actions), c.actions) << c.text;

  // The template's aliases name instruments too; a word of another script
  // is no name, though it squashes to what such an alias squashes to.
  Template tpl;
  tpl.aliases = {{"yellow", "XAUUSD"}, {"\u0437\u043E\u043B\u043E\u0442\u043E", "XAUUSD.R"}};
  EXPECT_EQ(describe(scan("Yellow close", tpl).actions), "close");
  EXPECT_EQ(describe(scan("Yellow close").actions), "");
  EXPECT_EQ(describe(scan("\u0420\u044B\u043D\u043E\u043A close", tpl).actions), "");
}

TEST(FollowUps, SpansCoverTheMatchedStretch) {
  const FollowScan s = scan("GOLD: SL TO ENTRY PRICE");
  ASSERT_EQ(s.spans.size(), 1u);
  EXPECT_EQ(s.spans[0], (Span{6, 17, "follow"}));  // ends after ENTRY

  // An action found twice: one action and one span, but the second stretch
  // is taken and blocks a later, overlapping pattern (close_leg on CLOSE TP1).
  const FollowScan twice = scan("TP1 HIT. TP1 HIT TP2");
  EXPECT_EQ(describe(twice.actions), "tphit 1");  // HIT TP2 overlaps the second TP1 HIT
  EXPECT_EQ(twice.spans, (std::vector<Span>{{0, 7, "follow"}}));

  // A dropped partial leaves its stretch free for later patterns.
  EXPECT_EQ(describe(scan("CLOSE 0% TRADE").actions), "");
  EXPECT_EQ(describe(scan("CLOSE 0%\nCLOSE").actions), "close");
}

// A word alone on its line competes with the patterns' other alternatives:
// the leftmost match wins, and at one place the alternative listed first.
TEST(FollowUps, WordAloneOnItsLineAgainstTheOtherAlternatives) {
  struct Case {
    std::string_view text;
    Span first;  // the first action's stretch
  };
  const Case cases[] = {
      {"BE", {0, 2, "follow"}},                       // the text's first line
      {"OK\nBE", {3, 5, "follow"}},                    // after a line feed
      {"OK\n\n  BE !", {3, 8, "follow"}},              // blank lines and spaces before it
      {"OK\nBE NOW!", {3, 10, "follow"}},              // alone beats BE NOW at the same place
      {"OK\nBE NOW, THANKS", {3, 9, "follow"}},        // not alone: BE NOW
      {"OK BE NOW\nBE", {3, 9, "follow"}},             // BE NOW comes first
      {"OK\nBE\nBREAK EVEN", {3, 5, "follow"}},        // the line comes first
      {"OK\nCLOSE\nALL IN", {3, 12, "follow"}},        // CLOSE ALL is listed before CLOSE alone
      {"OK\nCLOSE!\nCLOSE THE TRADE", {3, 9, "follow"}},
      {"OK, CLOSE THE TRADE\nCLOSE", {4, 19, "follow"}},
  };
  for (const Case& c : cases) {
    const FollowScan s = scan(c.text);
    ASSERT_FALSE(s.spans.empty()) << c.text;
    EXPECT_EQ(s.spans[0], c.first) << c.text;
  }
}

TEST(FollowUps, NoVerbBeforeSlKeepsTheLeadingSpaceInTheSpan) {
  const FollowScan s = scan("OK SL TO TP2");
  ASSERT_EQ(s.spans.size(), 1u);
  EXPECT_EQ(s.spans[0], (Span{2, 12, "follow"}));
}

Template with_followups(WordLists followups) {
  Template tpl;
  tpl.followups = std::move(followups);
  return tpl;
}

TEST(FollowUps, TemplatePhrases) {
  // The last kind of the map is tried first.
  EXPECT_EQ(describe(scan("nailed it", with_followups({{"close", {"nailed"}}, {"tphit", {"nailed it"}}})).actions),
            "tphit");
  EXPECT_EQ(describe(scan("nailed it", with_followups({{"tphit", {"nailed it"}}, {"close", {"nailed"}}})).actions),
            "close");

  const Template close_all = with_followups({{"close", {"close all"}}});
  EXPECT_EQ(describe(scan("CLOSEALL", close_all).actions), "close");
  EXPECT_EQ(describe(scan("CLOSE\nALL", close_all).actions), "close");

  const Template protect = with_followups({{"be", {"protect"}}});
  EXPECT_EQ(describe(scan("PROTECTIVE", protect).actions), "");
  EXPECT_EQ(describe(scan("protect now", protect).actions), "be");
  // A phrase that starts with a non-word character may follow a word.
  EXPECT_EQ(describe(scan("TRADE+PROFIT", with_followups({{"close", {"+profit"}}})).actions), "close");

  EXPECT_EQ(describe(scan("secure it", with_followups({{"partial", {"secure it"}}})).actions), "partial =50");
  EXPECT_EQ(describe(scan("\u0414\u041E\u0425\u041E\u0414 \u0435\u0441\u0442\u044C",
                          with_followups({{"tphit", {"\u0434\u043E\u0445\u043E\u0434 \u0435\u0441\u0442\u044C"}}}))
                         .actions),
            "tphit");
}

TEST(FollowUps, IgnorePhrasesMatchAnywhere) {
  const Template vip = with_followups({{"ignore", {"vip"}}});
  const FollowScan s = scan("TP1 HIT join VIPGROUP", vip);
  EXPECT_TRUE(s.ignored);
  EXPECT_EQ(describe(s.actions), "tphit 1");
  EXPECT_TRUE(scan("READY", with_followups({{"ignore", {"ad"}}})).ignored);
  EXPECT_FALSE(scan("GOLD BUY", vip).ignored);
  EXPECT_FALSE(scan("GOLD BUY", with_followups({{"ignore", {}}})).ignored);
}

}  // namespace
}  // namespace ryx
