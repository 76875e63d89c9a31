// The thread engine through its entry points, with the real recogniser: each
// scenario is a list of new / edited / deleted messages and the events they
// must give.

#include "threads/engine.h"

#include "recognise/parsed.h"
#include "recognise/template.h"
#include "util/utf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>

namespace ryx {
namespace {

// The channel that a step belongs to unless `on()` moves it elsewhere, and the one `thread_of`
// looks in by default. Tests that need a second channel use other ids, such as -1002 or 0.
constexpr std::int64_t C = -1001000000001;
// Base time in seconds. Times in the tables are offsets from it, so the engine's limits can be
// read straight off them: T0 + 600 is the last second of the duplicate window and T0 + 259200 the
// last second a thread counts as open.
constexpr std::int64_t T0 = 1700000000;

// One input to the engine. `op` decides which members `apply` reads: New takes mid, ts, reply and
// text; Edit takes these and ets; Delete takes mids and ts. A member set for the wrong op is
// silently ignored, for instance `ets` on a New step.
struct Step {
  enum Op { New, Edit, Delete } op = New;
  std::int64_t ch = C;
  std::int64_t mid = 0;
  std::int64_t ts = 0;
  std::int64_t ets = 0;
  std::string text;
  std::int64_t reply = 0;
  std::vector<std::int64_t> mids;
};

// Builds a New step on channel C. A `reply` of 0 means the message answers nothing, so the engine
// has to choose a thread from the words and the open threads.
Step msg(std::int64_t mid, std::int64_t ts, std::string text, std::int64_t reply = 0) {
  Step s;
  s.mid = mid;
  s.ts = ts;
  s.text = std::move(text);
  s.reply = reply;
  return s;
}

// Builds on `msg` and then switches the op. `ts` stays the time of the original post and `ets` is
// the time of the edit; the engine treats them differently, so a case must repeat the post time of
// the message it edits.
Step edit(std::int64_t mid, std::int64_t ts, std::int64_t ets, std::string text,
          std::int64_t reply = 0) {
  Step s = msg(mid, ts, std::move(text), reply);
  s.op = Step::Edit;
  s.ets = ets;
  return s;
}

// `ts` is the time of the deletion here, not of a post. The engine reports it as the `ets` of the
// DELETE event, whose `ts` is the start of the thread.
Step del(std::vector<std::int64_t> mids, std::int64_t ts) {
  Step s;
  s.op = Step::Delete;
  s.mids = std::move(mids);
  s.ts = ts;
  return s;
}

// Takes the step by value and returns the changed copy, so it wraps any of the builders above, as
// in `on(-1002, msg(2, T0 + 5, "close it"))`.
Step on(std::int64_t ch, Step s) {
  s.ch = ch;
  return s;
}

// One event as the tables show it: `sig` is the message id of the thread's
// key (0 for none), `fields` the thread's levels and the action's value and
// index in a compact form.
struct Out {
  // An expected row is written as a braced list in this member order. Swapping two of the strings
  // would still compile and change what every table says.
  std::string kind;
  std::int64_t sig;
  std::string fields;
  std::string summary;
  std::string note;

