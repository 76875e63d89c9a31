/*
 * Checks the JSON form of an event by filling some fields, converting it and inspecting key order,
 * value types and a default.
 */
#include "threads/event.h"

#include <gtest/gtest.h>

namespace ryx {
namespace {

TEST(Event, RecordFormHasAllFieldsInOrder) {
  Event e;
  e.kind = "TPHIT";
  e.ch = -1001000000001;
  e.mid = 42;
  e.entry = {2350.5, 2351};
  e.tps = {2360, 0};
  e.index = 1;
  json d = e.to_dict();
  std::vector<std::string> keys;
  // The expected list is not alphabetical, so it matches only if json keeps insertion order.
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "kind", "ch", "chn", "mid", "reply", "ts", "ets", "sig", "sym", "side",
                      "order", "entry", "sl", "sl_unit", "tps", "tp_unit", "lot", "risk", "value",
                      "index", "summary", "text", "note"}));
  EXPECT_EQ(d["ch"].get<std::int64_t>(), -1001000000001);
  EXPECT_TRUE(d["entry"].is_array());
  // Whole prices must still print as floating point: 2360 becomes 2360.0.
  EXPECT_EQ(d["tps"].dump(), "[2360.0,0.0]");
  EXPECT_EQ(d["sl_unit"], "price");
  EXPECT_TRUE(d["index"].is_number_integer());
}

}  // namespace
}  // namespace ryx
