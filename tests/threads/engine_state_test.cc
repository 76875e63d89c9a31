/*
 * Checks how the engine's per-channel state is written as JSON and read back. One state filled
 * with awkward values goes through the round trip and is also cut at every length, while short
 * hand-written texts cover defaults and refusals. Reading is all or nothing: a single bad member
 * anywhere gives no state at all, not the channels that could be read. Where the == of two states
 * would overlook a difference, the written texts are compared instead.
 */
#include "threads/engine_state.h"

#include <gtest/gtest.h>

#include <limits>

namespace ryx {
namespace {

// Fills the five members that a saved thread spells out even when everything else is left to
// defaults, so a test sets only what it is about.
Thread thread(std::string key, std::int64_t mid, std::int64_t ts, std::string sym, std::string side) {
  Thread t;
  t.key = std::move(key);
  t.mid = mid;
  t.ts = ts;
  t.sym = std::move(sym);
  t.side = std::move(side);
  return t;
}

MsgInfo msg(std::string kind, std::string thread = "", std::vector<std::string> targets = {},
            std::vector<std::string> acts = {}, std::int64_t ts = 0) {
  MsgInfo m;
  m.kind = std::move(kind);
  m.thread = std::move(thread);
  m.targets = std::move(targets);
  m.acts = std::move(acts);
  m.ts = ts;
  return m;
}

// Two channels, every field away from its default, a key that stands in the
// order twice, non-ASCII text and message ids of both signs.
ChannelStates busy_state() {
  // Each odd value here is one that a careless writer or reader would lose, merge or tidy up. New
  // fields of Thread or MsgInfo belong here too, with a value other than their default, or the
  // round trip would not notice their loss.
  ChannelStates s;
  ChannelState& a = s[-1001000000001];
  Thread t = thread("-1001000000001:42", 42, 1700000000, "XAUUSD", "BUY");
  t.order = "LIMIT";
  // One whole and one fractional number, in falling order: the list must come back as it stands,
  // not sorted.
  t.entry = {2345.5, 2340};
  t.sl = 2330.25;
  t.sl_unit = "pips";
  // The zero must keep its place in the middle of the list, and 1e-7 must not be rounded away by a
  // fixed number of decimals.
  t.tps = {2360, 0, 1e-7};
  t.tp_unit = "points";
  t.lot = 0.5;
  t.risk = 1.25;
  t.status = "closed";
  t.last_ts = 1700003600;
  t.hits = {1, 99};
  t.hash = "0123456789abcdef";
  // Zero stands for no fingerprint, and the reader refuses sixteen zeros as a text. The other two
  // begin with zero digits, which must be written out: for 1 that is fifteen zeros before the
  // digit, since a short text such as "12ab" is refused.
  t.signal_read = {0, 0x0123456789abcdefULL, 1};
  a.threads[t.key] = t;
  a.threads["-1001000000001:43"] = thread("-1001000000001:43", 43, 1700000100, "DAX40", "SELL");
  // A record written by hand: a key of no usual form, apart from the one
  // it is filed under, and a hash longer than the program makes.
  Thread by_hand = thread("note 1", 7, 1700000300, "EURUSD", "BUY");
  by_hand.hash = "a hash of more than sixteen characters";
  a.threads["-1001000000001:100"] = by_hand;
  // The first key stands twice and the thread filed under -1001000000001:100 is left out. Reading
  // must neither remove the repeat nor add the missing key, as order is stored independently of
  // the threads.
  a.order = {"-1001000000001:42", "-1001000000001:43", "-1001000000001:42"};
  a.msgs[42] = msg("SIGNAL", "-1001000000001:42", {}, {"be:0:0"}, 1700000000);
  a.msgs[44] = msg("FOLLOW", "-1001000000001:42", {"-1001000000001:42", "-1001000000001:43"},
                   {"partial:0:50", "slmove:0:1e+06"}, 1700000200);
  // A negative id and time, and a thread text with quotes, a backslash, a line break and non-ASCII
  // letters, all of which the writer has to escape or pass on intact.
  a.msgs[-7] = msg("INFO", "Gold \"quote\" \\ \n é 金", {}, {}, -5);
  s[0].msgs[1] = msg("UPDATE");
  s[5];  // a channel seen only through a deletion: empty but present
  return s;
}

// Equality of the states shows that no field was lost, and equality of the texts that writing is
// repeatable. The last check fixes the order of threads: ":100" comes before ":42" because the
// character 1 sorts before 4, although 100 is the larger number.
TEST(EngineState, RoundTripKeepsEverything) {
  const ChannelStates s = busy_state();
  const std::string text = state_to_json(s);
  auto back = state_from_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  EXPECT_EQ(state_to_json(*back), text);
  // Threads stand in the order of their keys' texts, not of their numbers.
  EXPECT_LT(text.find(R"("-1001000000001:100":{)"), text.find(R"("-1001000000001:42":{)"));
}

TEST(EngineState, EmptyStateIsAnEmptyObject) {
  EXPECT_EQ(state_to_json({}), "{}");
  auto back = state_from_json("{}");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->empty());
}

// Only members with a sensible default may be missing. An absent order stays empty even though the
// channel has a thread, since it is not rebuilt from the threads, and a channel given as {} is
// kept as an empty one.
TEST(EngineState, MissingOptionalMembersTakeDefaults) {
  auto s = state_from_json(R"({"-5": {"threads": {"-5:1": {"key": "-5:1", "mid": 1, "ts": 9,
      "sym": "EURUSD", "side": "SELL"}}, "msgs": {"1": {"kind": "SIGNAL"}}}, "7": {}})");
  ASSERT_TRUE(s.has_value());
  const Thread& t = s->at(-5).threads.at("-5:1");
  EXPECT_EQ(t.order, "AUTO");
  EXPECT_EQ(t.sl_unit, "price");
  EXPECT_EQ(t.status, "open");
  EXPECT_EQ(t.last_ts, 0);
  EXPECT_TRUE(s->at(-5).order.empty());
  EXPECT_EQ(s->at(-5).msgs.at(1).ts, 0);
  EXPECT_TRUE(s->at(7).threads.empty());
}