  // Compares all five members, so a table row also pins the parts expected to be empty, such as
  // the note of a plain OPEN.
  bool operator==(const Out&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, which is why it sits
// in the namespace of `Out`. The output has the form of a table row and can be compared with the
// expected one by eye.
std::ostream& operator<<(std::ostream& os, const Out& o) {
  return os << "{" << o.kind << ", " << o.sig << ", \"" << o.fields << "\", \"" << o.summary
            << "\", \"" << o.note << "\"}";
}

// "%g" keeps six significant digits and drops trailing zeros: 2340.0 gives "2340" and 1000000
// gives "1e+06". Two prices that differ only past the sixth digit look the same in the tables. The
// longest result, such as "-1.79769e+308", fits the buffer easily.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Puts the separator before each element but the first, so 2360 and 2370 with "/" give
// "2360/2370". An empty list gives an empty string.
std::string join(const std::vector<double>& list, const char* sep) {
  std::string s;
  for (std::size_t i = 0; i < list.size(); ++i) s += (i ? sep : "") + num(list[i]);
  return s;
}

// Writes the parts that are set, in a fixed order. Zero and empty count as not set, so the string
// cannot tell a stop loss of 0 from a missing one. For example, a limit buy at 2340 with stop
// 2330, target 2380 and lot 0.5 reads "XAUUSD BUY LIMIT @2340 sl 2330 tp 2380 lot 0.5".
std::string fields(const Event& e) {
  std::string s;
  // An INFO event that names no thread has neither symbol nor side, and its row then holds "". The
  // later parts bring their own leading space, so this first part ends without one.
  if (!e.sym.empty() || !e.side.empty()) s = e.sym + " " + e.side + " " + e.order;
  if (!e.entry.empty()) s += " @" + join(e.entry, "-");
  // The unit is left out when it is "price", the usual case in these tables. Any other unit is
  // written after the number, so a level read in the wrong unit shows up as a mismatch.
  if (e.sl != 0) s += " sl " + num(e.sl) + (e.sl_unit == "price" ? "" : " " + e.sl_unit);
  if (!e.tps.empty()) s += " tp " + join(e.tps, "/") + (e.tp_unit == "price" ? "" : " " + e.tp_unit);
  if (e.lot != 0) s += " lot " + num(e.lot);
  if (e.risk != 0) s += " risk " + num(e.risk);
  if (e.value != 0) s += " value " + num(e.value);
  if (e.index != 0) s += " index " + std::to_string(e.index);
  return s;
}

// Reduces an event to its table row. The key has the form "channel:message", so "-1001000000001:2"
// becomes 2, and the channel half is checked here against the event's own channel because the row
// no longer shows it. Events without a key get 0.
Out out_of(const Event& e) {
  std::int64_t sig = 0;
  if (!e.sig.empty()) {
    auto colon = e.sig.find(':');
    EXPECT_EQ(e.sig.substr(0, colon), std::to_string(e.ch)) << e.sig;
    sig = std::stoll(e.sig.substr(colon + 1));
  }
  return Out{e.kind, sig, fields(e), e.summary, e.note};
}

// Feeds one step to the matching entry point of the engine and returns its events. The engine
// keeps its state between calls, so the order in which steps are applied matters.
std::vector<Event> apply(ThreadEngine& engine, const Step& s) {
  switch (s.op) {
    case Step::New:
      // `ets` is not passed on here. What the engine does with an edit time on a new message has
      // its own test, which calls `on_message` directly.
      return engine.on_message(
          {.ch = s.ch, .chn = "Signals", .mid = s.mid, .ts = s.ts, .reply = s.reply, .text = s.text});
    case Step::Edit:
      return engine.on_edit({.ch = s.ch, .chn = "Signals", .mid = s.mid, .ts = s.ts, .ets = s.ets,
                             .reply = s.reply, .text = s.text});
    case Step::Delete: return engine.on_delete(s.ch, "Signals", s.mids, s.ts);
  }
  // The three cases above all return, so control gets here only with an op value outside the enum.
  return {};
}

// Applies the steps in order and joins their events into one list. The borders between steps are
// lost, so a test that cares which step gave an event uses `last` instead.
std::vector<Event> run_events(ThreadEngine& engine, const std::vector<Step>& steps) {
  std::vector<Event> all;
  for (const auto& s : steps) {
    auto events = apply(engine, s);
    all.insert(all.end(), events.begin(), events.end());
  }
  return all;
}

// Works on the caller's engine, so that a test can look at its threads and message records
// afterwards or go on with further steps.
std::vector<Out> run(ThreadEngine& engine, const std::vector<Step>& steps) {
  std::vector<Out> outs;
  for (const auto& e : run_events(engine, steps)) outs.push_back(out_of(e));
  return outs;
}

// Runs on a fresh engine with default settings. Its state is gone on return, so this form suits
// tests that check events alone.
std::vector<Out> run(const std::vector<Step>& steps) {
  ThreadEngine engine;
  return run(engine, steps);
}

// Only the events of the last step.
std::vector<Out> last(ThreadEngine& engine, std::vector<Step> steps) {
  // The last step must be copied before it is popped. `steps` is the function's own copy, so the
  // caller's list keeps its last element; the list must not be empty. With a single step nothing
  // runs beforehand and the step goes straight to the engine as it stands.
  Step final_step = steps.back();
  steps.pop_back();
  run(engine, steps);
  std::vector<Out> outs;
  for (const auto& e : apply(engine, final_step)) outs.push_back(out_of(e));
  return outs;
}

// The same on an engine of its own, for table cases that must not see each other's threads.
std::vector<Out> last(std::vector<Step> steps) {
  ThreadEngine engine;
  return last(engine, std::move(steps));
}

// Finds a thread by channel and by the id of the message that made it. `at` throws when either is
// missing, which fails the test. The result refers into the engine, so a test that needs the
// earlier values after more steps has to copy it.
const Thread& thread_of(const ThreadEngine& engine, std::int64_t mid, std::int64_t ch = C) {
  return engine.channels().at(ch).threads.at(thread_key(ch, mid));
}

// Gives an engine whose template sets `unlinked` to "all": a follow-up that replies to nothing
// then acts on every matching open thread instead of the newest. The lambda ignores the channel
// and holds the template by shared pointer, so it stays alive after this function returns.
ThreadEngine engine_with_unlinked_all() {
  auto tpl = std::make_shared<Template>();
  tpl->unlinked = "all";
  return ThreadEngine([tpl](std::int64_t) { return tpl; });
}

// The summary of a gold buy without prices. It is used for OPEN events and for the notes about a
// repeated or reworded signal, since both describe the message itself.
const std::string MARKET_NONE = "BUY XAUUSD @ market SL none TP none";
// Actions and level updates that find no thread get different notes. This one is for actions such
// as a close or a target hit, the next one for messages that carry new SL or TP values.
const std::string NO_OPEN = "follow-up but no open signal in this channel";
const std::string NO_UPDATE_TARGET = "SL/TP values but no open signal to apply them to";

// ---------------------------------------------------------------- helpers

TEST(ThreadEngine, OpenHoursBecomeWholeSeconds) {
  // The default of 259200 seconds is 72 hours. The constructor takes hours, perhaps with a
  // fraction, and multiplies by 3600: 0.5 gives 1800.
  EXPECT_EQ(ThreadEngine().open_secs(), 259200);
  EXPECT_EQ(ThreadEngine({}, 0.5).open_secs(), 1800);
  EXPECT_EQ(ThreadEngine({}, 0.0003).open_secs(), 1);  // 1.08 s, truncated
  // Nonsense from a settings file gives a usable engine, not undefined behaviour.
  EXPECT_EQ(ThreadEngine({}, std::nan("")).open_secs(), 0);
  // Very large hours are capped at 31622400000 seconds, which is 366000 days, before they could
  // overflow the integer. NaN becomes 0 in the line above.
  EXPECT_EQ(ThreadEngine({}, 1e300).open_secs(), 31622400000);
  // Seconds within which a repeated signal counts as a duplicate, followed by the number of
  // message records kept per channel. Tests further down rely on both defaults.
  EXPECT_EQ(ThreadEngine().dup_window(), 600);
  EXPECT_EQ(ThreadEngine().keep_msgs(), 4000u);
}

// The signature is the lower-cased kind, the index and the value, with the symbol added only if
// the action names one. Note the order: the action is written {kind, value, index}, the text has
// the index first, so {"tphit", 0, 2} gives "tphit:2:0". These strings are stored with a message
// and pass through the state file to recognise repeated actions, so a changed form would make old
// records fail to match.
TEST(ActionSignature, FixedTextForm) {
  struct Case {
    Action action;
    const char* sig;
  };
  const Case cases[] = {
      {{"be", 0, 0}, "be:0:0"},
      {{"partial", 50, 0}, "partial:0:50"},
      {{"tphit", 0, 2}, "tphit:2:0"},
      {{"tphit", 0, 99}, "tphit:99:0"},
      {{"slmove", 2340, 0}, "slmove:0:2340"},
      {{"slmove", 1e6, 0}, "slmove:0:1e+06"},
      {{"slmove", 999999, 0}, "slmove:0:999999"},
      {{"tpmove", 1.23456789, 2}, "tpmove:2:1.23457"},
      {{"partial", 33.3333333, 0}, "partial:0:33.3333"},
      {{"slmove", 0.0001, 0}, "slmove:0:0.0001"},
      {{"slmove", 0.00001, 0}, "slmove:0:1e-05"},
      {{"SLMOVE", 1.5, 0}, "slmove:0:1.5"},
      {{"close", 0, 0, "EURUSD"}, "close:0:0:EURUSD"},  // an action for another instrument
  };
  for (const auto& c : cases) EXPECT_EQ(_sig(c.action), c.sig) << c.sig;
}

// The value part reads as printf's "%g" over the whole range: signs, the
// switch to exponent form at both ends, rounding at the sixth digit, and
// the values that are not numbers.
TEST(ActionSignature, ValueAsPrintfG) {
  // Values at the edges of "%g": 999999.5 rounds up into exponent form as 1e+06, 123456.5 lies
  // exactly halfway at the sixth digit, 1e-4 is still written plainly while 9.99999e-5 is not, and
  // 5e-324 and 1.797e308 are the ends of the double range.
  std::vector<double> values = {0.0, -0.0, 0.1, 0.2, 0.3, 1.0 / 3.0, 2.0 / 3.0, 0.5, 1.5, 2.675, 99.5,
                                999999.5, 9999995, 123456.5, 1234567, 1e-4, 9.99999e-5, 1e-5, 1e15,
                                1e16, 1e300, 1e-300, 5e-324, 1.7976931348623157e308, INFINITY, NAN};
  // Sweeps sixteen powers of ten in steps of 37%, about 117 values, and adds to each its whole
  // number and its two-decimal rounding, the shapes that prices and percentages take.
  for (double v = 1e-7; v < 1e9; v *= 1.37) {
    values.push_back(v);
    values.push_back(std::round(v));
    values.push_back(std::round(v * 100) / 100);
  }
  for (int i = -50; i <= 50; ++i) values.push_back(i * 0.1);
  // The count is taken before the loop because the loop appends to the same vector; testing
  // against `values.size()` would never end. Negating also brings in minus infinity and a NaN with
  // its sign flipped.
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) values.push_back(-values[i]);
  for (const double v : values) {
    char want[64];
    // `snprintf` is the reference here, so the engine's own formatting is held to the C library's
    // output on the platform where the test runs, including the spelling of infinity and NaN.
    std::snprintf(want, sizeof want, "partial:7:%g", v);
    EXPECT_EQ(_sig(Action{"partial", v, 7}), want) << v;
  }
}

TEST(AllWords, WholeWordsAfterUpperCasing) {
  struct Case {
    const char* text;
    bool all;
  };
  const Case cases[] = {
      {"close all", true},       {"ALL TARGETS HIT", true}, {"close everything now", true},
      {"every trade", true},     {"All.", true},            {"é all é", true},
      {"everyth\u0131ng", true},  // dotless i upper-cases to I
      {"CLOSEALL", false},       {"ALLOW", false},          {"_all", false},
      {"all_", false},           {"1all", false},           {"all\u00e9", false},
      {"everyone", false},       {"", false},               {"ALL9", false},
      {"x,every.", true},        {"Everything!", true},     {"tall wall", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_all_words(c.text), c.all) << c.text;
    // A letter outside ASCII after a space changes no word: the text is read
    // through full Unicode upper-casing, as ASCII text is not.
    EXPECT_EQ(_all_words(std::string(c.text) + " \u00e9"), c.all) << c.text;
  }
}

TEST(ThreadEngine, EventTextKeepsFirst1500CodePoints) {
  std::string text;
  // 2000 characters make 8000 bytes. A cut at 1500 bytes would leave just 375 characters, and a
  // cut at an arbitrary byte could split one; the expected result is 1500 whole characters, or
  // 6000 bytes.
  for (int i = 0; i < 2000; ++i) text += "\xF0\x9F\x98\x80";  // one 4-byte character
  ThreadEngine engine;
  auto events = engine.on_message({.ch = C, .chn = "Signals", .mid = 1, .ts = T0, .text = text});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(utf8_to_u32(events[0].text).size(), 1500u);
  EXPECT_EQ(events[0].text, text.substr(0, 6000));

  // A text below the limit passes through unchanged.
  Event short_text = _base("INFO", {.ch = C, .chn = "x", .mid = 1, .ts = T0, .text = "GOLD BUY"});
  EXPECT_EQ(short_text.text, "GOLD BUY");
}

// ---------------------------------------------------------------- new messages

TEST(NewMessages, UpdateFillsTheLevelsOfALevellessSignal) {
  // The second message names no instrument and replies to nothing, so it goes to the open thread.
  // The MODIFY event shows the thread after the change, while its summary lists just the values
  // the message gave.
  EXPECT_EQ(run({msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 600, "SL 2340 TP 2360")}),
            (std::vector<Out>{
                {"OPEN", 1, "XAUUSD BUY MARKET", MARKET_NONE, ""},
                {"MODIFY", 1, "XAUUSD BUY MARKET sl 2340 tp 2360",
                 "XAUUSD BUY #1: update SL 2340 TP 2360", ""},
            }));
}

// The update gives a target and nothing else, so entry, stop loss, order type and lot stay as they
// were. It also moves `last_ts`, from which the open window is counted.
TEST(NewMessages, UpdateKeepsWhatItDoesNotGive) {
  ThreadEngine engine;
  auto outs = last(engine, {msg(1, T0, "GOLD BUY LIMIT @ 2340 SL 2330 TP 2360 lot 0.5"),
                            msg(2, T0 + 60, "TP 2380")});
  EXPECT_EQ(outs, (std::vector<Out>{{"MODIFY", 1, "XAUUSD BUY LIMIT @2340 sl 2330 tp 2380 lot 0.5",
                                     "XAUUSD BUY #1: update TP 2380", ""}}));
  EXPECT_EQ(thread_of(engine, 1).last_ts, T0 + 60);
  EXPECT_EQ(thread_of(engine, 1).status, "open");
}

// A repeat 600 seconds later is still a duplicate and gives a note; at 601 it opens a second
// thread. Other tests space equal signals by 601 or 700 seconds for this reason.
TEST(NewMessages, DuplicateWindowIsInclusive) {
  struct Case {
    std::int64_t delay;
    Out second;
  };
  const Case cases[] = {
      {600, {"INFO", 0, "", MARKET_NONE, "duplicate of message #1"}},
      {601, {"OPEN", 2, "XAUUSD BUY MARKET", MARKET_NONE, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(last({msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + c.delay, "GOLD BUY NOW")}),
              std::vector<Out>{c.second})
        << c.delay;
  }
}

// Two signals are the same if symbol, side and levels agree, however they are worded, or if their
// hashes agree. The hash ignores case and spacing but not word order, so "BUY GOLD NOW" and "GOLD
// BUY NOW" differ, and without levels nothing else marks them as equal.
TEST(NewMessages, DuplicateByLevelsOrByHash) {
  struct Case {
    const char* first;
    const char* second;
    const char* second_kind;
  };
  const Case cases[] = {
      // Same symbol, side and levels in other words.
      {"BUY XAUUSD @ 2350 SL 2340 TP 2360", "XAUUSD buy @ 2350\nsl 2340\ntp 2360", "INFO"},
      // Without SL or TP only the hash can tell.
      {"BUY GOLD NOW", "GOLD BUY NOW", "OPEN"},
      {"GOLD BUY NOW", "gold   buy\nnow", "INFO"},
      // Levels differ.
      {"BUY XAUUSD @ 2350 SL 2340 TP 2360", "BUY XAUUSD @ 2350 SL 2340 TP 2365", "OPEN"},
  };
  for (const auto& c : cases) {
    // Ten seconds apart, well inside the duplicate window, so that the content alone decides.
    auto outs = last({msg(1, T0, c.first), msg(2, T0 + 10, c.second)});
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].kind, c.second_kind) << c.second;
  }
}

// A closed thread still blocks a repeat of its signal. The repeat makes no thread and its record
// points to none, so a reply to it is treated like a message without a link and has to look among
// the open threads.
TEST(NewMessages, DuplicateOfAClosedThreadAndRepliesToIt) {
  ThreadEngine engine;
  EXPECT_EQ(run(engine, {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 5, "close it", 1),
                         msg(3, T0 + 10, "GOLD BUY NOW"), msg(4, T0 + 20, "TP1 hit", 3)}),
            (std::vector<Out>{
                {"OPEN", 1, "XAUUSD BUY MARKET", MARKET_NONE, ""},
                {"CLOSE", 1, "XAUUSD BUY MARKET", "XAUUSD BUY #1: close all", ""},
                {"INFO", 0, "", MARKET_NONE, "duplicate of message #1"},
                // The duplicate is linked to nothing; the closed thread is not open.
                {"INFO", 0, "", "TP1 hit", NO_OPEN},
            }));
  EXPECT_TRUE(engine.channels().at(C).msgs.at(3).thread.empty());
}

