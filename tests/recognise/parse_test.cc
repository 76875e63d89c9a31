#include "recognise/parser.h"

#include "print.h"
#include "readings.h"
#include "recognise/classify.h"
#include "recognise/regex.h"
#include "recognise/template.h"
#include "util/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ryx {
namespace {

using test::Case;
using test::expect_readings;

TEST(Parse, CommandLineExamples) {
  const Case cases[] = {
      {"GOLD BUY 2350 SL 2340 TP 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      {"", "INFO", "ignored: empty or media only"},
      {"  \n\u200d \U0001F4B0 \U0001F600\n", "INFO", "ignored: empty or media only"},
  };
  expect_readings(cases);
  EXPECT_TRUE(parse("").spans.empty());
}

TEST(Parse, SignalFields) {
  const Case cases[] = {
      {"XAUUSD BUY NOW\nSL 60 pips\nTP1 30 pips\nTP2 60 pips\nTP3 open", "SIGNAL",
       "BUY XAUUSD @ market SL 60 pips TP 30/60/open pips"},
      {"EURUSD SELL NOW\nSL 25 pips\nTP 20 / 40 pips", "SIGNAL", "SELL EURUSD @ market SL 25 pips TP 20/40 pips"},
      {"GOLD BUY LIMIT 2345 SL 2335 TP1 2355 TP2 2365 TP3 open", "SIGNAL",
       "BUY XAUUSD LIMIT @ 2345 SL 2335 TP 2355/2365/open"},
      {"GOLD BUY\n2350 - 2345\nSL 2330\nTP 2360", "SIGNAL", "BUY XAUUSD @ 2350-2345 SL 2330 TP 2360"},
      {"GOLD BUY\nENTRY ZONE: 2350-2345\nSL 2330 TP 2360", "SIGNAL", "BUY XAUUSD @ 2350-2345 SL 2330 TP 2360"},
      {"GOLD BUY\nENTRY ZONE: 2350-2345", "SIGNAL", "BUY XAUUSD @ 2350-2345 SL none TP none"},
      {"GOLD buy @2350 SL 2340 TP 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      {"gold long 2350 stop 2340 target 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      {"XAU/USD sell now stop loss: 2360 take profit: 2330, 2320", "SIGNAL",
       "SELL XAUUSD @ market SL 2360 TP 2330/2320"},
      {"GOLD BUY 2350 SL 2340 TP1 2360 TP3 2380 TP2 2370", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370/2380"},
      {"GOLD BUY 2350 SL 2340 TP 2360 30", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      // The far 30 is read as a target, then dropped as out of scale.
      {"GOLD BUY 2350 SL 2340 TP 2360 - 30", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      // The entry check drops the entry, then the stop drops the target.
      {"GOLD BUY 2350 SL 2340 TP 30", "SIGNAL", "BUY XAUUSD @ market SL 2340 TP none"},
      {"GOLD BUY SL 10 TP12 2360", "SIGNAL", "BUY XAUUSD @ market SL 10 TP 12"},
      {"GOLD BUY 2350 SL 2340 TP 2360 LOT 0.5 RISK 2%", "SIGNAL",
       "BUY XAUUSD @ 2350 SL 2340 TP 2360 lot 0.5 risk 2%"},
      {"GOLD BUY 2350 SL 2340 TP 2360 LOT 500", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      {"GOLD BUY 2350\nSL 2340\nTP1 2360\nTP2 2370\nTP3 ??", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370/open"},
  };
  expect_readings(cases);

  // An entry keeps the order as it was.
  const Parsed zone = parse("GOLD BUY\n2350 - 2345\nSL 2330\nTP 2360");
  EXPECT_EQ(zone.entry, (std::vector<double>{2350, 2345}));
  EXPECT_EQ(zone.order, "AUTO");
}

// A channel without a template may still write decimal commas: a comma that
// cannot separate two levels of a list is read as the decimal point, and
// lists and three-digit groups read as before.
TEST(Parse, DecimalCommasWithoutATemplate) {
  const Case cases[] = {
      {"EURUSD SELL 1,0850 SL 1,0880 TP 1,0800", "SIGNAL", "SELL EURUSD @ 1.085 SL 1.088 TP 1.08"},
      {"GBPUSD SELL 1,2650 SL 1,2680 TP1 1,2600 TP2 1,2550", "SIGNAL", "SELL GBPUSD @ 1.265 SL 1.268 TP 1.26/1.255"},
      {"XAUUSD BUY 2330,50 SL 2320,00 TP 2345,00", "SIGNAL", "BUY XAUUSD @ 2330.5 SL 2320 TP 2345"},
      {"USDJPY BUY 155,20 SL 154,80 TP 156,00", "SIGNAL", "BUY USDJPY @ 155.2 SL 154.8 TP 156"},
      {"GOLD BUY 2330 SL 2320 TP 2340 LOT 0,5", "SIGNAL", "BUY XAUUSD @ 2330 SL 2320 TP 2340 lot 0.5"},
      {"move SL to 2330,50", "FOLLOW", "SL to 2330.5"},
      {"GOLD BUY 2350 SL 2340 TP 2360,2370", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370"},
      {"EURUSD BUY NOW SL 20 TP 30,60 pips", "SIGNAL", "BUY EURUSD @ market SL 20 TP 30/60 pips"},
      {"EURUSD BUY NOW SL 20 TP 80,120 pips", "SIGNAL", "BUY EURUSD @ market SL 20 TP 80/120 pips"},
      {"US30 BUY 38,500 SL 38,400 TP 38,700", "SIGNAL", "BUY US30 @ 38500 SL 38400 TP 38700"},
      {"TP1,2,3 hit", "UPDATE", "update TP 1/2/3"},
  };
  expect_readings(cases);
  // The reading shows the post as written.
  EXPECT_EQ(parse("EURUSD SELL 1,0850 SL 1,0880").text, "EURUSD SELL 1,0850 SL 1,0880");
}

// Crypto and index channels group thousands with spaces: read as one
// number, not as a level of 65 and a target of 0.
TEST(Parse, SpaceGroupedThousands) {
  const Case cases[] = {
      {"#BTC BUY 65 000\nSL 63 500\nTP 67 000", "SIGNAL", "BUY BTCUSD @ 65000 SL 63500 TP 67000"},
      {"ETHUSDT SELL 3 150,50 SL 3 220 TP 3 050", "SIGNAL", "SELL ETHUSD @ 3150.5 SL 3220 TP 3050"},
      {"NAS100 BUY\nEntry zone: 18 250 - 18 270\nSL: 18 200\nTP: 18 350", "SIGNAL",
       "BUY NAS100 @ 18250-18270 SL 18200 TP 18350"},
      {"EURUSD BUY NOW SL 20 TP 40 100 pips", "SIGNAL", "BUY EURUSD @ market SL 20 TP 40/100 pips"},
      {"GOLD BUY 2350 SL 2340 TP 2360 2370", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370"},
  };
  expect_readings(cases);
}

// Level readings that once sent wrong prices: a distance in pips after a
// price in the same list, thousands written with K, and a line that
// numbers several targets before one colon (its index digits are no
// values, and the entry stays in scale with the targets).
TEST(Parse, LevelsThatMixUnitsOrScale) {
  const Case cases[] = {
      {"XAUUSD BUY 2340\nSL: 2330 | 100 pips\nTP: 2355 | 150 pips", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2355"},
      {"GOLD BUY 2340\nTP 2350 - 100 pips\nTP 2360 - 200 pips\nSL 2330", "SIGNAL",
       "BUY XAUUSD @ 2340 SL 2330 TP 2350/2360"},
      {"BTC BUY 65000 SL 64000 TP 66000 | 1000 pts", "SIGNAL", "BUY BTCUSD @ 65000 SL 64000 TP 66000"},
      {"EURUSD BUY NOW SL 20 TP 30 pips / 200 pips", "SIGNAL", "BUY EURUSD @ market SL 20 TP 30/200 pips"},
      {"GOLD BUY NOW SL 30 pips TP 40 / 300 pips", "SIGNAL", "BUY XAUUSD @ market SL 30 pips TP 40/300 pips"},
      {"BTC LONG 65k SL 63.5k TP 68k", "SIGNAL", "BUY BTCUSD @ market SL 63500 TP 68000"},
      {"BTCUSDT LONG 65000 SL 63.5K TP 68K / 70K", "SIGNAL", "BUY BTCUSD @ 65000 SL 63500 TP 68000/70000"},
      {"GOLD SELL\nEntry: 2360\nSL: 2370\nTP1/TP2/TP3: 2350/2340/2330", "SIGNAL",
       "SELL XAUUSD @ 2360 SL 2370 TP 2350/2340/2330"},
      {"GOLD SELL\nEntry: 2360\nSL: 2370\nTP1/2/3: 2350/2340/2330", "SIGNAL",
       "SELL XAUUSD @ 2360 SL 2370 TP 2350/2340/2330"},
      {"GOLD SELL 2360 SL 2370 TP1/TP2: TBA", "SIGNAL", "SELL XAUUSD @ 2360 SL 2370 TP none"},
      {"GOLD TP1/TP2 hit", "FOLLOW", "XAUUSD: TP2 hit"},
      {"Delete GBPUSD sell limit", "FOLLOW", "GBPUSD: cancel pending"},
  };
  expect_readings(cases);
}

// Numbered lists after a label: the item numbers are no levels. Futures
// channels label the entries and stops of such lists as targets too
// (Entry Targets, Stop Targets); those are no take-profits.
TEST(Parse, NumberedListsAndTheirLabels) {
  const Case cases[] = {
      {"BTCUSDT SHORT\nEntry: 65200\nTargets: 1) 64500 2) 63800 3) 63000\nSL: 66000", "SIGNAL",
       "SELL BTCUSD @ 65200 SL 66000 TP 64500/63800/63000"},
      {"GOLD BUY 2340\nSL 2330\nTP 1) 2350 2) 2360", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2350/2360"},
      {"ETH/USDT (Binance Futures)\nSignal Type: Regular (Long)\nLeverage: Cross (25x)\nEntry Targets: 3100 3080\n"
       "Take-Profit Targets: 1) 3150 2) 3200 3) 3260\nStop Targets: 1) 3010",
       "SIGNAL", "BUY ETHUSD @ 3100-3080 SL 3010 TP 3150/3200/3260"},
      // a closing parenthesis after a level, and a target line after an
      // entry label standing alone on its line
      {"GOLD BUY 2340 SL (2330) TP (2350)", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2350"},
      {"GOLD BUY\nEntry\nTargets 2350 2360\nSL 2330", "SIGNAL", "BUY XAUUSD @ market SL 2330 TP 2350/2360"},
  };
  expect_readings(cases);
}

// A side word that names no side of the post is passed over: SHORT and
// LONG before TERM, and a side word right after a negation. The side is
// then the next side word, or none.
TEST(Parse, SideWordsThatNameNoSide) {
  const Case cases[] = {
      {"Short-term BUY GOLD 2340 SL 2330 TP 2360", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2360"},
      {"Long-term SELL XAUUSD 2365 SL 2380 TP 2320", "SIGNAL", "SELL XAUUSD @ 2365 SL 2380 TP 2320"},
      {"Long term buy GBPUSD 1.2650 SL 1.2550 TP 1.2850", "SIGNAL", "BUY GBPUSD @ 1.265 SL 1.255 TP 1.285"},
      {"Don't buy gold now, SELL GOLD 2365 SL 2372 TP 2355", "SIGNAL", "SELL XAUUSD @ 2365 SL 2372 TP 2355"},
      {"No buy today! XAUUSD SELL 2365 SL 2372 TP 2355", "SIGNAL", "SELL XAUUSD @ 2365 SL 2372 TP 2355"},
      {"Do not sell limit EURUSD, BUY LIMIT 1.0820 SL 1.0790 TP 1.0860", "SIGNAL",
       "BUY EURUSD LIMIT @ 1.082 SL 1.079 TP 1.086"},
      // Commentary, no longer a trade at market.
      {"Don't buy gold now", "INFO", "ignored: symbol without BUY/SELL"},
      {"Do not sell EURUSD yet", "INFO", "ignored: symbol without BUY/SELL"},
      {"Don\u2019t buy gold now, wait for 2330", "INFO", "ignored: symbol without BUY/SELL"},
      // Still sides: the words stand apart from TERM and from the negation.
      {"GOLD SHORT 2365 SL 2372 TP 2355", "SIGNAL", "SELL XAUUSD @ 2365 SL 2372 TP 2355"},
      {"Avoid longs. SELL XAUUSD 2365 SL 2372 TP 2355", "SIGNAL", "SELL XAUUSD @ 2365 SL 2372 TP 2355"},
      {"GOLD SELL 2365 SL 2372 TP 2355\nDo not buy!", "SIGNAL", "SELL XAUUSD @ 2365 SL 2372 TP 2355"},
      {"Signal No\nBUY GOLD 2340 SL 2330 TP 2360", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2360"},
      {"GOLD BUY NOW no SL", "SIGNAL", "BUY XAUUSD @ market SL none TP none"},
  };
  expect_readings(cases);
}

// A post that names several instruments trades the one right beside its
// side word; without one there, the first named.
TEST(Parse, SymbolBesideTheSideWord) {
  const Case cases[] = {
      {"GOLD closed. New trade: GBPUSD SELL 1.2700 SL 1.2740 TP 1.2650", "SIGNAL",
       "SELL GBPUSD @ 1.27 SL 1.274 TP 1.265"},
      {"After gold, now EURUSD BUY 1.0850 SL 1.0820 TP 1.0900", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.082 TP 1.09"},
      {"GOLD update\nSELL NOW EURUSD SL 1.0910 TP 1.0840", "SIGNAL", "SELL EURUSD @ market SL 1.091 TP 1.084"},
      {"EURUSD\nBUY GOLD 2340 SL 2330 TP 2360", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2360"},
      // The word before the side word comes first; names apart from the
      // side word change nothing.
      {"EURUSD BUY DXY weak, SL 1.0820 TP 1.0900", "SIGNAL", "BUY EURUSD @ market SL 1.082 TP 1.09"},
      {"GOLD (XAUUSD) BUY 2340 SL 2330 TP 2360", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2360"},
      {"EURUSD SELL 1.0880 SL 1.0910 TP 1.0840 (correlated with DXY)", "SIGNAL",
       "SELL EURUSD @ 1.088 SL 1.091 TP 1.084"},
      {"XAUUSD SELL 2365 SL 2372 TP 2355\nEURUSD BUY 1.0850 SL 1.0820 TP 1.0900", "SIGNAL",
       "SELL XAUUSD @ 2365 SL 2372 TP 2355"},
  };
  expect_readings(cases);
}

// Numbers that count something else are no levels: a clock time anywhere,
// and, after a target's price, a count of lots or of time. A lot and its
// word stand together: a lot is never read across the levels between them.
TEST(Parse, NumbersThatCountNoLevel) {
  const Case cases[] = {
      {"XAUUSD BUY at 14:30 GMT 2340 SL 2330", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP none"},
      {"GOLD BUY 14:30 2340 SL 2330 TP 2360", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2360"},
      {"EURUSD BUY 1.0850 SL 1.0820 TP 1.0900 4:30 pm", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.082 TP 1.09"},
      {"EURUSD SELL 1.0880 SL 1.0910 TP 1.0840 1:2", "SIGNAL", "SELL EURUSD @ 1.088 SL 1.091 TP 1.084"},
      {"GBPUSD BUY 1.2650 SL 1.2620 TP 1.2700 4H chart", "SIGNAL", "BUY GBPUSD @ 1.265 SL 1.262 TP 1.27"},
      {"EURUSD BUY 1.0850 SL 1.0820 TP 1.0900 5 min chart", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.082 TP 1.09"},
      {"EURUSD BUY 1.0850 SL 1.0820 TP 1.0900 1 lot", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.082 TP 1.09 lot 1"},
      {"USDCAD BUY 1.3600 SL 1.3570 TP 1.3650 2 lots max", "SIGNAL", "BUY USDCAD @ 1.36 SL 1.357 TP 1.365 lot 2"},
      {"EURUSD BUY 1.0850 SL 1.0820 TP 1.0900 Lot size: small", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.082 TP 1.09"},
      // A lot word that labels the number after it, and lists of prices.
      {"XAUUSD BUY 2340 SL 2330 TP 2360 lot size 0.05", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2360 lot 0.05"},
      {"EURUSD BUY 1.0850 SL 1.0820 TP 1.0900 1.0950 LOT 0.1", "SIGNAL",
       "BUY EURUSD @ 1.085 SL 1.082 TP 1.09/1.095 lot 0.1"},
      {"EURUSD BUY 1.0850 SL 1.0820 TP 1.0870 1.0890 1.0920", "SIGNAL",
       "BUY EURUSD @ 1.085 SL 1.082 TP 1.087/1.089/1.092"},
      {"EURUSD BUY 1.0850 SL 1.0820 TP 1.0900\nM15 1.0950", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.082 TP 1.09"},
      {"GOLD BUY 2340 SL 2330 TP 2360 1 lot", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2360 lot 1"},
      {"EURUSD BUY NOW SL 20 TP 30 60 pips", "SIGNAL", "BUY EURUSD @ market SL 20 TP 30/60 pips"},
      // the value of a point for one lot names no lot size
      {"US30 BUY 38500 SL 38400 TP 38650\n(10 points = $10 per 1 lot)", "SIGNAL",
       "BUY US30 @ 38500 SL 38400 TP 38650"},
      {"XAUUSD BUY 2340 SL 2330 TP 2350\n0.01 lot per 1000$", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2350 lot 0.01"},
  };
  expect_readings(cases);
}

// A target's index is read as its value only when nothing tells it apart:
// a colon or an equals sign after it, or a word after an index written onto
// its label, makes it the target's number.
TEST(Parse, TargetIndexBeforeAWordIsNoValue) {
  const Case cases[] = {
      {"GBPUSD BUY 1.2650 SL 1.2600 TP1: 1.2700 TP2: 1.2750 TP3: TBA", "SIGNAL",
       "BUY GBPUSD @ 1.265 SL 1.26 TP 1.27/1.275"},
      {"EURUSD BUY 1.0850 SL 1.0800\nTP1: 1.0900\nTP2: 1.0950\nTP3: soon", "SIGNAL",
       "BUY EURUSD @ 1.085 SL 1.08 TP 1.09/1.095"},
      {"GBPUSD BUY 1.2650\nSL 1.2620\nTP 1.2700\nTP 1.2750\nTP3 pending", "SIGNAL",
       "BUY GBPUSD @ 1.265 SL 1.262 TP 1.27/1.275"},
      {"GBPUSD SELL 1.2680 SL 1.2720 TP1 1.2640 TP2 1.2600 SL after TP1: entry", "SIGNAL",
       "SELL GBPUSD @ 1.268 SL 1.272 TP 1.264/1.26"},
      {"GBPUSD BUY 1.2650 SL 1.2600 TP1 = ?", "SIGNAL", "BUY GBPUSD @ 1.265 SL 1.26 TP none"},
      // Nor is the number then taken for the entry.
      {"GOLD BUY NOW TP 3: soon", "SIGNAL", "BUY XAUUSD @ market SL none TP none"},
      {"TP2 to 2380", "INFO", "ignored: no symbol, side or levels"},
      // The digits are the value: nothing follows, or a unit, or a mark.
      {"EURUSD BUY 1.0850 SL 1.0800\nTP1: 1.0900\nTP2: 1.0950\nTP3: open", "SIGNAL",
       "BUY EURUSD @ 1.085 SL 1.08 TP 1.09/1.095/open"},
      {"GOLD BUY SL 4 TP 5", "SIGNAL", "BUY XAUUSD @ market SL 4 TP 5"},
      {"GOLD BUY SL 40 pips TP 5 pips", "SIGNAL", "BUY XAUUSD @ market SL 40 pips TP 5 pips"},
      {"GOLD BUY SL 4 | TP 5 | lot 0.1", "SIGNAL", "BUY XAUUSD @ market SL 4 TP 5 lot 0.1"},
      {"GOLD BUY SL 4 TP 5 lot 0.1", "SIGNAL", "BUY XAUUSD @ market SL 4 TP 5 lot 0.1"},
      {"GOLD BUY SL 4 TP 3 pending", "SIGNAL", "BUY XAUUSD @ market SL 4 TP 3"},
      {"GOLD BUY 2350 SL 2340 TP 30 pips", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 30 pips"},
  };
  expect_readings(cases);
}

TEST(Parse, TemplateUnitsSkipTheEntryCheck) {
  Template tpl;
  tpl.units = "pips";
  const Parsed p = parse("GOLD BUY 30 SL 20 TP 40", tpl);
  EXPECT_EQ(p.summary(), "BUY XAUUSD @ 30 SL 20 pips TP 40 pips");
}

TEST(Parse, SideAndOrder) {
  const Case cases[] = {
      {"GOLD BUY LIMIT 2345 SL 2335 TP 2355", "SIGNAL", "BUY XAUUSD LIMIT @ 2345 SL 2335 TP 2355"},
      {"GOLD BUY-LIMIT 2345 SL 2335 TP 2355", "SIGNAL", "BUY XAUUSD LIMIT @ 2345 SL 2335 TP 2355"},
      {"GOLD BUYLIMIT 2345 SL 2335 TP 2355 NOW", "SIGNAL", "BUY XAUUSD LIMIT @ 2345 SL 2335 TP 2355"},
      {"GOLD SELL STOP 2330 SL 2340 TP 2300", "SIGNAL", "SELL XAUUSD STOP @ 2330 SL 2340 TP 2300"},
      // Without a side the market word is neither masked nor read.
      {"OIL BUY NOW", "INFO", "ignored: BUY/SELL without a known symbol"},
      {"GOLD BEARISH  ENTRY 2330 SL 2340 TP 2300", "SIGNAL", "SELL XAUUSD @ 2330 SL 2340 TP 2300"},
  };
  expect_readings(cases);

  const Parsed market = parse("NOW GOLD 2350");
  EXPECT_EQ(market.order, "AUTO");
  EXPECT_TRUE(std::none_of(market.spans.begin(), market.spans.end(), [](const Span& s) { return s.role == "market"; }));

  const Parsed execution = parse("GOLD BUY MARKET EXECUTION");
  EXPECT_EQ(execution.order, "MARKET");
  EXPECT_EQ(execution.spans, (std::vector<Span>{{0, 4, "symbol"}, {5, 8, "side"}, {9, 15, "market"}}));

  Template tpl;
  tpl.buy_words = {"sell", "  "};
  EXPECT_EQ(parse("GOLD SELL 2350 SL 2340 TP 2360", tpl).side, "BUY");
  Template blank;
  blank.sell_words = {" "};
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 TP 2360", blank).side, "BUY");
  Template spaced;
  spaced.sell_words = {"go short"};
  EXPECT_EQ(parse("GOLD GO\nSHORT 2350 SL 2360 TP 2340", spaced).side, "SELL");
}

// A side word written straight before its price is the side and the entry
// when the stop and targets bear the price out; a word that merely begins
// with a side word and digits reads as before.
TEST(Parse, SideWordGluedToItsPrice) {
  const Case cases[] = {
      {"GOLD BUY2340 SL2330 TP2350", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2350"},
      {"XAUUSD SELL2360 SL2370 TP2350", "SIGNAL", "SELL XAUUSD @ 2360 SL 2370 TP 2350"},
      {"BUY2340 GOLD SL 2330 TP 2350", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2350"},
      {"GOLD SELL2360.50 SL2370 TP2350", "SIGNAL", "SELL XAUUSD @ 2360.5 SL 2370 TP 2350"},
      {"GOLD BUY2340-2335 SL2330 TP2350", "SIGNAL", "BUY XAUUSD @ 2340-2335 SL 2330 TP 2350"},
      {"EURUSD buy1.0850 sl1.0820 tp1.0900", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.082 TP 1.09"},
      {"GOLD LONG2340 SL2330 TP2350", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2350"},
      {"GOLD SELL2360 TP2350", "SIGNAL", "SELL XAUUSD @ 2360 SL none TP 2350"},
      {"GOLD ПРОДАЖА2360 SL 2370 TP 2350", "SIGNAL", "SELL XAUUSD @ 2360 SL 2370 TP 2350"},
      // The order word may run into the price instead, with or without a
      // space after the side word.
      {"GOLD BUYLIMIT2330 SL2320 TP2350", "SIGNAL", "BUY XAUUSD LIMIT @ 2330 SL 2320 TP 2350"},
      {"GOLD SELL LIMIT2360 SL 2370 TP 2350", "SIGNAL", "SELL XAUUSD LIMIT @ 2360 SL 2370 TP 2350"},
      {"GOLD SELLSTOP2360 SL2370 TP2350", "SIGNAL", "SELL XAUUSD STOP @ 2360 SL 2370 TP 2350"},
      // Read right already, and read so still.
      {"GOLD BUY@2340 SL2330 TP2350", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2350"},
      {"GOLD BUY:2340 SL2330 TP2350", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2350"},
      {"GOLD SELL-2360 SL2370 TP2350", "SIGNAL", "SELL XAUUSD @ 2360 SL 2370 TP 2350"},
      {"GOLD BUY 2340 SL 2330 TP 2350 SELL2360 later", "SIGNAL", "BUY XAUUSD @ 2340 SL 2330 TP 2350"},
      // Words that begin with a side word and digits, numbers the levels do
      // not bear out, and a glued word without levels stay as they were.
      {"GOLD BUY1GET1 offer SL 2330 TP 2350", "UPDATE", "update XAUUSD SL 2330 TP 2350"},
      {"SELL2023 report GOLD SL 2330 TP 2350", "UPDATE", "update XAUUSD SL 2330 TP 2350"},
      {"BUY2023 report GOLD SL 2330 TP 2350", "UPDATE", "update XAUUSD SL 2330 TP 2350"},
      {"GOLD BUY2340 SL 2350 TP 2330", "UPDATE", "update XAUUSD SL 2350 TP 2330"},
      {"GOLD BUY1 SL2330 TP2350", "UPDATE", "update XAUUSD SL 2330 TP 2350"},
      {"GOLD BUY20% SL 2330 TP 2350", "UPDATE", "update XAUUSD SL 2330 TP 2350"},
      {"GOLD BUY2340 SL30 pips TP 50 pips", "UPDATE", "update XAUUSD SL 30 pips TP 50 pips"},
      {"DON'T BUY2340 GOLD SL 2330 TP 2350", "UPDATE", "update XAUUSD SL 2330 TP 2350"},
      {"GOLD BUY2340", "INFO", "ignored: symbol without BUY/SELL"},
      {"GOLD SELL LIMIT2000 SL 2370 TP 2350", "SIGNAL", "SELL XAUUSD @ market SL 2370 TP 2350"},
  };
  expect_readings(cases);

  // A reading taken back leaves none of its spans.
  EXPECT_EQ(parse("SELL2023 report GOLD SL 2330 TP 2350").spans,
            (std::vector<Span>{{16, 20, "symbol"}, {21, 24, "label"}, {24, 28, "sl"}, {29, 32, "label"}, {32, 36, "tp"}}));
  const Parsed glued = parse("GOLD BUY2340 SL2330 TP2350");
  EXPECT_EQ(glued.spans,
            (std::vector<Span>{{0, 4, "symbol"}, {5, 8, "side"}, {8, 12, "entry"}, {13, 15, "label"}, {15, 19, "sl"},
                               {20, 22, "label"}, {22, 26, "tp"}}));

  Template tpl;
  tpl.buy_words = {"koop"};
  EXPECT_EQ(parse("GOLD KOOP2340 SL 2330 TP 2350", tpl).summary(), "BUY XAUUSD @ 2340 SL 2330 TP 2350");
}

TEST(Parse, StopLossRules) {
  struct SlCase {
    std::string_view text;
    double sl;
  };
  const SlCase cases[] = {
      {"GOLD BUY SL 2% TP 2360", 0},
      {"GOLD BUY SL\n2340", 2340},
      {"GOLD BUY SL:\n2340", 0},
      {"GOLD BUY SL soon\nSL 2330", 2330},
      {"GOLD BUY S/L 2330 SL 2320", 2330},
      {"GOLD BUY 2350 STOP-LOSS => 2330", 2330},
      {"GOLD BUY SL at 2330", 2330},
  };
  for (const SlCase& c : cases) EXPECT_EQ(parse(c.text).sl, c.sl) << c.text;
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 RISK 2%").risk, 2);
}

TEST(Parse, TakeProfitRules) {
  struct TpCase {
    std::string_view text;
    std::vector<double> tps;
  };
  const TpCase cases[] = {
      {"GOLD BUY TP3", {3}},
      {"GOLD BUY 2350 SL 2340 TP1) 2360", {2360}},
      {"GOLD BUY 2350 SL 2340 TP1. 2360", {2360}},
      {"EURUSD BUY 1.0850 SL 1.0800 TP 1.5", {1.5}},
      {"GOLD BUY 2350 SL 2340 2nd TP 2370 1st TP 2360", {2360, 2370}},
      {"GOLD BUY 2350 SL 2340 TP1 2360 TP1 2365", {2365}},
      {"GOLD BUY 2350 SL 2340 TP 2360/2370/open", {2360, 2370, 0}},
      {"GOLD BUY 2350 SL 2340 TP 2360 TO 2370", {2360, 2370}},
      {"GOLD BUY 2350 SL 2340 TP 2360\n2370", {2360}},
      {"GOLD BUY 2350 SL 2340 TP 2360 TP 2370", {2360, 2370}},
      // An open marker "--" after a label is a target without a price; a
      // single "-" stays lead-in.
      {"GOLD BUY 2350\nTP1 2360\nTP2 2370\nTP3 --", {2360, 2370, 0}},
      {"GOLD BUY 2350 TP - 2360", {2360}},
      {"GOLD BUY 2350 TP: -- 2370", {0, 2370}},
  };
  for (const TpCase& c : cases) EXPECT_EQ(parse(c.text).tps, c.tps) << c.text;
}

// An ordinal label after a target on the same line keeps its own number,
// whatever the target before it read.
TEST(Parse, OrdinalLabelAfterATarget) {
  const Case cases[] = {
      {"EURUSD BUY 1.0850 SL 1.0800 TP1 1.0900 2nd TP 1.0950", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.08 TP 1.09/1.095"},
      {"EURUSD BUY 1.0850 SL 1.0800 TP1 1.0900 | 2nd TP 1.0950", "SIGNAL",
       "BUY EURUSD @ 1.085 SL 1.08 TP 1.09/1.095"},
      {"AUDUSD SELL 0.6650 SL 0.6700 TP1 0.6600 - 2nd TP 0.6550", "SIGNAL",
       "SELL AUDUSD @ 0.665 SL 0.67 TP 0.66/0.655"},
      {"USDCAD BUY 1.3600-1.3590 SL 1.3550 TP1 1.3650 2nd TP 1.3700", "SIGNAL",
       "BUY USDCAD @ 1.36-1.359 SL 1.355 TP 1.365/1.37"},
      {"NZDUSD SELL 0.5950\nSL 0.6000\nTP1 0.5900 2nd Target 0.5850", "SIGNAL",
       "SELL NZDUSD @ 0.595 SL 0.6 TP 0.59/0.585"},
  };
  expect_readings(cases);
}

// A number directly followed by ST, ND, RD or TH is an ordinal: never a
// target value, nor a label's index.
TEST(Parse, NumberWithOrdinalSuffixIsNoValue) {
  const Case cases[] = {
      {"GBPUSD SELL 1.2700 SL 1.2750 TP1 1.2650 2nd TP 1.2600 3rd TP 1.2550", "SIGNAL",
       "SELL GBPUSD @ 1.27 SL 1.275 TP 1.265/1.26/1.255"},
      {"EURUSD BUY 1.0850 SL 1.0800 TP2 1.0950 1st TP 1.0900", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.08 TP 1.09/1.095"},
      {"AUDCAD BUY 0.9050 SL 0.9000 TP 0.9100 - 2nd TP 0.9150 | 3rd TP 0.9200", "SIGNAL",
       "BUY AUDCAD @ 0.905 SL 0.9 TP 0.91/0.915/0.92"},
      {"EURGBP SELL 0.8550\n\u25AA\uFE0F SL 0.8600\n\u25AA\uFE0F TP1 0.8500 2nd TP 0.8450", "SIGNAL",
       "SELL EURGBP @ 0.855 SL 0.86 TP 0.85/0.845"},
      {"\U0001F525 USDCHF BUY 0.9000 SL 0.8950 TP1 0.9050 2Nd TP 0.9100 3RD TP 0.9150", "SIGNAL",
       "BUY USDCHF @ 0.9 SL 0.895 TP 0.905/0.91/0.915"},
      // Without an index of 1 the entry survives the entry check.
      {"EURUSD BUY 1.0850 SL 1.0800 TP 1st TP 1.0900", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.08 TP 1.09"},
  };
  expect_readings(cases);
}

// A check mark or a target emoji opening the next line is a bullet, not a
// hit of the target on the line before; on the target's own line it is one.
TEST(Parse, HitMarkStaysOnItsTargetsLine) {
  const Case cases[] = {
      {"GOLD BUY NOW\n\U0001F3AF TP1: 2355\n\U0001F3AF TP2: 2365\n\U0001F3AF TP3: 2375", "SIGNAL",
       "BUY XAUUSD @ market SL none TP 2355/2365/2375"},
      {"EURUSD SELL NOW\n\u2705 TP1 1.0800\n\u2705 TP2 1.0750\n\U0001F6D1 SL 1.0900", "SIGNAL",
       "SELL EURUSD @ market SL 1.09 TP 1.08/1.075"},
      {"GBPUSD BUY 1.2650\nTP1 1.2700\n\U0001F3AF TP2 1.2750\nSL 1.2600", "SIGNAL",
       "BUY GBPUSD @ 1.265 SL 1.26 TP 1.27/1.275"},
      {"\U0001F525 USDCAD SELL 1.3700 SL 1.3750\nTP1 - 1.3650\n\u2705 TP2 - 1.3600", "SIGNAL",
       "SELL USDCAD @ 1.37 SL 1.375 TP 1.365/1.36"},
      {"XAUUSD SELL 2350\nTP1 2340 \u2705\nTP2 2330", "FOLLOW", "XAUUSD: TP1 hit"},
      {"TP1 2360 \u2705", "FOLLOW", "TP1 hit"},
      {"EURUSD TP2 1.0750 pips \u2705", "FOLLOW", "EURUSD: TP2 hit"},
  };
  expect_readings(cases);
}

// A target reported as hit inside a signal adds no target of its own
// number; a bare index with nothing after it is still the value.
TEST(Parse, TargetHitInsideASignalIsNoTarget) {
  const Case cases[] = {
      {"GOLD BUY 2350 SL 2340 TP1 2360 TP2 2370\nUpdate: TP1 hit \u2705", "SIGNAL",
       "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370"},
      {"EURUSD SELL 1.0850 SL 1.0900 TP1 1.0800 TP2 1.0750\n\u2705 TP1 hit", "SIGNAL",
       "SELL EURUSD @ 1.085 SL 1.09 TP 1.08/1.075"},
      {"GBPUSD BUY 1.2650 SL 1.2600\n\u25AA\uFE0F TP1 1.2700\n\u25AA\uFE0F TP2 1.2750\nTP2 was hit \U0001F3AF",
       "SIGNAL", "BUY GBPUSD @ 1.265 SL 1.26 TP 1.27/1.275"},
      {"AUDUSD BUY 0.6600 SL 0.6550 TP 0.6650 | TP2 done", "SIGNAL", "BUY AUDUSD @ 0.66 SL 0.655 TP 0.665"},
      {"NZDUSD SELL 0.5950 SL 0.6000 TP1 0.5900\nTP2 has been reached", "SIGNAL",
       "SELL NZDUSD @ 0.595 SL 0.6 TP 0.59"},
      {"EURUSD BUY 1.0850 SL 1.0800 TP2 is 1.0950", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.08 TP 1.095"},
      {"GOLD BUY SL 4 TP 5", "SIGNAL", "BUY XAUUSD @ market SL 4 TP 5"},
      {"GOLD BUY SL 10 TP 12 hit", "SIGNAL", "BUY XAUUSD @ market SL 10 TP 12"},
  };
  expect_readings(cases);
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 TP1 2360 TP2 2370\nUpdate: TP1 hit \u2705").reason,
            "follow-up words inside a signal ignored: TP1 hit");
}

// Emoji alone as level labels: a stop sign or a no-entry sign before the
// stop's price, a target before a target's price.
TEST(Parse, EmojiLevelLabels) {
  const Case cases[] = {
      {"XAUUSD \U0001F7E2 BUY 2350 \U0001F6D1 2340 \U0001F3AF 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      {"GOLD SELL 2350\n\u26D4 2360\n\U0001F3AF 2340\n\U0001F3AF 2330", "SIGNAL",
       "SELL XAUUSD @ 2350 SL 2360 TP 2340/2330"},
      {"EURUSD BUY 1.0850 \u274C 1.0800 \u2705 1.0900", "SIGNAL", "BUY EURUSD @ 1.085 SL 1.08 TP 1.09"},
      {"GBPUSD SELL NOW\n\U0001F6D11.2750\n\U0001F3AF1.2650 - 1.2600", "SIGNAL",
       "SELL GBPUSD @ market SL 1.275 TP 1.265/1.26"},
      // The order word is read before the stop: STOP here is no SL label.
      {"GOLD BUY STOP 2350 \u26D4 2340 \U0001F3AF 2360", "SIGNAL", "BUY XAUUSD STOP @ 2350 SL 2340 TP 2360"},
      {"GOLD BUY 2350 \U0001F6D1 SL 2340 TP 2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      // Right after an SL label the no-entry sign is a stop hit.
      {"GOLD SL \u26D4", "FOLLOW", "XAUUSD: SL hit"},
      {"GOLD SL 2340 \u26D4", "UPDATE", "update XAUUSD SL 2340"},
      {"GOLD BUY 2350 SL \u26D4 2340 TP 2360", "FOLLOW", "XAUUSD: SL hit"},
      {"GOLD BUY 2350 STOP LOSS \u274C 2340 TP 2360", "FOLLOW", "XAUUSD: SL hit"},
      // Right after a target's price the target mark is a hit; without a
      // side there is no signal for it to label.
      {"GOLD BUY 2350 SL 2340 TP1 2360 \U0001F3AF 2370", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      {"GOLD BUY 2350 TP1 2360 SL 2340 \U0001F3AF 2370", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370"},
      {"GOLD \U0001F3AF 2360", "INFO", "ignored: symbol without BUY/SELL"},
  };
  expect_readings(cases);

  const Parsed p = parse("GOLD BUY 2350 \U0001F6D1 2340 \U0001F3AF 2360");
  EXPECT_EQ(p.text, "GOLD BUY 2350 STOPMARK 2340 HITMARK 2360");
  EXPECT_EQ(p.spans, (std::vector<Span>{{0, 4, "symbol"},
                                        {5, 8, "side"},
                                        {9, 13, "entry"},
                                        {14, 23, "label"},
                                        {23, 27, "sl"},
                                        {28, 36, "label"},
                                        {36, 40, "tp"}}));
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 TP1 2360 \U0001F3AF 2370").reason,
            "follow-up words inside a signal ignored: TP1 hit");
}

TEST(Parse, EntryRules) {
  struct EntryCase {
    std::string_view text;
    std::vector<double> entry;
  };
  const EntryCase cases[] = {
      {"GOLD BUY 2350-2350 SL 2340 TP 2360", {2350}},
      {"GOLD BUY 2350.5X SL 2340 TP 2360", {2350.5}},
      {"GOLD BUY X2350 SL 2340 TP 2360", {}},
      {"GOLD BUY 2% SL 2340 TP 2360", {}},
      {"GOLD BUY @ 2350 / 2345 SL 2340 TP 2360", {2350, 2345}},
      {"GOLD BUY ENTRY 2350 SL 2340 TP 2360", {2350}},
      {"GOLD BUY\nprice soon\nSL 2340 TP 2360", {}},
      {"GOLD BUY 2350 30 pips SL 2340 TP 2360", {2350}},
  };
  for (const EntryCase& c : cases) EXPECT_EQ(parse(c.text).entry, c.entry) << c.text;

  // A discarded entry keeps its span.
  const Parsed dropped = parse("GOLD BUY 2350 SL 2340 TP 30");
  EXPECT_TRUE(dropped.entry.empty());
  EXPECT_EQ(std::count_if(dropped.spans.begin(), dropped.spans.end(), [](const Span& s) { return s.role == "entry"; }),
            1);
}

// A price target out of all scale with the entry (or, without one, the
// stop), or on the losing side of the entry, is dropped and named in the
// reason; the reading is then what it would be without that target.
TEST(Parse, TargetsThatCannotBelongToTheTradeAreDropped) {
  struct DropCase {
    std::string_view text;
    std::string_view kind;
    std::string_view summary;
    std::string_view reason;
  };
  const DropCase cases[] = {
      // Two instruments in one post: the second one's target is no gold level.
      {"XAUUSD BUY 2350 SL 2340 TP 2360\nEURUSD SELL 1.0850 SL 1.0880 TP 1.0800", "SIGNAL",
       "BUY XAUUSD @ 2350 SL 2340 TP 2360", "TP 1.08 dropped: out of scale with the entry"},
      // Wrong side: at or below a buy's entry, at or above a sell's.
      {"GOLD BUY 2350 SL 2340 TP 2350/2345/2360", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360",
       "TPs 2350/2345 dropped: on the wrong side of the entry"},
      {"EURUSD SELL 1.0850 SL 1.0880 TP 1.0800 TP 1.0850 TP 1.0900", "SIGNAL", "SELL EURUSD @ 1.085 SL 1.088 TP 1.08",
       "TPs 1.085/1.09 dropped: on the wrong side of the entry"},
      // A zone: only what lies beyond its far end is wrong.
      {"GOLD BUY\n2345 - 2350\nSL 2330\nTP 2348/2345/2360", "SIGNAL", "BUY XAUUSD @ 2345-2350 SL 2330 TP 2348/2360",
       "TP 2345 dropped: on the wrong side of the entry"},
      // Out of scale, below and above; an open target stays.
      {"GOLD BUY 2350 SL 2340 TP 2360/open/30, 23600", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360/open",
       "TPs 30/23600 dropped: out of scale with the entry"},
      {"GOLD BUY 2350 SL 2340 TP 2345 TP 2360 TP 23.5", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360",
       "TP 23.5 dropped: out of scale with the entry; TP 2345 dropped: on the wrong side of the entry"},
      // Without an entry the price stop gives the scale, and there is no side to check.
      {"GOLD BUY NOW SL 2340 TP 2360 - 30", "SIGNAL", "BUY XAUUSD @ market SL 2340 TP 2360",
       "TP 30 dropped: out of scale with the stop"},
      {"SL 2340 TP 2360 TP 1.08", "UPDATE", "update SL 2340 TP 2360", "TP 1.08 dropped: out of scale with the stop"},
      // Every target dropped: read as a post without targets, also its kind.
      {"GOLD BUY 2350 SL 2340 TP 30", "SIGNAL", "BUY XAUUSD @ market SL 2340 TP none",
       "TP 30 dropped: out of scale with the stop"},
      {"GOLD BUY 2350 SL 2340 TP 12 hit", "FOLLOW", "XAUUSD: TP hit", ""},
      // The reason keeps what else it says.
      {"GOLD BUY 2350 SL 2340 TP 2360 - 30 cancelled", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 2360",
       "follow-up words inside a signal ignored: cancel pending; TP 30 dropped: out of scale with the entry"},
      // Nothing to compare with, or nothing in price: all kept, and so is a
      // stop on the wrong side.
      {"GOLD BUY 2350 SL 2340 TP 30 pips", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 30 pips", ""},
      {"GOLD BUY 2350 SL 2340 TP 300 pts", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP 300 pts", ""},
      {"GOLD BUY NOW SL 50 pips TP 2360", "SIGNAL", "BUY XAUUSD @ market SL 50 pips TP 2360", ""},
      {"GOLD BUY NOW TP 2360 TP 30", "SIGNAL", "BUY XAUUSD @ market SL none TP 2360/30", ""},
      {"GOLD BUY 2350 SL 2360 TP 2370", "SIGNAL", "BUY XAUUSD @ 2350 SL 2360 TP 2370", ""},
  };
  for (const DropCase& c : cases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.summary(), c.summary) << c.text;
    EXPECT_EQ(p.reason, c.reason) << c.text;
  }

  // With template units the targets are pips, whatever they look like.
  Template pips;
  pips.units = "pips";
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 TP 30", pips).summary(), "BUY XAUUSD @ 2350 SL 2340 pips TP 30 pips");
}

TEST(Parse, LotRules) {
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 TP 2360 0.5 LOTS").lot, 0.5);
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 TP 2360 LOT 0 and 0.5 LOTS").lot, 0);
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 TP 2360 VOLUME: 2").lot, 2);
  // A template's own lot label is read though no built-in lot word is there.
  Template tpl;
  tpl.labels = {{"lot", {"qty"}}};
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 TP 2360 QTY 0.3", tpl).lot, 0.3);
}

TEST(Parse, SpansOfASignal) {
  const Parsed p = parse("GOLD BUY 2350 SL 2340 TP 2360");
  const std::vector<Span> expected = {{0, 4, "symbol"}, {5, 8, "side"}, {9, 13, "entry"}, {14, 17, "label"},
                                      {17, 21, "sl"},   {22, 25, "label"}, {25, 29, "tp"}};
  EXPECT_EQ(p.spans, expected);
  // Positions count code points of the normalised text: an astral letter
  // before the message counts once.
  const Parsed astral = parse("\U00010400 GOLD BUY 2350 SL 2340 TP 2360");
  EXPECT_EQ(astral.spans.front(), (Span{2, 6, "symbol"}));
}

TEST(Parse, TemplateLabels) {
  Template tpl;
  tpl.labels = {{"sl", {"risk line"}}, {"tp", {"Objetivo"}}, {"entry", {"precio"}}};
  const Parsed p = parse("GOLD BUY precio 2350 risk  line 2340 objetivo 2360", tpl);
  EXPECT_EQ(p.summary(), "BUY XAUUSD @ 2350 SL 2340 TP 2360");
  tpl.default_symbol = "xauusd.r";
  EXPECT_EQ(parse("BUY 2350 SL 2340 TP 2360", tpl).summary(), "BUY XAUUSD.R @ 2350 SL 2340 TP 2360");
  // Built-in target labels never begin at a digit, a template's may.
  Template digits;
  digits.labels = {{"tp", {"1R", "2R"}}};
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 1R 2360 2R 2370", digits).summary(),
            "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370");
}

TEST(Classify, Rules) {
  const Case cases[] = {
      {"Good morning traders! First idea of the day coming up.", "INFO", "ignored: no symbol, side or levels"},
      {"BUY GOLD", "SIGNAL", "BUY XAUUSD @ market SL none TP none"},
      {"GOLD BUY NOW waiting", "SIGNAL", "BUY XAUUSD @ market SL none TP none"},
      {"Gold looks bullish, waiting to buy", "INFO", "ignored: symbol and side without levels look like commentary"},
      {"GOLD BUY the trend is strong today", "SIGNAL", "BUY XAUUSD @ market SL none TP none"},
      {"GOLD BUY the trend is strong today too", "INFO",
       "ignored: symbol and side without levels look like commentary"},
      {"GOLD BUY IF 2350 BREAKS", "INFO", "ignored: commentary words (wait / if / setup) without SL or TP"},
      {"GOLD BUY 2350 TP 2360 if", "SIGNAL", "BUY XAUUSD @ 2350 SL none TP 2360"},
      {"GOLD BUY +50 pips \u2705", "INFO", "ignored: looks like a result post"},
      {"GOLD BUY 2350 TP 2360 boom", "INFO", "ignored: looks like a result post"},
      {"GOLD BUY 2350 SL 2340 boom", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP none"},
      {"GOLD BUY NOW TP1 hit", "FOLLOW", "XAUUSD: TP1 hit"},
      {"GOLD BUY 2350 SL 2340 move SL to BE", "FOLLOW", "XAUUSD: SL to break-even"},
      {"GOLD BUY 2350 SL 2340 cancelled", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP none"},
      {"GOLD SELL 2350 SL 2360 TP 2340 move SL to entry", "SIGNAL", "SELL XAUUSD @ 2350 SL 2360 TP 2340"},
      {"SL 2340 TP 2360", "UPDATE", "update SL 2340 TP 2360"},
      {"GOLD SL 2340", "UPDATE", "update XAUUSD SL 2340"},
      {"SL 2340 TP 2360 BUY", "INFO",
       "ignored: no symbol found (add the symbol name to the template or set a default symbol)"},
      {"GOLD", "INFO", "ignored: symbol without BUY/SELL"},
      {"BUY", "INFO", "ignored: BUY/SELL without a known symbol"},
      {"GOLD BUY 2350 if", "INFO", "ignored: commentary words (wait / if / setup) without SL or TP"},
      {"GOLD BUY 2350 TP 2360 if", "SIGNAL", "BUY XAUUSD @ 2350 SL none TP 2360"},
      {"GOLD BUY 2350 SL 2340 +50 pips", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP none"},
      {"TP1 hit", "FOLLOW", "TP1 hit"},
  };
  expect_readings(cases);

  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 cancelled").reason, "follow-up words inside a signal ignored: cancel pending");
  EXPECT_EQ(parse("GOLD SELL 2350 SL 2360 TP 2340 move SL to entry").reason,
            "follow-up words inside a signal ignored: SL to break-even");
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 cancelled").actions, (std::vector<Action>{{"cancel"}}));
  // A follow-up that repeats the symbol and side of its trade stays a follow-up.
  EXPECT_EQ(parse("GOLD BUY 2350 TP 2360 boom CANCELLED").kind, "FOLLOW");
  // INFO readings keep the fields that were read.
  const Parsed result = parse("GOLD BUY 2350 TP 2360 boom");
  EXPECT_EQ(result.symbol, "XAUUSD");
  EXPECT_EQ(result.tps, (std::vector<double>{2360}));

  Template numbers;
  numbers.require_numbers = true;
  EXPECT_EQ(parse("BUY GOLD NOW", numbers).reason, "template requires SL or TP numbers");
  Template few;
  few.min_words_commentary = 2;
  EXPECT_EQ(parse("BUY GOLD", few).kind, "SIGNAL");
  EXPECT_EQ(parse("BUY GOLD A B C", few).kind, "SIGNAL");  // single letters never count
  EXPECT_EQ(parse("BUY GOLD TP", few).kind, "INFO");
}

// A close that names its instrument acts on that instrument's trades only:
// its reading carries the symbol.
TEST(Classify, CloseThatNamesItsInstrument) {
  const Case cases[] = {
      {"Close gold now", "FOLLOW", "XAUUSD: close all"},
      {"Close GOLD at 2355 now", "FOLLOW", "XAUUSD: close all"},
      {"GBPJPY: close at market", "FOLLOW", "GBPJPY: close all"},
      {"GBPUSD close", "FOLLOW", "GBPUSD: close all"},
      {"Gold - close", "FOLLOW", "XAUUSD: close all"},
      {"Closed manually at 2355", "FOLLOW", "close all"},
      {"Take 50% profit now", "FOLLOW", "close 50%"},
      {"Secure 70% and let the rest run", "FOLLOW", "close 70%"},
      {"Market close", "INFO", "ignored: no symbol, side or levels"},
      {"Weekly close above 2350", "INFO", "ignored: no symbol, side or levels"},
      {"Gold is close to all-time highs", "INFO", "ignored: symbol without BUY/SELL"},
      {"GOLD closed at 2355 yesterday, a great week", "INFO", "ignored: symbol without BUY/SELL"},
      {"Close to 2350 we buy", "INFO", "ignored: BUY/SELL without a known symbol"},
      // A signal keeps its levels: the name's line is no close of its own.
      {"Daily close\nGOLD\nBUY 2350 SL 2340", "SIGNAL", "BUY XAUUSD @ 2350 SL 2340 TP none"},
      {"GOLD BUY 2350 TP1 2360 TP2 2370\nTake 50% profit at TP1", "SIGNAL", "BUY XAUUSD @ 2350 SL none TP 2360/2370"},
  };
  expect_readings(cases);
}

// A report that an order placed before has been opened is no new trade
// when it names no levels; a signal with levels stays one.
TEST(Classify, ReportOfAnOpenedOrder) {
  const Case cases[] = {
      {"Gold buy limit activated at 2330", "INFO", "ignored: commentary words (wait / if / setup) without SL or TP"},
      {"EURUSD buy triggered at 1.0850 \u2705", "INFO",
       "ignored: commentary words (wait / if / setup) without SL or TP"},
      {"GOLD BUY LIMIT 2330 filled", "INFO", "ignored: commentary words (wait / if / setup) without SL or TP"},
      {"GOLD BUY LIMIT 2330 SL 2320 TP 2350 (activated)", "SIGNAL", "BUY XAUUSD LIMIT @ 2330 SL 2320 TP 2350"},
      {"GOLD SELL LIMIT 2372 cancelled, not triggered", "FOLLOW", "XAUUSD: cancel pending"},
  };
  expect_readings(cases);
}

TEST(Classify, OrderOfASignal) {
  EXPECT_EQ(parse("GOLD BUY LIMIT SL 2340 TP 2360").order, "LIMIT");
  EXPECT_EQ(parse("GOLD BUY SL 2340 TP 2360").order, "MARKET");
  EXPECT_EQ(parse("GOLD BUY 2350 SL 2340 TP 2360").order, "AUTO");
  EXPECT_EQ(parse("GOLD BUY NOW 2350 SL 2340 TP 2360").order, "MARKET");
}

TEST(Classify, WordCountAndMarkers) {
  struct CountCase {
    std::u32string_view text;
    std::size_t words;
  };
  const CountCase cases[] = {{U"TP1 HIT", 3}, {U"A B C", 0}, {U"GOLD 2350.5 X", 2}, {U"\u0661\u0662 AB", 2}};
  for (const CountCase& c : cases) EXPECT_EQ(word_count(match_units(c.text)), c.words);
  const std::u32string_view markers[] = {U"+50 PIPS", U"X +50PIPS", U"BOOMMM", U"CONGRATS", U"RUNNING +50",
                                         U"WE  MADE IT", U"PIPS PROFIT", U"PROFIT OF"};
  for (std::u32string_view m : markers) EXPECT_TRUE(has_result_marker(match_units(m))) << u32_to_utf8(m);
  const std::u32string_view not_markers[] = {U"BOOMING", U"RUNNING+50", U"+50 PIPSX", U"PROFITS OF"};
  for (std::u32string_view m : not_markers) EXPECT_FALSE(has_result_marker(match_units(m))) << u32_to_utf8(m);
  EXPECT_TRUE(has_commentary(match_units(U"SETUP \n FORMING")));
  EXPECT_FALSE(has_commentary(match_units(U"WAITS")));
}

TEST(Parse, IgnorePhraseEndsTheReading) {
  Template tpl;
  tpl.followups = {{"ignore", {"vip"}}};
  const Parsed p = parse("GOLD BUY 2350 SL 2340 TP 2360 close all, TP1 hit\njoin our VIPS", tpl);
  EXPECT_EQ(p.kind, "INFO");
  EXPECT_EQ(p.reason, "matches an ignore phrase of the template");
  EXPECT_TRUE(p.actions.empty());
  EXPECT_TRUE(p.symbol.empty());
  EXPECT_EQ(p.sl, 0);
  // Follow spans stay in the order found: tphit (entry 2) before close.
  EXPECT_EQ(p.spans, (std::vector<Span>{{41, 48, "follow"}, {30, 39, "follow"}}));
}

TEST(Parse, ExplainGivesTheReadingRecord) {
  const json record = explain("GOLD BUY 2350 SL 2340 TP 2360", Template{});
  EXPECT_EQ(record["kind"], "SIGNAL");
  EXPECT_EQ(record["summary"], "BUY XAUUSD @ 2350 SL 2340 TP 2360");
  EXPECT_EQ(record["spans"][0], json::array({0, 4, "symbol"}));
  EXPECT_EQ(record["parsed"]["tps"][0], 2360.0);
}

TEST(Parse, NeverFailsOnOddInput) {
  const std::string odd[] = {
      std::string("\xff\xfe GOLD \xc3 BUY"), std::string(3000, '-'), std::string(2000, '?') + " TP",
      "TP TP TP TP TP TP 1 2 3 4 5 6 7 8 9 10 11 12", std::string("GOLD\0BUY 2350", 13),
      "@@@@@@@ 1 @ 2 @", "BUY " + std::string(5000, '9'),
  };
  for (const std::string& text : odd) {
    const Parsed p = parse(text);
    EXPECT_FALSE(p.kind.empty());
    EXPECT_FALSE(p.summary().empty());
  }
}

}  // namespace
}  // namespace ryx