TEST(EngineState, MalformedTextGivesNothing) {
  // Each text also holds a well-formed channel, which must not be kept either.
  const std::string good = R"("-1": {"threads": {}, "order": [], "msgs": {"3": {"kind": "INFO"}}})";
  // Opens the channel, its threads and one thread, with key, mid and ts already valid, so a case
  // adds only the rest. Each case then closes four braces: the thread, the threads, the channel
  // and the whole state.
  const std::string thread_head = R"("-2": {"threads": {"-2:1": {"key": "-2:1", "mid": 1, "ts": 5, )";
  struct Case {
    const char* what;
    std::string text;
  };
  // Repeats are found by value and not by spelling: "-01" is the same channel as the "-1" in the
  // good part. Numbers out of range are refused, not wrapped or clamped: 18446744073709551615 fits
  // an unsigned 64-bit number, but as a signed one it would turn into -1. Likewise 1e999 must not
  // become infinity. The stray byte is joined on from an ordinary literal, because a raw one would
  // keep \xff as four characters.
  const Case cases[] = {
      {"empty text", ""},
      {"not JSON", "engine state"},
      {"an array", "[]"},
      {"a number", "42"},
      {"cut short", "{" + good},
      {"channel key not a number", "{" + good + R"(, "abc": {}})"},
      {"channel key with a fraction", "{" + good + R"(, "-1.5": {}})"},
      {"channel key out of range", "{" + good + R"(, "99999999999999999999": {}})"},
      {"same channel twice", "{" + good + R"(, "-01": {}})"},
      {"channel not an object", "{" + good + R"(, "-2": []})"},
      {"unknown channel member", "{" + good + R"(, "-2": {"extra": {}}})"},
      {"threads not an object", "{" + good + R"(, "-2": {"threads": []}})"},
      {"order not a list", "{" + good + R"(, "-2": {"order": "-2:1"}})"},
      {"order holds a number", "{" + good + R"(, "-2": {"order": [1]}})"},
      {"thread lacks sym", "{" + good + ", " + thread_head + R"("side": "BUY"}}}})"},
      {"thread lacks key", "{" + good + R"(, "-2": {"threads": {"-2:1": {"mid": 1, "ts": 5, "sym": "X", "side": "BUY"}}}})"},
      {"thread with unknown field", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "colour": "red"}}}})"},
      {"mid as text", "{" + good + R"(, "-2": {"threads": {"-2:1": {"key": "-2:1", "mid": "1", "ts": 5, "sym": "X", "side": "BUY"}}}})"},
      {"ts with a fraction", "{" + good + R"(, "-2": {"threads": {"-2:1": {"key": "-2:1", "mid": 1, "ts": 5.5, "sym": "X", "side": "BUY"}}}})"},
      {"sl as text", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "sl": "2340"}}}})"},
      {"entry holds text", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "entry": ["1"]}}}})"},
      {"hits hold a fraction", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "hits": [1.5]}}}})"},
      {"level fingerprint not hex", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "read_sl": "0123456789abcdeg"}}}})"},
      {"level fingerprint too short", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "read_tps": "12ab"}}}})"},
      {"level fingerprint of none", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "read_entry": "0000000000000000"}}}})"},
      {"status null", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "status": null}}}})"},
      {"msgs not an object", "{" + good + R"(, "-2": {"msgs": [1]}})"},
      {"message key not a number", "{" + good + R"(, "-2": {"msgs": {"x": {"kind": "INFO"}}}})"},
      {"message lacks kind", "{" + good + R"(, "-2": {"msgs": {"4": {"ts": 1}}}})"},
      {"message with unknown field", "{" + good + R"(, "-2": {"msgs": {"4": {"kind": "INFO", "note": ""}}}})"},
      {"acts hold a number", "{" + good + R"(, "-2": {"msgs": {"4": {"kind": "INFO", "acts": [0]}}}})"},
      {"a field twice", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "sym": "Y"}}}})"},
      {"same thread key twice", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY"}, "-2:1": {}}}})"},
      {"same message id twice", "{" + good + R"(, "-2": {"msgs": {"4": {"kind": "INFO"}, "4": {"kind": "INFO"}}}})"},
      {"order twice", "{" + good + R"(, "-2": {"order": [], "order": []}})"},
      {"a list inside entry", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "entry": [[1]]}}}})"},
      {"an object inside acts", "{" + good + R"(, "-2": {"msgs": {"4": {"kind": "INFO", "acts": [{}]}}}})"},
      {"channel given a number", "{" + good + R"(, "-2": 5})"},
      {"a text at the top", R"("state")"},
      {"text after the state", "{" + good + "} {}"},
      {"invalid UTF-8", "{" + good + R"(, "-2": {"msgs": {"4": {"kind": "IN)" + std::string("\xff") + R"("}}}})"},
      {"a level too large for a double", "{" + good + ", " + thread_head + R"("sym": "X", "side": "BUY", "sl": 1e999}}}})"},
      {"message ts too large", "{" + good + R"(, "-2": {"msgs": {"4": {"kind": "INFO", "ts": 18446744073709551615}}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(state_from_json(c.text).has_value()) << c.what;
  }
  // Proves that the shared part loads by itself. Otherwise a mistake in it would make nearly every
  // case above pass for the wrong reason.
  ASSERT_TRUE(state_from_json("{" + good + "}").has_value());
}