// A thread is open while no more than 259200 seconds have passed since its last activity, the
// limit included. At 259201 a follow-up without a link no longer finds it.
TEST(NewMessages, OpenWindowEndsAfterOpenSecs) {
  struct Case {
    std::int64_t delay;
    const char* kind;
  };
  for (const auto& c : {Case{259200, "CLOSE"}, Case{259201, "INFO"}}) {
    auto outs = last({msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + c.delay, "close it")});
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].kind, c.kind) << c.delay;
  }
  // Activity moves the window: a target report keeps the thread alive.
  auto outs = last({msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 200000, "TP1 hit"),
                    msg(3, T0 + 200000 + 259200, "close it")});
  // The close comes 459200 seconds after the signal but exactly 259200 after the hit report, so it
  // succeeds only because the report moved the window.
  EXPECT_EQ(outs[0].kind, "CLOSE");
  // So does an update.
  outs = last({msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 259200, "SL 2340"),
               msg(3, T0 + 2 * 259200, "SL 2330"), msg(4, T0 + 3 * 259200 + 1, "TP 2360")});
  // Two updates arrive exactly on the limit and each renews the window; the last message comes
  // 259201 seconds after the second update and is one second too late.
  EXPECT_EQ(outs, (std::vector<Out>{{"INFO", 0, "", "update TP 2360", NO_UPDATE_TARGET}}));
}

// How a follow-up without a reply link chooses its threads: a symbol narrows the open threads, a
// side narrows them further unless that would leave none, and then the newest is taken. The word
// "all", or the template setting, takes all that remain, newest first.
TEST(NewMessages, TargetChoice) {
  struct Case {
    const char* what;
    std::vector<Step> setup;
    const char* follow;
    // An empty list means that no thread may be touched and that a single note is expected in
    // place of the closes.
    std::vector<std::int64_t> sigs;  // threads acted on, in event order
    bool unlinked_all = false;
  };
  // The signals for gold are 700 seconds apart to stay outside the duplicate window. In `three`
  // the symbols differ, so one second is enough.
  const std::vector<Step> buy_sell = {msg(1, T0, "GOLD SELL NOW"), msg(2, T0 + 700, "GOLD BUY NOW")};
  const std::vector<Step> two_buys = {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 700, "BUY GOLD NOW")};
  const std::vector<Step> three = {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 1, "EURUSD SELL NOW"),
                                   msg(3, T0 + 2, "GBPUSD BUY NOW")};
  const Case cases[] = {
      {"side picks the older thread", buy_sell, "GOLD SELL close it", {1}},
      {"symbol alone picks the newest", buy_sell, "GOLD close it", {2}},
      {"a side no thread has is not a filter", two_buys, "GOLD SELL close it", {2}},
      {"last: newest of two", two_buys, "GOLD close it", {2}},
      {"the word all: both", two_buys, "GOLD close all", {2, 1}},
      {"unlinked all: both", two_buys, "GOLD close it", {2, 1}, true},
      {"no symbol, all: every open thread", three, "close all", {3, 2, 1}},
      {"no symbol, everything", three, "cut everything", {3, 2, 1}},
      {"no symbol, last", three, "close it", {3}},
      {"no symbol, unlinked all", three, "close it", {3, 2, 1}, true},
      {"symbol without open thread", three, "USDJPY close it", {}},
      {"the symbol's one thread", three, "EURUSD close it", {2}},
      {"a close named by its instrument", three, "Close EURUSD now", {2}},
      {"an instrument's line saying close", three, "GBPUSD close", {3}},
  };
  for (const auto& c : cases) {
    // Each case needs its own engine, because a close from one case would change which threads are
    // open in the next.
    ThreadEngine engine = c.unlinked_all ? engine_with_unlinked_all() : ThreadEngine();
    auto steps = c.setup;
    steps.push_back(msg(10, T0 + 800, c.follow));
    std::vector<std::int64_t> sigs;
    auto outs = last(engine, steps);
    for (const auto& o : outs) sigs.push_back(o.sig);
    if (c.sigs.empty()) {
      ASSERT_EQ(outs.size(), 1u) << c.what;
      EXPECT_EQ(outs[0].kind, "INFO") << c.what;
      EXPECT_EQ(outs[0].note, NO_OPEN) << c.what;
    } else {
      EXPECT_EQ(sigs, c.sigs) << c.what;
      for (const auto& o : outs) EXPECT_EQ(o.kind, "CLOSE") << c.what;
      // The events alone do not prove the state, so the threads are looked up as well: each one
      // named must now be closed.
      for (auto sig : c.sigs) EXPECT_EQ(thread_of(engine, sig).status, "closed") << c.what;
    }
  }
}

// Each event as kind and the message id of the trade it names.
std::vector<std::pair<std::string, std::int64_t>> kinds_and_trades(const std::vector<Out>& outs) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const Out& o : outs) out.emplace_back(o.kind, o.sig);
  return out;
}

// In a message that names several instruments, each action goes to the trade of the instrument it
// belongs to, even if the message replies to another one. Events come in a fixed order of kinds
// and not in text order: "EURUSD SL hit" above "GOLD TP2 hit" still gives TPHIT first. Within one
// kind the text order holds.
TEST(NewMessages, AFollowUpNamingSeveralInstrumentsActsOnEachOnesTrade) {
  using Events = std::vector<std::pair<std::string, std::int64_t>>;
  struct Case {
    const char* follow;
    std::int64_t reply;
    Events events;
  };
  // Threads 1, 2 and 3 are gold, EURUSD and GBPUSD, the numbers used in the expected pairs. GBPUSD
  // is the newest, so an action that lost its instrument would show up as a 3.
  const std::vector<Step> three = {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 1, "EURUSD SELL NOW"),
                                   msg(3, T0 + 2, "GBPUSD BUY NOW")};
  const Case cases[] = {
      {"GOLD TP2 hit \u2705\nEURUSD close now", 0, {{"TPHIT", 1}, {"CLOSE", 2}}},
      {"XAUUSD TP1 hit\nEURUSD: move SL to entry", 0, {{"TPHIT", 1}, {"BE", 2}}},
      {"EURUSD SL hit\nGOLD TP2 hit", 0, {{"TPHIT", 1}, {"SLHIT", 2}}},
      {"Close GBPUSD and move SL to BE on gold", 0, {{"BE", 1}, {"CLOSE", 3}}},
      {"EURUSD TP1 hit\nGOLD TP1 hit", 0, {{"TPHIT", 2}, {"TPHIT", 1}}},
      // A reply to one instrument's signal takes none of the other's actions.
      {"GOLD TP2 hit\nEURUSD close now", 2, {{"TPHIT", 1}, {"CLOSE", 2}}},
      {"EURUSD close now\nGOLD TP2 hit", 1, {{"TPHIT", 1}, {"CLOSE", 2}}},
      // One instrument, or a reply without one: as before.
      {"GOLD TP1 hit, move SL to entry", 0, {{"TPHIT", 1}, {"BE", 1}}},
      {"TP1 hit, move SL to entry", 2, {{"TPHIT", 2}, {"BE", 2}}},
      {"EURUSD close now", 1, {{"CLOSE", 1}}},
      // Which instrument cannot be told: no trade.
      {"TP1 hit on EURUSD while GOLD still running", 0, {{"INFO", 0}}},
  };
  for (const Case& c : cases) {
    ThreadEngine engine;
    auto steps = three;
    // With a reply of 0 the words alone choose the trades. The cases with 1 or 2 show when the
    // link counts: a message with one instrument follows it, as "EURUSD close now" does to the
    // gold thread, and one with several does not.
    steps.push_back(msg(10, T0 + 800, c.follow, c.reply));
    EXPECT_EQ(kinds_and_trades(last(engine, steps)), c.events) << c.follow;
  }

  // The close reaches EURUSD's trade alone; an instrument without an open
  // trade is a note beside the events of the others.
  ThreadEngine engine;
  auto steps = three;
  steps.push_back(msg(10, T0 + 800, "GOLD TP1 hit\nEURUSD close now\nUSDJPY close now"));
  const auto outs = last(engine, steps);
  // Three instruments give three results, and the missing USDJPY trade does not stop the other
  // two. The statuses below confirm that the close reached neither gold nor GBPUSD.
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(outs[0], (Out{"TPHIT", 1, "XAUUSD BUY MARKET index 1", "XAUUSD BUY #1: TP1 hit", ""}));
  EXPECT_EQ(outs[1], (Out{"CLOSE", 2, "EURUSD SELL MARKET", "EURUSD SELL #2: close all", ""}));
  EXPECT_EQ(outs[2].kind, "INFO");
  EXPECT_EQ(outs[2].note, "follow-up for USDJPY but no open USDJPY signal in this channel");
  EXPECT_EQ(thread_of(engine, 1).status, "open");
  EXPECT_EQ(thread_of(engine, 2).status, "closed");
  EXPECT_EQ(thread_of(engine, 3).status, "open");
}

TEST(Edits, AFollowUpEditedToNameAnotherInstrument) {
  ThreadEngine engine;
  run(engine, {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 1, "EURUSD SELL NOW"), msg(10, T0 + 10, "GOLD TP1 hit")});
  const Step added = edit(10, T0 + 10, T0 + 20, "GOLD TP1 hit\nEURUSD close now");
  // The target hit was applied when the message was new, so the edit yields just the added close.
  // `last` gets a single step here, which means it acts directly on the state built above.
  EXPECT_EQ(kinds_and_trades(last(engine, {added})), (std::vector<std::pair<std::string, std::int64_t>>{{"CLOSE", 2}}));
  // What was applied is remembered through the state file.
  ThreadEngine loaded;
  // Loading into a second engine shows that the memory of applied actions is part of the saved
  // state. Without it the next edit would close the trade a second time.
  loaded.load_json(engine.to_json());
  const auto again = last(loaded, {edit(10, T0 + 10, T0 + 30, "GOLD TP1 hit!\nEURUSD close now")});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].note, "edit repeats an action already applied");
  // A signal edited into such a follow-up acts only with its own instrument's actions.
  EXPECT_EQ(kinds_and_trades(last(loaded, {edit(1, T0, T0 + 40, "GOLD TP2 hit\nEURUSD SL hit")})),
            (std::vector<std::pair<std::string, std::int64_t>>{{"TPHIT", 1}}));
}

