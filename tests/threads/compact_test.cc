#include "threads/compact.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ryx {
namespace {

// A key reads back exactly as it was given, whether it is held as numbers
// or, for any other text, as the text.
TEST(ThreadKey, EveryTextReadsBackUnchanged) {
  struct Case {
    const char* text;
    std::int64_t mid;  // what mid() tells: 0 unless held as numbers
  };
  const Case cases[] = {
      {"-1001000000001:42", 42},
      {"0:7", 7},
      {"9223372036854775807:-9223372036854775808", INT64_MIN},
      {"", 0},
      {"-0:1", 0},                          // a channel written with a sign it does not need
      {"01:2", 0},                          // a leading zero
      {"1:+2", 0},
      {"-7:-5", -5},
      {"1:-0", 0},
      {"1:007", 0},
      {"-:1", 0},
      {"1:-", 0},
      {" 1:2", 0},
      {"1:2 ", 0},
      {"1:2:3", 0},
      {"1:", 0},
      {":1", 0},
      {"99999999999999999999:1", 0},        // beyond a 64-bit number
      {"1:9223372036854775808", 0},         // one past the highest, in as many digits
      {"1:-9223372036854775809", 0},        // one below the lowest
      {"-9223372036854775808:5", 0},        // the one channel id kept for texts
      {"Gold \"quote\" \\ \n \xc3\xa9", 0},
  };
  for (const auto& c : cases) {
    const ThreadKey key(c.text);
    EXPECT_EQ(key.str(), c.text) << c.text;
    KeyBuffer buf;
    EXPECT_EQ(key.text(buf), c.text) << c.text;
    EXPECT_EQ(key.mid(), c.mid) << c.text;
    EXPECT_EQ(key.empty(), std::string(c.text).empty()) << c.text;
    EXPECT_TRUE(key == std::string(c.text)) << c.text;
    const ThreadKey copy = key;
    EXPECT_EQ(copy, key) << c.text;
    ThreadKey moved = ThreadKey(key);
    EXPECT_EQ(moved.str(), c.text) << c.text;
    EXPECT_EQ(copy.hash(), key.hash()) << c.text;  // a text's copy lies elsewhere
  }
  EXPECT_EQ(ThreadKey(-5, 9).str(), "-5:9");
  EXPECT_EQ(ThreadKey(INT64_MIN, 3).str(), "-9223372036854775808:3");
  EXPECT_FALSE(ThreadKey("1:2") == ThreadKey("1:3"));
  EXPECT_FALSE(ThreadKey("a") == ThreadKey(""));
  EXPECT_FALSE(ThreadKey("1:2") == ThreadKey("x"));
}

// Hashes fit in the object, a longer text does not; assigning across the
// two keeps only the new text, and copies outlive their source.
TEST(HashText, ReadsBackEveryLengthAcrossCopiesAndAssignments) {
  const std::string texts[] = {"", "h7", "0123456789abcdef", "0123456789abcdef0", std::string(300, 'x')};
  for (const std::string& text : texts) {
    for (const std::string& other : texts) {
      HashText h = other;
      const HashText source = text;
      h = source;
      EXPECT_EQ(h, source) << text << " over " << other;
      EXPECT_EQ(h.view(), text) << text << " over " << other;
      HashText moved = std::move(h);
      EXPECT_EQ(moved.str(), text);
      EXPECT_TRUE(h.empty());  // NOLINT: a moved-from text is empty
      HashText copy(moved);
      moved = HashText(other);
      EXPECT_EQ(copy.view(), text);
      EXPECT_EQ(moved.view(), other);
      EXPECT_EQ(copy.empty(), text.empty());
    }
  }
  EXPECT_FALSE(HashText("0123456789abcdef") == HashText("0123456789abcdee"));
  EXPECT_FALSE(HashText("ab") == "abc");
}

TEST(TextList, HoldsTextsInOrderWithEmptyAndRepeatedOnes) {
  TextList list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list, std::vector<std::string>{});
  for (const char* t : {"tphit:1:0", "", "be:0:0", "tphit:1:0"}) list.push_back(t);
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(list, (std::vector<std::string>{"tphit:1:0", "", "be:0:0", "tphit:1:0"}));
  EXPECT_TRUE(list.contains("be:0:0"));
  EXPECT_TRUE(list.contains(""));
  EXPECT_FALSE(list.contains("be:0"));
  const TextList copy = list;
  EXPECT_EQ(copy, list);
  EXPECT_FALSE(copy == TextList({"tphit:1:0", "", "be:0:0"}));
  std::ostringstream shown;
  shown << TextList({"a", "b"});
  EXPECT_EQ(shown.str(), R"(["a", "b"])");
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list, TextList());
}

// Several texts appended at once read as the same texts pushed one by one,
// on an empty list and on one that holds texts already.
TEST(TextList, AppendsSeveralAsPushedOneByOne) {
  const std::vector<std::string> more = {"partial:0:50", "", "slmove:0:1985"};
  for (const TextList& start : {TextList(), TextList({"tphit:1:0"})}) {
    TextList pushed = start;
    for (const std::string& t : more) pushed.push_back(t);
    TextList appended = start;
    appended.append(more);
    EXPECT_EQ(appended, pushed);
    EXPECT_EQ(appended.size(), start.size() + 3);
    appended.append({});
    EXPECT_EQ(appended, pushed);
  }
}

TEST(Atom, EqualTextsAreOneAtom) {
  const Atom a = std::string("XAU") + "USD";
  EXPECT_EQ(a, Atom("XAUUSD"));
  EXPECT_EQ(&a.str(), &Atom("XAUUSD").str());
  EXPECT_TRUE(Atom().empty());
  EXPECT_TRUE(a == "XAUUSD");
  EXPECT_FALSE(a == "XAUUSd");
}

}  // namespace
}  // namespace ryx
