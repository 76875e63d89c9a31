#include "recognise/presence.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ryx {
namespace {

// A word that stands in the text always passes, wherever it stands, however
// long it is; words that cannot be there fail.
TEST(Presence, PassesEveryWordOfTheTextAndRulesOutOthers) {
  const std::u32string units = U"BUY XAUUSD @ 2360/2355\nTP1 2370 HITMARK, SL: 2340 (RISK-FREE) IMMEDIATELYNOW";
  const Presence presence(units);
  const std::string ascii(units.begin(), units.end());
  for (std::size_t start = 0; start < ascii.size(); ++start) {
    for (std::size_t length = 1; start + length <= ascii.size() && length <= 16; ++length) {
      const std::string_view word = std::string_view(ascii).substr(start, length);
      EXPECT_TRUE(presence.may_contain(Presence::probe(word))) << word;
    }
  }
  for (std::string_view absent : {"Q", "!", "QZ", "CLOSE", "BREAKEVEN", "2361", "TP3", "XAGUSD"}) {
    EXPECT_FALSE(presence.may_contain(Presence::probe(absent))) << absent;
  }
  // Words of other characters are never ruled out; a list passes when one does.
  EXPECT_TRUE(presence.may_contain(Presence::probe("take profit")));
  const std::string_view words[] = {"CLOSE", "BREAKEVEN", "TP1"};
  EXPECT_TRUE(presence.may_contain_any(Presence::probes(words)));
  EXPECT_FALSE(presence.may_contain_any(Presence::probes(std::span(words, 2))));
}

}  // namespace
}  // namespace ryx