// Neither the word "all" nor the template setting spreads a level update. Both would widen a
// close, but one message's prices go to the newest thread alone, and the older one keeps its stop
// loss of 0.
TEST(NewMessages, UpdateReachesOneThreadOnly) {
  auto engine = engine_with_unlinked_all();
  auto outs = last(engine, {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 700, "BUY GOLD NOW"),
                            msg(3, T0 + 800, "SL 2340 for all")});
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].kind, "MODIFY");
  EXPECT_EQ(outs[0].sig, 2);
  EXPECT_EQ(thread_of(engine, 1).sl, 0.0);
}

TEST(NewMessages, ReplyLinkWinsOverEverything) {
  // A reply reaches its signal's thread although it is closed, although its
  // symbol differs and although a newer thread is open.
  ThreadEngine engine;
  // Message 4 comes 900000 seconds after the signal, far past the window of 259200, names GBPUSD
  // and finds the thread closed, yet the hit is still reported for gold. The link is followed
  // before symbol, status or age are looked at.
  EXPECT_EQ(last(engine, {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 5, "close it", 1),
                          msg(3, T0 + 700, "EURUSD SELL NOW"), msg(4, T0 + 900000, "GBPUSD TP1 hit", 1)}),
            (std::vector<Out>{{"TPHIT", 1, "XAUUSD BUY MARKET index 1", "XAUUSD BUY #1: TP1 hit", ""}}));
  // A reply to a follow-up reaches the thread that follow-up acted on.
  EXPECT_EQ(last(engine, {msg(5, T0 + 900001, "move SL to entry", 2)}),
            (std::vector<Out>{{"BE", 1, "XAUUSD BUY MARKET", "XAUUSD BUY #1: SL to break-even", ""}}));
  // A reply to an unknown message falls back to the open threads.
  EXPECT_EQ(last(engine, {msg(6, T0 + 701, "close it", 999)})[0].sig, 3);
}

TEST(NewMessages, AReplyActsOnlyOnTheTradeItNames) {
  // Gold's thread is pruned by 501 newer signals; replies to it, and an edit
  // of one, must not reach the newest open trade instead.
  ThreadEngine engine;
  std::vector<Step> steps = {msg(1, T0, "GOLD BUY NOW")};
  // The entries run from 1.1002 to 1.1502. Having no SL or TP, these signals are compared by hash
  // alone, and the differing price makes each one a new thread although they are one second apart.
  // That makes 502 threads against a limit of 500, so gold's, the oldest, is dropped.
  for (int i = 2; i <= 502; ++i) steps.push_back(msg(i, T0 + i, "EURUSD BUY @ 1." + std::to_string(1000 + i)));
  run(engine, steps);
  // The rest of the test means something only if gold's thread is really gone while the record of
  // its message is still kept.
  ASSERT_FALSE(engine.channels().at(C).threads.contains(thread_key(C, 1)));
  const std::string gone = "replies to a trade no longer kept";
  // Both an action and a level update are tried, since they look for their thread in different
  // ways and have different notes when nothing is open. A link to a pruned trade must give this
  // third note for either.
  for (const auto& [text, summary] : {std::pair{"close it", "close all"}, {"SL 2340", "update SL 2340"}}) {
    const auto outs = last(engine, {msg(600, T0 + 700, text, 1)});
    ASSERT_EQ(outs.size(), 1u) << text;
    EXPECT_EQ(outs[0], (Out{"INFO", 0, "", summary, gone})) << text;
  }
  // A reply to a follow-up that acted on the pruned trade.
  ThreadEngine follow;
  // Goes in right after the gold signal, while its thread still exists, so that the record of
  // message 700 points to that thread. The signals that follow then push the thread out and leave
  // the pointer behind.
  steps.insert(steps.begin() + 1, msg(700, T0 + 1, "TP1 hit", 1));
  run(follow, steps);
  EXPECT_EQ(last(follow, {msg(800, T0 + 800, "move SL to entry", 700)})[0].note, gone);
  // Editing message 800 to add actions must end the same way; it must not take the newest open
  // trade as a substitute.
  EXPECT_EQ(last(follow, {edit(800, T0 + 800, T0 + 900, "TP2 hit, move SL to entry", 700)})[0].note, gone);

  // With only three message records kept, the signal's record goes before
  // its thread: a reply to it still reaches that thread, not the newer one.
  ThreadEngine short_memory({}, 72.0, 600, 3);
  EXPECT_EQ(last(short_memory, {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 1, "good morning"),
                                msg(3, T0 + 2, "nice day"), msg(4, T0 + 3, "EURUSD SELL NOW"),
                                msg(5, T0 + 4, "close it", 1)}),
            (std::vector<Out>{{"CLOSE", 1, "XAUUSD BUY MARKET", "XAUUSD BUY #1: close all", ""}}));
}

TEST(Pruning, ASignalWhoseRecordWentBeforeItsTradeIsStillThatTradesSignal) {
  // Three records kept: commentary pushes the signal's record out while its
  // thread stays. Its edits and its deletion act on that trade; none opens
  // it a second time.
  const auto engine = [] { return ThreadEngine({}, 72.0, 600, 3); };
  // Five messages with room for three leave the records 3, 4 and 5. The report of the first hit,
  // message 2, is gone too, so the engine can know of that hit only from the thread.
  const std::vector<Step> start = {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360 TP 2370"),
                                   msg(2, T0 + 10, "TP1 hit"), msg(3, T0 + 20, "good morning"),
                                   msg(4, T0 + 30, "nice day"), msg(5, T0 + 40, "coffee time")};
  const std::string levels = "XAUUSD BUY AUTO @2350 sl 2335 tp 2360/2370";
  const struct {
    Step step;
    std::vector<Out> events;
  } cases[] = {
      {edit(1, T0, T0 + 700, "GOLD BUY @ 2350 SL 2335 TP 2360 TP 2370"),
       {{"MODIFY", 1, levels, "edited: BUY XAUUSD @ 2350 SL 2335 TP 2360/2370", ""}}},
      // The hit already reported is not reported again; the new one is.
      {edit(1, T0, T0 + 700, "GOLD BUY @ 2350 SL 2335\nTP1 2360 \u2705\nTP2 2370 \u2705"),
       {{"MODIFY", 1, levels, "edited: BUY XAUUSD @ 2350 SL 2335 TP 2360/2370", ""},
        {"TPHIT", 1, levels + " index 2", "XAUUSD BUY #1: TP2 hit", ""}}},
      {del({1}, T0 + 800),
       {{"DELETE", 1, "XAUUSD BUY AUTO @2350 sl 2340 tp 2360/2370", "XAUUSD BUY #1: signal message deleted", ""}}},
  };
  for (const auto& c : cases) {
    ThreadEngine e = engine();
    run(e, start);
    // Confirms the starting point: were the record still there, the cases would take the ordinary
    // path for edits and deletions and prove nothing.
    ASSERT_FALSE(e.channels().at(C).msgs.contains(1));
    EXPECT_EQ(last(e, {c.step}), c.events) << c.step.text;
  }
}

// Follows one thread through several follow-ups. A move to break-even, a stop move and a partial
// close are reported but leave the thread open and its stored levels alone, whereas a target hit
// is recorded in `hits`.
TEST(NewMessages, ActionsOnOneThread) {
  ThreadEngine engine;
  EXPECT_EQ(run(engine, {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360 TP 2370"),
                         msg(2, T0 + 10, "TP1 hit, move SL to entry"),
                         msg(3, T0 + 20, "move SL to 2355"), msg(4, T0 + 30, "close half")}),
            (std::vector<Out>{
                {"OPEN", 1, "XAUUSD BUY AUTO @2350 sl 2340 tp 2360/2370",
                 "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370", ""},
                {"TPHIT", 1, "XAUUSD BUY AUTO @2350 sl 2340 tp 2360/2370 index 1", "XAUUSD BUY #1: TP1 hit", ""},
                {"BE", 1, "XAUUSD BUY AUTO @2350 sl 2340 tp 2360/2370", "XAUUSD BUY #1: SL to break-even", ""},
                // The thread keeps its stop loss; the move travels in `value`.
                {"SLMOVE", 1, "XAUUSD BUY AUTO @2350 sl 2340 tp 2360/2370 value 2355",
                 "XAUUSD BUY #1: SL to 2355", ""},
                {"PARTIAL", 1, "XAUUSD BUY AUTO @2350 sl 2340 tp 2360/2370 value 50",
                 "XAUUSD BUY #1: close 50%", ""},
            }));
  const Thread& t = thread_of(engine, 1);
  EXPECT_EQ(t.status, "open");
  EXPECT_EQ(t.hits, std::vector<int>{1});
  // The stop is still 2340 although "move SL to 2355" was reported. An update written as "SL 2355"
  // would have changed it.
  EXPECT_EQ(t.sl, 2340);
  EXPECT_EQ(t.last_ts, T0 + 30);
  // The message record keeps the signatures of its actions in the order they were read. A later
  // edit of that message is compared with this list.
  EXPECT_EQ(engine.channels().at(C).msgs.at(2).acts, (std::vector<std::string>{"tphit:1:0", "be:0:0"}));
}

// With two actions and two threads the action is the outer loop: both target hits come first, then
// both break-even moves, and within each group the newer thread leads.
TEST(NewMessages, EventsComeGroupedByAction) {
  EXPECT_EQ(last({msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 700, "BUY GOLD NOW"),
                  msg(3, T0 + 800, "TP1 hit, move SL to entry on all")}),
            (std::vector<Out>{
                {"TPHIT", 2, "XAUUSD BUY MARKET index 1", "XAUUSD BUY #2: TP1 hit", ""},
                {"TPHIT", 1, "XAUUSD BUY MARKET index 1", "XAUUSD BUY #1: TP1 hit", ""},
                {"BE", 2, "XAUUSD BUY MARKET", "XAUUSD BUY #2: SL to break-even", ""},
                {"BE", 1, "XAUUSD BUY MARKET", "XAUUSD BUY #1: SL to break-even", ""},
            }));
}