// A file cut off while being written must not load as a smaller state. The outermost brace closes
// only with the last character, so every shorter piece is incomplete; the loop stops short of the
// full length, which does load. ASSERT ends the test at the first bad length instead of reporting
// thousands.
TEST(EngineState, EveryTruncationIsRejected) {
  const std::string text = state_to_json(busy_state());
  for (std::size_t n = 0; n < text.size(); ++n) {
    ASSERT_FALSE(state_from_json(text.substr(0, n)).has_value()) << "length " << n;
  }
}

// JSON has no way to write NaN or infinity, and a bare nan would make the whole file unreadable.
// The writer replaces them, so NaN comes back as 0 and positive infinity as the largest double;
// this is the one place here where a level changes on the way.
TEST(EngineState, NonFiniteLevelsStillGiveALoadableFile) {
  ChannelStates s;
  Thread t = thread("-1:1", 1, 1, "X", "BUY");
  t.entry = {std::numeric_limits<double>::quiet_NaN()};
  t.sl = std::numeric_limits<double>::infinity();
  s[-1].threads[t.key] = t;
  auto back = state_from_json(state_to_json(s));
  ASSERT_TRUE(back.has_value());
  const Thread& read = back->at(-1).threads.at("-1:1");
  EXPECT_EQ(read.sl, std::numeric_limits<double>::max());
  EXPECT_EQ(read.entry, std::vector<double>{0.0});
}

// The texts are compared because -0.0 == 0.0 holds for doubles, so comparing the states would not
// show a lost minus sign.
TEST(EngineState, ALoadedStateIsWrittenAsTheTextItCameFrom) {
  ChannelStates s;
  Thread t = thread("-1:1", 1, 1, "X", "BUY");
  t.tps = {-0.0, 2350.5};  // a level like "-5e-555" reads as a negative zero
  // The same value outside a list, so a single level and the elements of a list are both covered.
  t.sl = -0.0;
  s[-1].threads[t.key] = t;
  const std::string written = state_to_json(s);
  const auto back = state_from_json(written);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(state_to_json(*back), written);
}

}  // namespace
}  // namespace ryx
