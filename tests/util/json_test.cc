/*
 * Pins the exact text of the three JSON writers, one compact with blanks, one indented and one
 * that keeps flat lists on a line, and what the parser refuses. Objects keep insertion order
 * throughout, so the expected strings depend on the order in which the keys are set.
 */
#include "util/json.h"

#include <gtest/gtest.h>

namespace ryx {
namespace {

TEST(JsonLine, HasBlankAfterColonAndCommaAndRawUtf8) {
  json record;
  record["ch"] = -1001234567890;
  record["chn"] = "Gold Signals";
  record["mid"] = 5;
  record["text"] = "XAU\xE2\x80\xA8USD \xF0\x9F\x9A\x80";
  record["media"] = false;
  record["list"] = json::array({1, 2.5, json::object()});
  EXPECT_EQ(dump_line(record),
            "{\"ch\": -1001234567890, \"chn\": \"Gold Signals\", \"mid\": 5, "
            "\"text\": \"XAU\xE2\x80\xA8USD \xF0\x9F\x9A\x80\", \"media\": false, \"list\": [1, 2.5, {}]}");
}

TEST(JsonLine, EscapesControlCharactersAndReplacesBadUtf8) {
  json record;
  // The lone 0xFF is not valid UTF-8 and comes out as U+FFFD, bytes EF BF BD, instead of making
  // the dump fail.
  record["t"] = std::string("a\nb\"\\\x01\xFF", 7);
  EXPECT_EQ(dump_line(record), "{\"t\": \"a\\nb\\\"\\\\\\u0001\xEF\xBF\xBD\"}");
}

TEST(JsonPretty, MatchesTwoBlankIndentation) {
  json value;
  value["a"] = json::object();
  value["b"] = json::array();
  value["c"] = 72.0;
  value["d"] = json::array({"x"});
  EXPECT_EQ(dump_pretty(value), "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": 72.0,\n  \"d\": [\n    \"x\"\n  ]\n}");
}

TEST(JsonReadable, KeepsFlatListsOnOneLine) {
  // Lists of plain values stay on one line; a list holding an object is broken up, as under "k".
  const json value = {{"a", json::object()}, {"s", json::array({json::array({0, 4, "x"}), json::array({5, 8, "y"})})},
                      {"o", {{"k", json::array({json::object({{"n", 1}})})}}}, {"t", "\u00e9\n"}};
  EXPECT_EQ(dump_readable(value),
            "{\n  \"a\": {},\n  \"s\": [\n    [0, 4, \"x\"],\n    [5, 8, \"y\"]\n  ],\n"
            "  \"o\": {\n    \"k\": [\n      {\n        \"n\": 1\n      }\n    ]\n  },\n  \"t\": \"\u00e9\\n\"\n}");
}

TEST(JsonParse, RejectsInvalidTextAndUtf8) {
  EXPECT_FALSE(parse_json("{").has_value());
  EXPECT_FALSE(parse_json("\"\xFF\"").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_EQ(parse_json("{\"b\": 1, \"a\": 2}")->begin().key(), "b");  // order kept
}

}  // namespace
}  // namespace ryx