// A hit closes the thread when its index reaches the number of known targets. With two targets,
// TP1 leaves it open, while TP2, TP3 and "all TPs hit", kept as 99, close it. "TP hit" without a
// number closes nothing and is not kept in `hits`. A stop loss hit or a cancellation closes the
// thread in any case.
TEST(NewMessages, WhichTargetHitClosesAThread) {
  struct Case {
    const char* signal;
    const char* report;
    const char* status;
    std::vector<int> hits;
  };
  const Case cases[] = {
      {"GOLD BUY @ 2350 SL 2340 TP1 2360 TP2 2370", "TP2 hit", "closed", {2}},
      {"GOLD BUY @ 2350 SL 2340 TP1 2360 TP2 2370", "TP1 hit", "open", {1}},
      {"GOLD BUY @ 2350 SL 2340 TP1 2360 TP2 2370", "TP3 hit", "closed", {3}},
      {"GOLD BUY @ 2350 SL 2340 TP1 2360 TP2 2370", "all TPs hit", "closed", {99}},
      {"GOLD BUY @ 2350 SL 2340 TP1 2360 TP2 2370", "TP hit", "open", {}},
      {"GOLD BUY NOW", "TP1 hit", "open", {1}},  // no targets known: only 99 closes
      {"GOLD BUY NOW", "SL hit", "closed", {}},
      {"GOLD BUY NOW", "cancelled", "closed", {}},
      {"GOLD BUY NOW", "close 30%", "open", {}},
  };
  for (const auto& c : cases) {
    ThreadEngine engine;
    auto outs = run(engine, {msg(1, T0, c.signal), msg(2, T0 + 10, c.report)});
    ASSERT_EQ(outs.size(), 2u) << c.report;
    EXPECT_EQ(outs[1].sig, 1) << c.report;
    EXPECT_EQ(thread_of(engine, 1).status, c.status) << c.signal << " / " << c.report;
    EXPECT_EQ(thread_of(engine, 1).hits, c.hits) << c.report;
  }
}

// A repeated report is not added again: hits 2, 1 and 2 leave {2, 1}. The list is not sorted, so
// its order must not be read as the order of the targets.
TEST(NewMessages, HitsAreKeptInFirstReportedOrder) {
  ThreadEngine engine;
  run(engine, {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 1, "TP2 hit"), msg(3, T0 + 2, "TP1 hit"),
               msg(4, T0 + 3, "TP2 done")});
  EXPECT_EQ(thread_of(engine, 1).hits, (std::vector<int>{2, 1}));
}

TEST(NewMessages, FollowUpWordsInsideASignalAreNeverApplied) {
  ThreadEngine engine;
  // The message is taken as a signal, and the instruction it also holds is named in the note
  // without producing a BE event.
  EXPECT_EQ(run(engine, {msg(1, T0, "GOLD SELL 2350 SL 2360 TP 2340 move SL to entry")}),
            (std::vector<Out>{{"OPEN", 1, "XAUUSD SELL AUTO @2350 sl 2360 tp 2340",
                               "SELL XAUUSD @ 2350 SL 2360 TP 2340",
                               "follow-up words inside a signal ignored: SL to break-even"}}));
  // The ignored action is remembered all the same. If the message is later cut down to "move SL to
  // entry", the engine sees an action it already knows and reports a repeat.
  EXPECT_EQ(engine.channels().at(C).msgs.at(1).acts, std::vector<std::string>{"be:0:0"});
  // Not even an edit that keeps the words applies them.
  EXPECT_EQ(last(engine, {edit(1, T0, T0 + 60, "GOLD SELL 2350 SL 2360 TP 2340 move SL to entry!")}),
            (std::vector<Out>{{"INFO", 0, "", "SELL XAUUSD @ 2350 SL 2360 TP 2340",
                               "edit without trading changes"}}));
}

// Four ways to end in a single note: nothing readable, levels with no thread at all, levels one
// second past the open window, and an action for an instrument that has no open thread. The
// summary still tells what was understood.
TEST(NewMessages, NothingToActOn) {
  struct Case {
    std::vector<Step> steps;
    Out out;
  };
  const Case cases[] = {
      {{msg(1, T0, "Good morning traders!")},
       {"INFO", 0, "", "ignored: no symbol, side or levels", "no symbol, side or levels"}},
      {{msg(1, T0, "SL 2340 TP 2360")}, {"INFO", 0, "", "update SL 2340 TP 2360", NO_UPDATE_TARGET}},
      {{msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 259201, "SL 2340")},
       {"INFO", 0, "", "update SL 2340", NO_UPDATE_TARGET}},
      {{msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 5, "EURUSD close it")},
       {"INFO", 0, "", "EURUSD: close all", NO_OPEN}},
  };
  for (const auto& c : cases) EXPECT_EQ(last(c.steps), std::vector<Out>{c.out}) << c.out.summary;
}

