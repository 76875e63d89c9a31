#include "util/inline_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace ryx {
namespace {

using List = InlineList<int, 4>;

std::vector<int> values_of(const List& list) { return {list.begin(), list.end()}; }
std::vector<int> up_to(int n, int step = 1) {
  std::vector<int> out;
  for (int i = 0; i < n; i += step) out.push_back(i);
  return out;
}

// Lists held inline and those that outgrew it read the same, and dropping
// values brings a long list back inline with its order kept.
TEST(InlineList, KeepsOrderAcrossItsInlineRoom) {
  for (const int n : {0, 1, 4, 5, 9}) {
    List list;
    for (int i = 0; i < n; ++i) list.push_back(i);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(values_of(list), up_to(n)) << n;
    list.erase_if([](int v) { return v % 2 == 1; });
    EXPECT_EQ(values_of(list), up_to(n, 2)) << n;
    list.push_back(0);
    EXPECT_EQ(list.size(), up_to(n, 2).size() + 1);
    EXPECT_EQ(*(list.end() - 1), 0);
  }
}

// Assigning across the inline room in either direction leaves only the new
// values, and lists compare by their values whichever room holds them.
TEST(InlineList, AssignsAndComparesByValues) {
  const std::vector<int> long_values = up_to(7), short_values = {5, 6};
  List list;
  list.assign(long_values.data(), long_values.size());
  EXPECT_EQ(values_of(list), long_values);
  list.assign(short_values.data(), short_values.size());
  EXPECT_EQ(values_of(list), short_values);
  EXPECT_EQ(list, (List{5, 6}));
  EXPECT_FALSE(list == (List{5, 6, 7}));

  List shrunk;
  for (int i = 0; i < 6; ++i) shrunk.push_back(i);
  shrunk.erase_if([](int v) { return v > 1; });
  EXPECT_EQ(shrunk, (List{0, 1}));
  List copy = shrunk;
  copy.push_back(2);
  EXPECT_EQ(values_of(shrunk), (std::vector<int>{0, 1}));
  EXPECT_EQ(values_of(copy), (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace ryx
