#include "recognise/parser.h"
#include "recognise/template.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ryx {
namespace {

// Each action's instrument shows in the summary: the instrument, then its actions.
TEST(ActionInstruments, EachActionIsForTheInstrumentOfItsLineOrClause) {
  struct Case {
    std::string_view text;
    std::string_view kind;
    std::string_view summary;
  };
  const Case cases[] = {
      {"GOLD TP2 hit \u2705\nEURUSD close now", "FOLLOW", "XAUUSD: TP2 hit; EURUSD: close all"},
      {"XAUUSD TP1 hit\nEURUSD: move SL to entry", "FOLLOW", "XAUUSD: TP1 hit; EURUSD: SL to break-even"},
      {"EURUSD SL hit\nGOLD TP2 hit", "FOLLOW", "XAUUSD: TP2 hit; EURUSD: SL hit"},
      {"Close GBPUSD and move SL to BE on gold", "FOLLOW", "XAUUSD: SL to break-even; GBPUSD: close all"},
      // The same action written for two instruments is one for each.
      {"EURUSD TP1 hit\nGOLD TP1 hit", "FOLLOW", "EURUSD: TP1 hit; XAUUSD: TP1 hit"},
      {"GOLD and EURUSD: TP1 hit", "FOLLOW", "EURUSD: TP1 hit; XAUUSD: TP1 hit"},
      // A line without a name belongs to the name above it.
      {"GOLD TP1 hit\nmove SL to entry\n\nEURUSD\nTP2 hit", "FOLLOW",
       "XAUUSD: TP1 hit; EURUSD: TP2 hit; XAUUSD: SL to break-even"},
      {"XAUUSD TP1 hit, EURUSD running nicely", "FOLLOW", "XAUUSD: TP1 hit"},
      // A clause without a name goes on about the clause before it.
      {"XAUUSD TP1 hit, move SL to BE. EURUSD pending order still active", "FOLLOW",
       "XAUUSD: TP1 hit, SL to break-even"},
      {"EURUSD TP1 hit, close half. GOLD SL hit", "FOLLOW", "EURUSD: TP1 hit; XAUUSD: SL hit; EURUSD: close 50%"},
      // Names each followed by their actions, with nothing but an emoji between.
      {"XAUUSD: TP2 hit \U0001F525 XAGUSD: TP1 hit", "FOLLOW", "XAUUSD: TP2 hit; XAGUSD: TP1 hit"},
      {"GOLD TP1 hit while EURUSD runs", "FOLLOW", "XAUUSD: TP1 hit"},
      // Which instrument cannot be told: nothing is acted on.
      {"TP1 hit on EURUSD while GOLD still running", "INFO",
       "ignored: follow-up names several instruments and not which one each action is for"},
      {"TP1 hit\nXAUUSD +50\nEURUSD +30", "INFO",
       "ignored: follow-up names several instruments and not which one each action is for"},
      // One instrument: read as before, a price with a comma no clause's end.
      {"GOLD TP1 hit, move SL to entry", "FOLLOW", "XAUUSD: TP1 hit, SL to break-even"},
      {"TP1 hit 2,350 reached on gold", "FOLLOW", "XAUUSD: TP1 hit"},
      {"TP1 hit \u2705 move SL to entry", "FOLLOW", "TP1 hit, SL to break-even"},
      // A signal naming another instrument keeps its reading.
      {"GOLD closed. New trade: GBPUSD SELL 1.2700 SL 1.2750 TP 1.2600", "SIGNAL",
       "SELL GBPUSD @ 1.27 SL 1.275 TP 1.26"},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.summary(), c.summary) << c.text;
  }
}

TEST(ActionInstruments, OnlyActionsForAnotherInstrumentCarryOneAndTheRecordShowsIt) {
  const Parsed p = parse("GOLD TP2 hit\nEURUSD close now");
  ASSERT_EQ(p.actions.size(), 2U);
  EXPECT_EQ(p.symbol, "XAUUSD");
  EXPECT_EQ(p.actions[0].symbol, "");
  EXPECT_EQ(p.actions[1].symbol, "EURUSD");
  const json actions = p.to_dict()["actions"];
  EXPECT_FALSE(actions[0].contains("symbol"));
  EXPECT_EQ(actions[1]["symbol"], "EURUSD");

  // A left-out action is named in the reason of what is still acted on.
  const Parsed part = parse("GOLD TP1 hit\nTP2 hit on EURUSD while GBPUSD runs");
  EXPECT_EQ(part.summary(), "XAUUSD: TP1 hit");
  EXPECT_EQ(part.reason, "not acted on, its instrument not told: TP2 hit");
}

TEST(ActionInstruments, TemplateAliasesNameInstruments) {
  Template tpl;
  tpl.aliases = {{"yellow", "XAUUSD"}};
  EXPECT_EQ(parse("EURUSD TP1 hit\nyellow close now", tpl).summary(), "EURUSD: TP1 hit; XAUUSD: close all");
}

}  // namespace
}  // namespace ryx
