/*
 * Runs a table of JSON records through post_from_record and compares each result with an expected
 * Post. The records range from complete ones to a value that is not an object, and a throw on any
 * of them would fail the test.
 */
#include "threads/post.h"

#include <gtest/gtest.h>

#include <ostream>

namespace ryx {

// gtest finds this by argument-dependent lookup, so it stays outside the unnamed namespace;
// without it a failed comparison would show a Post as raw bytes.
std::ostream& operator<<(std::ostream& os, const Post& p) {
  return os << "{" << p.ch << ", \"" << p.chn << "\", " << p.mid << ", " << p.ts << ", " << p.ets << ", "
            << p.reply << ", \"" << p.text << "\", " << p.media << "}";
}

namespace {

TEST(PostFromRecord, ReadsEveryKeyAndDefaultsWhatIsMissingOrMistyped) {
  struct Case {
    const char* what;
    const char* record;
    Post expected;
  };
  // Fields left out of an expected Post keep their defaults, so a mistyped key must act like a
  // missing one; 1e300 fits no 64-bit integer and leaves ts at its default. Cutting turns -1001.9
  // into -1001, where rounding down would give -1002.
  const Case cases[] = {
      {.what = "a record of the Telegram reader",
       .record = R"({"ch": -1001234567890, "chn": "Gold Signals", "mid": 5, "ts": 2000000000, "ets": 2000000090,
                     "reply": 4, "text": "XAUUSD BUY NOW", "media": false})",
       .expected = Post{.ch = -1001234567890, .chn = "Gold Signals", .mid = 5, .ts = 2000000000, .ets = 2000000090,
                    .reply = 4, .text = "XAUUSD BUY NOW", .media = false}},
      {.what = "media without text",
       .record = R"({"ch": -1001, "chn": "", "mid": 6, "ts": 2000000000, "ets": 0, "reply": 0, "text": "",
                     "media": true})",
       .expected = Post{.ch = -1001, .mid = 6, .ts = 2000000000, .media = true}},
      {.what = "a record of the demo feed: no ets, no media",
       .record = R"({"ch": -1000000000001, "chn": "Demo channel", "mid": 7, "ts": 2000000000,
                     "text": "GOLD BUY", "reply": 0})",
       .expected = Post{.ch = -1000000000001, .chn = "Demo channel", .mid = 7, .ts = 2000000000, .text = "GOLD BUY"}},
      {.what = "fractions cut towards zero",
       .record = R"({"ch": -1001.9, "mid": 8.9, "ts": 2000000000.75})",
       .expected = Post{.ch = -1001, .mid = 8, .ts = 2000000000}},
      {.what = "mistyped keys and a number beyond a whole number",
       .record = R"({"ch": "-1001", "chn": 5, "mid": null, "ts": 1e300, "ets": true, "reply": [1],
                     "text": {"t": 1}, "media": 1})",
       .expected = {}},
      {.what = "not an object", .record = "[1, 2]", .expected = {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(post_from_record(json::parse(c.record)), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace ryx