TEST(NewMessages, InfoEventsKeepTheReplyId) {
  ThreadEngine engine;
  auto events =
      engine.on_message({.ch = C, .chn = "Signals", .mid = 2, .ts = T0, .reply = 1, .text = "close it"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "INFO");
  EXPECT_EQ(events[0].reply, 1);
  EXPECT_EQ(events[0].ets, 0);
  EXPECT_EQ(events[0].chn, "Signals");
  // The actions of a follow-up without target are set aside for later edits.
  EXPECT_EQ(engine.channels().at(C).msgs.at(2).acts, std::vector<std::string>{"close:0:0"});
}

TEST(NewMessages, EditTimeOfANewMessageIsNotRead) {
  // A message fetched after it was edited arrives as new with its edit time
  // set; it acts at its post time and its events carry no edit time.
  ThreadEngine engine;
  (void)engine.on_message({.ch = C, .chn = "Signals", .mid = 1, .ts = T0, .text = "GOLD BUY NOW"});
  // The edit time is 400000 seconds after the signal, beyond the window of 259200. Had it been
  // used, the thread would count as expired and the close would end as a note.
  auto events = engine.on_message(
      {.ch = C, .chn = "Signals", .mid = 2, .ts = T0 + 60, .ets = T0 + 400000, .text = "close it"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "CLOSE");
  EXPECT_EQ(events[0].ts, T0 + 60);
  EXPECT_EQ(events[0].ets, 0);
  EXPECT_EQ(thread_of(engine, 1).last_ts, T0 + 60);
}

// The same message id space and the same time, but another channel: the open gold thread in
// channel C is not visible from there.
TEST(NewMessages, ChannelsAreSeparate) {
  auto outs = run({msg(1, T0, "GOLD BUY NOW"), on(-1002, msg(2, T0 + 5, "close it"))});
  EXPECT_EQ(outs[1], (Out{"INFO", 0, "", "close all", NO_OPEN}));
}

// ---------------------------------------------------------------- pruning

TEST(Pruning, KeepsTheHighest4000MessageIds) {
  ThreadEngine engine;
  // Ids 2 to 4001 are 4000 messages, exactly the limit, so nothing has been dropped before the
  // next one arrives.
  for (std::int64_t mid = 2; mid <= 4001; ++mid) {
    engine.on_message({.ch = C, .chn = "x", .mid = mid, .ts = T0 + mid, .text = "hello"});
  }
  EXPECT_EQ(engine.channels().at(C).msgs.size(), 4000u);
  // The newest message, a signal, has the lowest id: it is the one that goes.
  auto events =
      engine.on_message({.ch = C, .chn = "x", .mid = 1, .ts = T0 + 5000, .text = "GOLD BUY NOW"});
  EXPECT_EQ(events[0].kind, "OPEN");
  EXPECT_EQ(engine.channels().at(C).msgs.size(), 4000u);
  EXPECT_FALSE(engine.has_message(C, 1));
  EXPECT_TRUE(engine.has_message(C, 2));
  EXPECT_TRUE(engine.has_message(C, 4001));
  // Its thread stays; only replies can no longer find it through the message.
  EXPECT_EQ(engine.channels().at(C).threads.size(), 1u);
}

// Signals far enough apart not to be duplicates of each other.
std::vector<Step> signals(std::int64_t first_mid, int count, std::int64_t t) {
  std::vector<Step> steps;
  // 601 seconds is one more than the duplicate window, so the identical texts each open a thread
  // of their own.
  for (int i = 0; i < count; ++i) steps.push_back(msg(first_mid + i, t + 601 * i, "GOLD BUY NOW"));
  return steps;
}

// Signal 501 pushes out the first thread. `order` lists the keys from oldest to newest and must
// lose the same key as the thread map, which leaves 2 to 501 in sequence.
TEST(Pruning, Keeps500Threads) {
  ThreadEngine engine;
  run(engine, signals(1, 501, T0));
  const ChannelState& st = engine.channels().at(C);
  EXPECT_EQ(st.threads.size(), 500u);
  EXPECT_FALSE(st.threads.contains(thread_key(C, 1)));
  ASSERT_EQ(st.order.size(), 500u);
  for (std::size_t i = 0; i < 500; ++i) EXPECT_EQ(st.order[i], thread_key(C, 2 + std::int64_t(i)));
}

TEST(Pruning, KeepsAThreadWhoseKeyWasMadeAgain) {
  // Channel 0 is the manual test channel, whose message ids repeat.
  ThreadEngine engine;
  auto steps = signals(1, 500, T0);
  // One step of 601 seconds after the last signal, which lies at 601 * 499, so the repeated id
  // arrives as a fresh signal and not as a duplicate.
  const std::int64_t again = T0 + 601 * 500;
  steps.push_back(msg(1, again, "GOLD BUY NOW"));
  for (auto& s : steps) s.ch = 0;
  run(engine, steps);
  // The order now holds 501 keys, the first and the last naming the same
  // thread: the oldest key goes, every thread stays.
  const ChannelState& st = engine.channels().at(0);
  ASSERT_EQ(st.order.size(), 500u);
  EXPECT_EQ(st.order.front(), thread_key(0, 2));
  // The front key was an older mention of a thread that had been made again. Dropping the key must
  // not drop the thread, because the last key still names it. Deleting by key alone would leave an
  // order entry without a thread.
  EXPECT_EQ(st.order.back(), thread_key(0, 1));
  EXPECT_TRUE(st.threads.contains(thread_key(0, 1)));
  EXPECT_EQ(st.threads.size(), 500u);
  // A reply to that signal still reaches its thread.
  auto events = engine.on_message(
      {.ch = 0, .chn = "Manual test", .mid = 600, .ts = again + 10, .reply = 1, .text = "close it"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "CLOSE");
  EXPECT_EQ(events[0].sig, thread_key(0, 1));
}

// Both entries in `order` name the same key. A walk over the order has to skip the second mention,
// otherwise "close all" would report the one thread twice and give four events instead of three.
TEST(Pruning, AThreadMadeTwiceIsActedOnOnce) {
  ThreadEngine engine;
  auto outs = run(engine, {on(0, msg(1, T0, "GOLD BUY NOW")), on(0, msg(1, T0 + 700, "GOLD BUY NOW")),
                           on(0, msg(2, T0 + 800, "close all"))});
  EXPECT_EQ(engine.channels().at(0).order.size(), 2u);
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(outs[2].kind, "CLOSE");
}

// ---------------------------------------------------------------- edits

TEST(Edits, UnknownMessageIsReadAsNewAtTheEditTime) {
  ThreadEngine engine;
  // This message was never seen as new, as can happen when the program was not running. It still
  // opens a trade.
  auto events = engine.on_edit({.ch = C, .chn = "Signals", .mid = 5, .ts = T0, .ets = T0 + 100,
                                .reply = 4, .text = "GOLD BUY NOW"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "OPEN");
  EXPECT_EQ(events[0].ts, T0);
  EXPECT_EQ(events[0].ets, T0 + 100);
  EXPECT_EQ(events[0].reply, 4);
  // The thread starts at the edit, because that is when the signal became known in this form,
  // while the message record keeps the post time. The event carries both.
  EXPECT_EQ(thread_of(engine, 5).ts, T0 + 100);
  EXPECT_EQ(engine.channels().at(C).msgs.at(5).ts, T0);
}

// An edit that changes symbol or side gives REOPEN and takes over the new signal entirely; changed
// levels give MODIFY; newly added hit marks give TPHIT; anything else leaves a note. In a MODIFY
// row the fields show the thread and the summary shows the edited message, so they can differ:
// after an update to SL 2345, an edit of the target to 2362 reads "sl 2345" in one and "SL 2340"
// in the other.
TEST(Edits, SignalEdits) {
  struct Case {
    const char* what;
    std::vector<Step> steps;  // the events of the last step are checked
    std::vector<Out> outs;
  };
  // Fields of the first case, where an edit brings levels to a signal that had none.
  const std::string modified = "XAUUSD BUY MARKET sl 2340 tp 2360";
  // Levels are compared with what the signal itself said before, not with the thread. With signal
  // 2340 and a later update to 2345, saving 2340 again changes nothing, while 2338 is a real
  // correction and replaces 2345. Hits are checked against those the thread already has, whichever
  // message reported them.
  const Case cases[] = {
      {"levels added",
       {msg(1, T0, "GOLD BUY NOW"), edit(1, T0, T0 + 60, "GOLD BUY NOW SL 2340 TP 2360")},
       {{"MODIFY", 1, modified, "edited: BUY XAUUSD @ market SL 2340 TP 2360", ""}}},
      {"side changed",
       {msg(1, T0, "GOLD BUY NOW"), edit(1, T0, T0 + 60, "GOLD SELL NOW")},
       {{"REOPEN", 1, "XAUUSD SELL MARKET", "edited: SELL XAUUSD @ market SL none TP none",
         "symbol or side changed by an edit"}}},
      {"symbol changed",
       {msg(1, T0, "GOLD BUY NOW SL 2340"), edit(1, T0, T0 + 60, "EURUSD BUY NOW")},
       {{"REOPEN", 1, "EURUSD BUY MARKET", "edited: BUY EURUSD @ market SL none TP none",
         "symbol or side changed by an edit"}}},
      {"wording only",
       {msg(1, T0, "GOLD BUY NOW"), edit(1, T0, T0 + 60, "Gold buy now!")},
       {{"INFO", 0, "", MARKET_NONE, "edit without trading changes"}}},
      {"hit mark added",
       {msg(1, T0, "GOLD BUY @ 2350\nSL 2340\nTP1 2360\nTP2 2370"),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350\nSL 2340\nTP1 2360 \u2705\nTP2 2370")},
       {{"TPHIT", 1, "XAUUSD BUY AUTO @2350 sl 2340 tp 2360/2370 index 1", "XAUUSD BUY #1: TP1 hit", ""}}},
      {"hit mark saved again",
       {msg(1, T0, "GOLD BUY @ 2350\nSL 2340\nTP1 2360\nTP2 2370"),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350\nSL 2340\nTP1 2360 \u2705\nTP2 2370"),
        edit(1, T0, T0 + 90, "GOLD BUY @ 2350\nSL 2340\nTP1 2360 \u2705\nTP2 2370")},
       {{"INFO", 0, "", "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370", "edit without trading changes"}}},
      {"hit mark added after a reply reported that hit",
       {msg(1, T0, "GOLD BUY @ 2350\nSL 2340\nTP1 2360\nTP2 2370"), msg(2, T0 + 30, "TP1 hit", 1),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350\nSL 2340\nTP1 2360 \u2705\nTP2 2370")},
       {{"INFO", 0, "", "BUY XAUUSD @ 2350 SL 2340 TP 2360/2370", "edit without trading changes"}}},
      {"hit marks after a reply reported the first: only the second",
       {msg(1, T0, "GOLD BUY @ 2350\nSL 2340\nTP1 2360\nTP2 2370\nTP3 2380"), msg(2, T0 + 30, "TP1 hit", 1),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350\nSL 2340\nTP1 2360 \u2705\nTP2 2370 \u2705\nTP3 2380")},
       {{"TPHIT", 1, "XAUUSD BUY AUTO @2350 sl 2340 tp 2360/2370/2380 index 2", "XAUUSD BUY #1: TP2 hit", ""}}},
      {"a level move inside a signal is not taken",
       {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360"),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350 SL 2340 TP 2360 move SL to 2345")},
       {{"INFO", 0, "", "BUY XAUUSD @ 2350 SL 2340 TP 2360", "edit without trading changes"}}},
      {"lot 0 in an edit keeps the lot",
       {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360 lot 0.5"),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350 SL 2335 TP 2360")},
       {{"MODIFY", 1, "XAUUSD BUY AUTO @2350 sl 2335 tp 2360 lot 0.5",
         "edited: BUY XAUUSD @ 2350 SL 2335 TP 2360", ""}}},
      {"a reopening edit takes lot 0",
       {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360 lot 0.5"),
        edit(1, T0, T0 + 60, "GOLD SELL @ 2350 SL 2360 TP 2340")},
       {{"REOPEN", 1, "XAUUSD SELL AUTO @2350 sl 2360 tp 2340",
         "edited: SELL XAUUSD @ 2350 SL 2360 TP 2340", "symbol or side changed by an edit"}}},
      {"market reading keeps a pending order and its price, every time",
       {msg(1, T0, "GOLD BUY LIMIT @ 2340 SL 2330 TP 2360"),
        edit(1, T0, T0 + 60, "GOLD BUY NOW SL 2330 TP 2370"),
        edit(1, T0, T0 + 90, "GOLD BUY NOW SL 2330 TP 2370")},
       {{"MODIFY", 1, "XAUUSD BUY LIMIT @2340 sl 2330 tp 2370", "edited: BUY XAUUSD @ market SL 2330 TP 2370", ""}}},
      {"a stop order keeps its price",
       {msg(1, T0, "GOLD SELL STOP @ 2320 SL 2330 TP 2300"), edit(1, T0, T0 + 60, "GOLD SELL NOW SL 2331 TP 2300")},
       {{"MODIFY", 1, "XAUUSD SELL STOP @2320 sl 2331 tp 2300", "edited: SELL XAUUSD @ market SL 2331 TP 2300", ""}}},
      {"a pending order moved to a new price",
       {msg(1, T0, "GOLD BUY LIMIT @ 2340 SL 2330 TP 2360"), edit(1, T0, T0 + 60, "GOLD BUY LIMIT @ 2342 SL 2330 TP 2360")},
       {{"MODIFY", 1, "XAUUSD BUY LIMIT @2342 sl 2330 tp 2360", "edited: BUY XAUUSD LIMIT @ 2342 SL 2330 TP 2360", ""}}},
      // A later update's levels stand until an edit changes those levels in the signal itself.
      {"hit mark added after an update moved the stop",
       {msg(1, T0, "GOLD BUY @ 2350\nSL 2340\nTP1 2360\nTP2 2370"), msg(2, T0 + 30, "SL 2345", 1),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350\nSL 2340\nTP1 2360 \u2705\nTP2 2370")},
       {{"TPHIT", 1, "XAUUSD BUY AUTO @2350 sl 2345 tp 2360/2370 index 1", "XAUUSD BUY #1: TP1 hit", ""}}},
      {"wording corrected after an unlinked update moved stop and targets",
       {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360"), msg(2, T0 + 30, "gold SL 2345 TP 2365"),
        edit(1, T0, T0 + 60, "Gold buy @ 2350 SL 2340 TP 2360!")},
       {{"INFO", 0, "", "BUY XAUUSD @ 2350 SL 2340 TP 2360", "edit without trading changes"}}},
      {"targets corrected after an update moved the stop: the stop stays",
       {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360"), msg(2, T0 + 30, "SL 2345", 1),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350 SL 2340 TP 2362")},
       {{"MODIFY", 1, "XAUUSD BUY AUTO @2350 sl 2345 tp 2362", "edited: BUY XAUUSD @ 2350 SL 2340 TP 2362", ""}}},
      {"stop corrected after an update moved it: the edit's stop",
       {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360"), msg(2, T0 + 30, "SL 2345", 1),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350 SL 2338 TP 2360")},
       {{"MODIFY", 1, "XAUUSD BUY AUTO @2350 sl 2338 tp 2360", "edited: BUY XAUUSD @ 2350 SL 2338 TP 2360", ""}}},
      {"the same stop saved again after the edit took it",
       {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360"), msg(2, T0 + 30, "SL 2345", 1),
        edit(1, T0, T0 + 60, "GOLD BUY @ 2350 SL 2338 TP 2360"), edit(1, T0, T0 + 90, "GOLD BUY @ 2350 SL 2338 TP 2360")},
       {{"INFO", 0, "", "BUY XAUUSD @ 2350 SL 2338 TP 2360", "edit without trading changes"}}},
      {"levels an update gave to a signal without them, then edited into the signal",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 30, "SL 2340 TP 2360"),
        edit(1, T0, T0 + 60, "GOLD BUY NOW SL 2338 TP 2360")},
       {{"MODIFY", 1, "XAUUSD BUY MARKET sl 2338 tp 2360", "edited: BUY XAUUSD @ market SL 2338 TP 2360", ""}}},
      {"into a follow-up",
       {msg(1, T0, "GOLD BUY NOW"), edit(1, T0, T0 + 60, "TP1 hit")},
       {{"TPHIT", 1, "XAUUSD BUY MARKET index 1", "XAUUSD BUY #1: TP1 hit", ""}}},
      {"into the follow-up it already held",
       {msg(1, T0, "GOLD SELL 2350 SL 2360 TP 2340 move SL to entry"), edit(1, T0, T0 + 60, "move SL to entry")},
       {{"INFO", 0, "", "SL to break-even", "edit repeats an action already applied"}}},
      {"into commentary",
       {msg(1, T0, "GOLD BUY NOW"), edit(1, T0, T0 + 60, "thanks for trading with us")},
       {{"INFO", 0, "", "ignored: no symbol, side or levels",
         "signal edited into something unreadable; trade kept"}}},
      {"into an update",
       {msg(1, T0, "GOLD BUY NOW"), edit(1, T0, T0 + 60, "SL 2340")},
       {{"INFO", 0, "", "update SL 2340", "signal edited into something unreadable; trade kept"}}},
  };
  // `last` builds a new engine for each case, so message 1 can stand for a different signal every
  // time.
  for (const auto& c : cases) EXPECT_EQ(last(c.steps), c.outs) << c.what;
}

TEST(Edits, SignalEditChangesTheThread) {
  ThreadEngine engine;
  // The signal is closed by a reply and then edited from buy to sell, so the edit meets a closed
  // thread.
  run(engine, {msg(1, T0, "GOLD BUY @ 2350 SL 2340 TP 2360 lot 0.5", 7), msg(2, T0 + 5, "close it", 1),
               edit(1, T0, T0 + 60, "GOLD SELL @ 2350 SL 2360 TP 2340")});
  // A copy, since the steps below change the thread inside the engine.
  Thread t = thread_of(engine, 1);
  EXPECT_EQ(t.status, "open");  // reopened although it was closed
  // The new text gives no lot. A reopening edit replaces the old 0.5 with 0, whereas an edit of
  // levels would have kept it.
  EXPECT_EQ(t.lot, 0.0);
  EXPECT_EQ(t.ts, T0);
  EXPECT_EQ(t.last_ts, T0 + 60);
  const HashText hash = t.hash;

  // A levels edit of a closed thread leaves it closed.
  run(engine, {msg(3, T0 + 70, "close it", 1), edit(1, T0, T0 + 80, "GOLD SELL @ 2350 SL 2365 TP 2340")});
  t = thread_of(engine, 1);
  EXPECT_EQ(t.status, "closed");
  EXPECT_EQ(t.sl, 2365);
  // The hash is still the one from the reopening edit although the text has changed since: an edit
  // of levels leaves it alone.
  EXPECT_EQ(t.hash, hash);

  // Events of edits carry the post time, the edit time and, but for notes, the reply id.
  auto events = engine.on_edit({.ch = C, .chn = "Signals", .mid = 1, .ts = T0, .ets = T0 + 90,
                                .reply = 7, .text = "GOLD SELL @ 2350 SL 2365 TP 2340"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].note, "edit without trading changes");
  EXPECT_EQ(events[0].reply, 7);
  EXPECT_EQ(events[0].ts, T0);
  EXPECT_EQ(events[0].ets, T0 + 90);
  // The text is no longer a signal, so the trade is kept and a note is given. On this path the
  // reply id is 0, but the edit time is still filled in.
  events = engine.on_edit({.ch = C, .chn = "Signals", .mid = 1, .ts = T0, .ets = T0 + 95, .reply = 7,
                           .text = "nothing to see"});
  EXPECT_EQ(events[0].reply, 0);
  EXPECT_EQ(events[0].ets, T0 + 95);
}

// An edited follow-up yields only the actions whose signatures are not yet in its record. They go
// to the thread it acted on before, even if that is closed or long past its window. If it had
// found none, a thread is looked for at the time of the edit.
TEST(Edits, FollowUpEdits) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Out> outs;
  };
  const std::vector<Step> signal = {msg(1, T0, "GOLD BUY NOW")};
  // Puts the common signal before the steps of a case. It copies the list, so the cases do not add
  // to one another.
  auto with = [&](std::vector<Step> more) {
    auto steps = signal;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  // The cases that found no thread at first show that the two memories are separate: "TP1 hit" was
  // never applied to a trade, yet saving it again counts as a repeat, while an added instruction
  // goes to the signal that has since arrived.
  const Case cases[] = {
      {"an added instruction is the only event",
       with({msg(2, T0 + 10, "TP1 hit"), edit(2, T0 + 10, T0 + 20, "TP1 hit, move SL to entry")}),
       {{"BE", 1, "XAUUSD BUY MARKET", "XAUUSD BUY #1: SL to break-even", ""}}},
      {"no change",
       with({msg(2, T0 + 10, "TP1 hit"), edit(2, T0 + 10, T0 + 20, "TP1 hit!")}),
       {{"INFO", 0, "", "TP1 hit", "edit repeats an action already applied"}}},
      {"into commentary",
       with({msg(2, T0 + 10, "TP1 hit"), edit(2, T0 + 10, T0 + 20, "what a day")}),
       {{"INFO", 0, "", "ignored: no symbol, side or levels", "edited follow-up no longer has an action"}}},
      {"its stored thread although closed and past its window",
       with({msg(2, T0 + 10, "close it"), edit(2, T0 + 10, T0 + 900000, "close it, TP1 hit")}),
       {{"TPHIT", 1, "XAUUSD BUY MARKET index 1", "XAUUSD BUY #1: TP1 hit", ""}}},
      {"found no thread when posted, edited after a signal came",
       {msg(1, T0, "TP1 hit"), msg(2, T0 + 10, "GOLD BUY NOW"), edit(1, T0, T0 + 20, "TP1 hit")},
       {{"INFO", 0, "", "TP1 hit", "edit repeats an action already applied"}}},
      {"found no thread when posted, gains an instruction",
       {msg(1, T0, "TP1 hit"), msg(2, T0 + 10, "GOLD BUY NOW"),
        edit(1, T0, T0 + 20, "TP1 hit, move SL to entry")},
       {{"BE", 2, "XAUUSD BUY MARKET", "XAUUSD BUY #2: SL to break-even", ""}}},
      {"a note turned follow-up without open signal",
       {msg(1, T0, "hello"), edit(1, T0, T0 + 20, "close it")},
       {{"INFO", 0, "", "close all", NO_OPEN}}},
      {"a note turned follow-up",
       with({msg(2, T0 + 10, "hello"), edit(2, T0 + 10, T0 + 20, "close it")}),
       {{"CLOSE", 1, "XAUUSD BUY MARKET", "XAUUSD BUY #1: close all", ""}}},
      {"an update turned follow-up acts on the update's thread",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 700, "EURUSD BUY NOW"), msg(3, T0 + 800, "SL 1.05", 1),
        edit(3, T0 + 800, T0 + 900, "move SL to entry")},
       {{"BE", 1, "XAUUSD BUY MARKET sl 1.05", "XAUUSD BUY #1: SL to break-even", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(last(c.steps), c.outs) << c.what;
}

TEST(Edits, FollowUpEditKeepsItsKind) {
  ThreadEngine engine;
  run(engine, {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 10, "TP1 hit"), edit(2, T0 + 10, T0 + 20, "what a day"),
               msg(3, T0 + 30, "hello"), edit(3, T0 + 30, T0 + 40, "close it")});
  const auto& msgs = engine.channels().at(C).msgs;
  // Message 2 lost its action and is still a follow-up, so a later edit is read as one. Message 3
  // became a follow-up through its edit.
  EXPECT_EQ(msgs.at(2).kind, "FOLLOW");
  EXPECT_EQ(msgs.at(3).kind, "FOLLOW");
  // An edit that finds a trade stores it just as a new message would, so later edits of this
  // message and replies to it reach the same thread.
  EXPECT_EQ(msgs.at(3).targets, std::vector<std::string>{thread_key(C, 1)});
  EXPECT_EQ(msgs.at(3).thread, thread_key(C, 1));
}

// Edits of messages that are neither a signal with a thread nor a follow-up. A note or an update
// may turn into a signal and open a trade, checked for duplicates like a new one. A duplicate
// signal stays without a thread whatever it is edited into, and a follow-up never becomes a
// signal.
TEST(Edits, OtherEdits) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Out> outs;
  };
  // An update that had found a thread applies its new levels there at any age. A note turned into
  // an update has no stored thread and must find an open one, judged at the edit time: 259200
  // seconds after the signal works, 259201 does not.
  const Case cases[] = {
      {"an update edited again re-applies it, open or not",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 10, "SL 2340 TP 2360"),
        edit(2, T0 + 10, T0 + 900000, "SL 2335 TP 2360")},
       {{"MODIFY", 1, "XAUUSD BUY MARKET sl 2335 tp 2360", "XAUUSD BUY #1: update SL 2335 TP 2360", ""}}},
      {"an update that found no thread, edited",
       {msg(1, T0, "SL 2340"), msg(2, T0 + 10, "GOLD BUY NOW"), edit(1, T0, T0 + 20, "SL 2335")},
       {{"INFO", 0, "", "update SL 2335", "edit ignored"}}},
      {"an update edited into a note",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 10, "SL 2340"), edit(2, T0 + 10, T0 + 20, "hello")},
       {{"INFO", 0, "", "ignored: no symbol, side or levels", "no symbol, side or levels"}}},
      {"an update edited into a signal",
       {msg(1, T0, "SL 2340"), edit(1, T0, T0 + 20, "GOLD BUY NOW SL 2340")},
       {{"OPEN", 1, "XAUUSD BUY MARKET sl 2340", "BUY XAUUSD @ market SL 2340 TP none", ""}}},
      {"a note edited into a signal",
       {msg(1, T0, "hello"), edit(1, T0, T0 + 20, "GOLD BUY NOW")},
       {{"OPEN", 1, "XAUUSD BUY MARKET", MARKET_NONE, ""}}},
      {"a note edited into a signal that repeats one",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 10, "hello"), edit(2, T0 + 10, T0 + 20, "GOLD BUY NOW")},
       {{"INFO", 0, "", MARKET_NONE, "duplicate of message #1"}}},
      {"a note edited into an update, judged open at the edit time",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 10, "hello"), edit(2, T0 + 10, T0 + 259200, "SL 2340")},
       {{"MODIFY", 1, "XAUUSD BUY MARKET sl 2340", "XAUUSD BUY #1: update SL 2340", ""}}},
      {"a note edited into an update, too late",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 10, "hello"), edit(2, T0 + 10, T0 + 259201, "SL 2340")},
       {{"INFO", 0, "", "update SL 2340", NO_UPDATE_TARGET}}},
      {"a note edited into a note",
       {msg(1, T0, "hello"), edit(1, T0, T0 + 20, "GOLD")},
       {{"INFO", 0, "", "ignored: symbol without BUY/SELL", "symbol without BUY/SELL"}}},
      {"a duplicate signal edited into a follow-up",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 10, "GOLD BUY NOW"), edit(2, T0 + 10, T0 + 20, "TP1 hit")},
       {{"INFO", 0, "", "TP1 hit", "edit ignored"}}},
      {"a follow-up edited into a signal stays a follow-up",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 10, "TP1 hit"), edit(2, T0 + 10, T0 + 20, "EURUSD SELL NOW")},
       {{"INFO", 0, "", "SELL EURUSD @ market SL none TP none", "edited follow-up no longer has an action"}}},
      {"a duplicate signal edited into another signal",
       {msg(1, T0, "GOLD BUY NOW"), msg(2, T0 + 10, "GOLD BUY NOW"), edit(2, T0 + 10, T0 + 20, "EURUSD SELL NOW")},
       {{"INFO", 0, "", "SELL EURUSD @ market SL none TP none", "edit ignored"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(last(c.steps), c.outs) << c.what;
}

TEST(Edits, SignalMadeByAnEditStartsAtTheEditTime) {
  ThreadEngine engine;
  run(engine, {msg(1, T0, "hello"), edit(1, T0, T0 + 500, "GOLD BUY NOW")});
  // Until the edit there was no trade, so both times start at T0 + 500 and not at the post time.
  EXPECT_EQ(thread_of(engine, 1).ts, T0 + 500);
  EXPECT_EQ(thread_of(engine, 1).last_ts, T0 + 500);
  EXPECT_EQ(engine.channels().at(C).msgs.at(1).kind, "SIGNAL");
  // Open until open_secs after the edit, not after the post.
  EXPECT_EQ(last(engine, {msg(2, T0 + 500 + 259200, "close it")})[0].kind, "CLOSE");
}

// ---------------------------------------------------------------- deletions

TEST(Deletions, OnlySignalsOfLiveThreads) {
  ThreadEngine engine;
  // Prepares one message of each sort: 1 is a signal, closed by 2, a follow-up; 3 repeats the
  // signal and so has no thread; 4 is a note.
  run(engine, {msg(1, T0, "GOLD BUY NOW", 9), msg(2, T0 + 10, "close it"), msg(3, T0 + 20, "GOLD BUY NOW"),
               msg(4, T0 + 30, "hello")});
  // Of these ids only 1 is the signal of a thread. It is listed twice and reported twice, as
  // repeated ids are not merged; the follow-up, the duplicate, the note and the unknown 77 give
  // nothing.
  auto events = engine.on_delete(C, "Signals", {2, 1, 3, 4, 77, 1}, T0 + 100);
  std::vector<Out> outs;
  for (const auto& e : events) outs.push_back(out_of(e));
  const Out deleted{"DELETE", 1, "XAUUSD BUY MARKET", "XAUUSD BUY #1: signal message deleted", ""};
  EXPECT_EQ(outs, (std::vector<Out>{deleted, deleted}));
  // The event is dated by the thread, with the deletion time in `ets`. It carries neither the
  // reply id 9 of the signal nor its text.
  EXPECT_EQ(events[0].ts, T0);
  EXPECT_EQ(events[0].ets, T0 + 100);
  EXPECT_EQ(events[0].reply, 0);
  EXPECT_EQ(events[0].text, "");
  // Nothing changes: the thread stays closed and can still be acted on by a reply.
  EXPECT_EQ(thread_of(engine, 1).status, "closed");
  EXPECT_EQ(last(engine, {msg(5, T0 + 200, "TP1 hit", 1)})[0].kind, "TPHIT");
  // Deleting leaves no mark on the thread, so a second deletion is reported again. A channel the
  // engine has never seen gives no events and no error.
  EXPECT_EQ(engine.on_delete(C, "Signals", {1}, T0 + 300).size(), 1u);
  EXPECT_TRUE(engine.on_delete(-5, "Other", {1}, T0).empty());
}

TEST(Deletions, EditedSignalTimesAreTheThreadStart) {
  ThreadEngine engine;
  run(engine, {msg(1, T0, "hello"), edit(1, T0, T0 + 500, "GOLD BUY NOW")});
  auto events = engine.on_delete(C, "Signals", {1}, T0 + 600);
  ASSERT_EQ(events.size(), 1u);
  // The message was posted at T0 but became a signal through the edit at T0 + 500, and the DELETE
  // event takes the thread's start.
  EXPECT_EQ(events[0].ts, T0 + 500);
}

// ---------------------------------------------------------------- state

std::vector<Step> busy_stream() {
  std::vector<Step> steps;
  // Two negative channel ids and 0, so that the state file is tried with keys of both forms. With
  // 20 rounds of 6 steps each this makes 360 steps.
  for (std::int64_t ch : {C, std::int64_t(-1002000000002), std::int64_t(0)}) {
    for (std::int64_t i = 0; i < 20; ++i) {
      // Rounds are 1000 seconds apart, outside the duplicate window, so each round's signal opens
      // a new thread.
      const std::int64_t t = T0 + i * 1000;
      steps.push_back(on(ch, msg(10 * i + 1, t, i % 2 ? "GOLD SELL @ 2350 SL 2360 TP 2340 TP 2330" : "EURUSD BUY NOW")));
      steps.push_back(on(ch, msg(10 * i + 2, t + 5, "SL 1.05 TP 1.2")));
      steps.push_back(on(ch, msg(10 * i + 3, t + 6, "TP1 hit, move SL to entry", 10 * i + 1)));
      // The value 1000000 reaches the signature as "1e+06", so a number in exponent form is among
      // the stored strings.
      steps.push_back(on(ch, msg(10 * i + 4, t + 7, "move SL to 1000000")));
      steps.push_back(on(ch, edit(10 * i + 3, t + 6, t + 8, "TP1 hit, move SL to entry, close half")));
      // Accented and Chinese letters and quotation marks put the escaping and the UTF-8 handling
      // of the JSON to the test.
      steps.push_back(on(ch, msg(10 * i + 5, t + 9, "Good morning \u00e9\u91d1 \"traders\"")));
    }
  }
  return steps;
}

TEST(EngineStateFile, RoundTripGivesAnEqualEngine) {
  ThreadEngine engine;
  run(engine, busy_stream());
  const std::string text = engine.to_json();
  ThreadEngine loaded;
  loaded.load_json(text);
  // Comparing the channels checks the state itself. Comparing the text as well, on the next line,
  // shows that writing is repeatable and does not depend on how the engine was filled.
  EXPECT_EQ(loaded.channels(), engine.channels());
  EXPECT_EQ(loaded.to_json(), text);
  // And both go on alike.
  const std::vector<Step> more = {msg(1000, T0 + 20000, "close all"), edit(191, T0 + 19000, T0 + 20001, "EURUSD BUY NOW"),
                                  del({191, 193}, T0 + 20002)};
  // Message 191 is the gold sell of the last round, so the edit changes its symbol and the
  // deletion then meets a reopened trade. Equal events here show that nothing the engine relies on
  // was left out of the file.
  EXPECT_EQ(run(loaded, more), run(engine, more));
  EXPECT_EQ(loaded.to_json(), engine.to_json());
}

TEST(EngineStateFile, FreshAndMalformedGiveAnEmptyEngine) {
  EXPECT_EQ(ThreadEngine().to_json(), "{}");
  ThreadEngine busy;
  run(busy, busy_stream());
  std::string text = busy.to_json();
  // Cuts the first "sym" member out together with its comma. What remains is still well-formed
  // JSON, so the loader has to notice the missing member itself.
  auto lacking_sym = text;
  const auto sym = lacking_sym.find("\"sym\":");
  lacking_sym.erase(sym, lacking_sym.find(',', sym) + 1 - sym);
  // The empty object, the wrong top-level type, plain text, a missing member and a text without
  // its closing brace. All must end in the same empty state, not in a half-loaded one.
  for (const std::string& bad : {std::string("{}"), std::string("[]"), std::string("not json"), lacking_sym,
                                 text.substr(0, text.size() - 1)}) {
    ThreadEngine engine;
    // The engine is filled first, so the check below proves that a failed load also clears the
    // earlier state and does not simply leave an unused engine empty.
    run(engine, busy_stream());
    engine.load_json(bad);
    EXPECT_TRUE(engine.channels().empty()) << bad.substr(0, 40);
  }
}

TEST(ThreadEngine, HasMessage) {
  ThreadEngine engine;
  engine.on_message({.ch = C, .chn = "x", .mid = 5, .ts = T0, .text = "hello"});
  // The deletion names message 5 in a channel the engine has not seen. It must not count as having
  // seen the message there, and the lookups below must cope with unknown channels without
  // throwing.
  engine.on_delete(-7, "y", {5}, T0);
  EXPECT_TRUE(engine.has_message(C, 5));
  EXPECT_FALSE(engine.has_message(C, 6));
  EXPECT_FALSE(engine.has_message(-7, 5));
  EXPECT_FALSE(engine.has_message(-8, 5));
}

}  // namespace
}  // namespace ryx
