/*
 * Checks how a reading is put into words: numbers and units, action phrases, the one-line summary,
 * the order of the spans and the JSON record. The layers build on one another, since a summary
 * contains formatted numbers and action phrases and the record contains the summary, so a change
 * in number formatting can fail several tests at once. Most expectations are literal strings; the
 * digit and span-sorting sweeps instead compute theirs with snprintf and std::sort.
 */
#include "recognise/parsed.h"

#include "print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <tuple>

namespace ryx {
namespace {

TEST(Fmt, SixDecimalsRoundedThenTrimmed) {
  struct Case {
    double value;
    std::string_view text;
  };
  // Trimming follows rounding: 0.0000004 rounds to 0.000000 and ends as "0", while 0.0000015
  // rounds up to 0.000002. 12.3456785 goes down because the double nearest to it lies just under
  // the half.
  const Case cases[] = {
      {2350.0, "2350"},         {0.5, "0.5"},           {1.23456789, "1.234568"},
      {0.0000004, "0"},         {12.3456785, "12.345678"}, {0.0000015, "0.000002"},
      {33.333333333, "33.333333"}, {0.0, "0"},          {100.25, "100.25"},
  };
  for (const Case& c : cases) EXPECT_EQ(_fmt(c.value), c.text) << c.value;
  // The suffix carries its own leading space so that it can be appended straight to a number; a
  // unit that is neither pips nor points adds nothing.
  EXPECT_EQ(_unit("pips"), " pips");
  EXPECT_EQ(_unit("points"), " pts");
  EXPECT_EQ(_unit("price"), "");
  EXPECT_EQ(_unit("anything"), "");
}

// The digits are those of printf's "%.6f", trimmed: correct rounding, the
// ties of exactly representable values (1/128 = 0.0078125) to even, signs,
// the largest and smallest values and those that are not numbers.
TEST(Fmt, DigitsAsPrintfSixDecimals) {
  // 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself becomes ...992.
  // 5e-324 and 1.797...e308 are the smallest and largest positive doubles.
  std::vector<double> values = {0.0, -0.0, 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 2.675, 1.0000005, 0.0000005,
                                1e15, 1e16, 1e22, 1e300, 1e-300, 5e-324, 1.7976931348623157e308,
                                INFINITY, NAN, 9007199254740993.0};
  // An odd j over 128 has exactly seven decimals, the last a 5, so each value is a true tie: 1/128
  // goes down to 0.007812, 3/128 = 0.0234375 goes up to 0.023438.
  for (int j = 1; j < 300; j += 2) values.push_back(j / 128.0);
  for (double v = 1e-7; v < 1e12; v *= 1.37) {
    values.push_back(v);
    values.push_back(std::round(v * 100) / 100);
  }
  for (int i = -50; i <= 50; ++i) values.push_back(i * 0.1);
  // The count is taken before the loop because the loop appends to the same vector; testing
  // values.size() instead would never end.
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) values.push_back(-values[i]);
  for (const double v : values) {
    // The largest double has 309 digits before the point; with sign, point, six decimals and the
    // terminator it still fits.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    std::string want = buf;
    // Infinities and NAN print without a point and stay as they are. For numbers the point stops
    // the trimming of zeros: "100.000000" becomes "100." and then "100".
    if (want.find('.') != std::string::npos) {
      while (want.back() == '0') want.pop_back();
      if (want.back() == '.') want.pop_back();
    }
    // Negative zero and tiny negatives such as -1e-7 print as "-0.000000"; the sign must go with
    // the decimals.
    if (want == "-0") want = "0";
    EXPECT_EQ(_fmt(v), want) << v;
  }
}

TEST(ActionText, EveryKind) {
  struct Case {
    Action action;
    std::string_view text;
  };
  // Fields are kind, value, index. For tphit, index 0 names no target and 99 stands for all of
  // them; for tpmove, index 0 gives a plain "TP". A kind without a phrase of its own, like "odd",
  // comes out unchanged.
  const Case cases[] = {
      {{"be"}, "SL to break-even"},
      {{"close"}, "close all"},
      {{"partial", 33.333333333}, "close 33.333333%"},
      {{"close_leg", 0, 2}, "close TP2 part"},
      {{"cancel"}, "cancel pending"},
      {{"tphit"}, "TP hit"},
      {{"tphit", 0, 99}, "all TPs hit"},
      {{"tphit", 0, 3}, "TP3 hit"},
      {{"slhit"}, "SL hit"},
      {{"slmove", 2345.5}, "SL to 2345.5"},
      {{"sl_tp", 0, 1}, "SL to TP1"},
      {{"tpmove", 2380, 2}, "TP2 to 2380"},
      {{"tpmove", 2380, 0}, "TP to 2380"},
      {{"odd"}, "odd"},
  };
  for (const Case& c : cases) EXPECT_EQ(action_text(c.action), c.text);
}

// Units, lot and risk keep their defaults here; tests that need others set them on the returned
// object.
Parsed signal(std::string side, std::string symbol, std::string order, std::vector<double> entry, double sl,
              std::vector<double> tps) {
  Parsed p;
  p.kind = "SIGNAL";
  p.side = std::move(side);
  p.symbol = std::move(symbol);
  p.order = std::move(order);
  p.entry = std::move(entry);
  p.sl = sl;
  p.tps = std::move(tps);
  return p;
}

TEST(Summary, ByKind) {
  // A target of 0 is an open one, and the unit follows the whole list once: "30/60/open pips".
  Parsed pips = signal("BUY", "XAUUSD", "MARKET", {}, 60, {30, 60, 0});
  pips.sl_unit = pips.tp_unit = "pips";
  Parsed zone = signal("BUY", "XAUUSD", "LIMIT", {2345, 2340}, 2330, {2360, 2370});
  zone.lot = 0.5;
  zone.risk = 1;
  // An empty target list reads "none", but two zero targets read "open/open"; a stop of 0 reads
  // "none".
  Parsed open_pips = signal("SELL", "EURUSD", "AUTO", {}, 0, {0, 0});
  open_pips.tp_unit = "pips";

  Parsed update;
  update.kind = "UPDATE";
  update.sl = 2340;
  update.tps = {2360};
  // Copied after the levels are set, so it shares SL 2340 and TP 2360 and adds the parts an update
  // may leave out. Missing parts of an update are skipped, not shown as "market" or "none".
  Parsed update_full = update;
  update_full.symbol = "XAUUSD";
  update_full.entry = {2350};
  update_full.sl_unit = "points";

  auto follow = [](std::string symbol, std::vector<Action> actions) {
    Parsed p;
    p.kind = "FOLLOW";
    p.symbol = std::move(symbol);
    p.actions = std::move(actions);
    return p;
  };
  // The kind stays at its default, which reads as ignored; with an empty reason the summary falls
  // back to "not a signal".
  Parsed info;
  info.reason = "no symbol, side or levels";

  struct Case {
    Parsed parsed;
    std::string_view summary;
  };
  const Case cases[] = {
      {signal("BUY", "XAUUSD", "AUTO", {2350}, 2340, {2360}), "BUY XAUUSD @ 2350 SL 2340 TP 2360"},
      {pips, "BUY XAUUSD @ market SL 60 pips TP 30/60/open pips"},
      {zone, "BUY XAUUSD LIMIT @ 2345-2340 SL 2330 TP 2360/2370 lot 0.5 risk 1%"},
      {signal("SELL", "XAUUSD", "STOP", {2330}, 2340, {2300}), "SELL XAUUSD STOP @ 2330 SL 2340 TP 2300"},
      {signal("BUY", "XAUUSD", "AUTO", {}, 0, {}), "BUY XAUUSD @ market SL none TP none"},
      {open_pips, "SELL EURUSD @ market SL none TP open/open pips"},
      {update, "update SL 2340 TP 2360"},
      {update_full, "update XAUUSD entry 2350 SL 2340 pts TP 2360"},
      {follow("XAUUSD", {{"tphit", 0, 1}, {"be"}}), "XAUUSD: TP1 hit, SL to break-even"},
      {follow("EURUSD", {{"partial", 50}}), "EURUSD: close 50%"},
      {follow("", {{"tphit", 0, 99}}), "all TPs hit"},
      {follow("XAUUSD", {{"tpmove", 2380, 2}}), "XAUUSD: TP2 to 2380"},
      {info, "ignored: no symbol, side or levels"},
      {Parsed{}, "ignored: not a signal"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.parsed.summary(), c.summary);
}

TEST(Parsed, FinishSortsSpansByStartEndRole) {
  Parsed p;
  // Three spans start at 5: the end puts 12 last, and the role decides between the two that end at
  // 8.
  p.spans = {{5, 12, "follow"}, {0, 3, "symbol"}, {5, 8, "label"}, {5, 8, "entry"}};
  p._finish();
  const std::vector<Span> expected = {{0, 3, "symbol"}, {5, 8, "entry"}, {5, 8, "label"}, {5, 12, "follow"}};
  EXPECT_EQ(p.spans, expected);
}

// The reading steps add spans in runs that are each in order; any number
// of runs, of any length, must come out fully sorted.
TEST(Parsed, FinishSortsAnyNumberOfRuns) {
  // Forty runs make a list too long to sort by insertion.
  for (int runs : {1, 2, 3, 4, 5, 6, 7, 40}) {
    Parsed p;
    // The seed depends on the number of runs alone, so a failing case repeats exactly.
    std::uint32_t state = 11u * runs;
    // Unsigned arithmetic wraps by definition. The top eight bits are used, giving 0 to 255,
    // because the low bits of such a generator repeat quickly.
    auto next = [&] { return state = state * 1664525u + 1013904223u, static_cast<int>(state >> 24); };
    for (int r = 0; r < runs; ++r) {
      int start = next() % 8;
      // A run has one to five spans whose starts rise by 0 to 2, so equal starts and full
      // duplicates occur too.
      for (int n = 1 + next() % 5; n > 0; --n, start += next() % 3) {
        p.spans.push_back({start, start + next() % 4, next() % 2 ? "tp" : "label"});
      }
    }
    std::vector<Span> expected = p.spans;
    std::sort(expected.begin(), expected.end(), [](const Span& a, const Span& b) {
      return std::tie(a.start, a.end, a.role) < std::tie(b.start, b.end, b.role);
    });
    p._finish();
    EXPECT_EQ(p.spans, expected) << runs << " runs";
  }
}

TEST(Parsed, ReadingRecordKeysAndTypes) {
  Parsed p = signal("BUY", "XAUUSD", "AUTO", {2350}, 2340, {2360});
  p.actions = {{"tphit", 0, 1}};
  p.spans = {{0, 4, "symbol"}};
  p.text = "GOLD BUY 2350 SL 2340 TP 2360";
  const json record = reading_record(p);
  // Comparing the dumped text pins key order and number types as well as values: prices print as
  // 2350.0, the index as 1, and a span as a three-element array.
  EXPECT_EQ(record.dump(),
            R"({"kind":"SIGNAL","summary":"BUY XAUUSD @ 2350 SL 2340 TP 2360","reason":"",)"
            R"("text":"GOLD BUY 2350 SL 2340 TP 2360","spans":[[0,4,"symbol"]],)"
            R"("parsed":{"kind":"SIGNAL","symbol":"XAUUSD","side":"BUY","order":"AUTO","entry":[2350.0],)"
            R"("sl":2340.0,"sl_unit":"price","tps":[2360.0],"tp_unit":"price","lot":0.0,"risk":0.0,)"
            R"("actions":[{"kind":"tphit","value":0.0,"index":1}],"reason":"","spans":[[0,4,"symbol"]],)"
            R"("text":"GOLD BUY 2350 SL 2340 TP 2360"}})");
}

}  // namespace
}  // namespace ryx
