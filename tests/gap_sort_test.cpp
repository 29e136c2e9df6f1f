#include "gap_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "raises.h"

namespace zel::testing {
namespace {

class GapSortTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_pool(); }

  // Sorts the keys (and the companions, when given) and returns the keys in their new order.
  std::vector<std::string> sort(const std::vector<std::string>& input, std::vector<Single>* companions = nullptr) {
    keys = std::vector<Text>(input.size() + 1);
    for (std::size_t i = 0; i < input.size(); ++i) keys[i + 1].store(input[i], CallSite());
    gap_sort(keys, input.size(), companions, spare);
    std::vector<std::string> sorted;
    for (std::size_t i = 1; i < keys.size(); ++i) sorted.emplace_back(keys[i].view());
    return sorted;
  }

  std::vector<Text> keys;
  Text spare;
};

TEST_F(GapSortTest, SortsIntoCompareTextOrder) {
  using Keys = std::vector<std::string>;
  struct Case {
    Keys input, sorted;
  } cases[] = {
      {{}, {}},
      {{"B"}, {"B"}},
      {{"B", "A"}, {"A", "B"}},
      {{"A", "A"}, {"A", "A"}},
      {{"C", "A", "B"}, {"A", "B", "C"}},
      {{"D", "B", "C", "A"}, {"A", "B", "C", "D"}},
      {{"ABC", "AB", "\x80", "Z", "a", ""}, {"", "AB", "ABC", "Z", "a", "\x80"}},
      {{"j", "i", "h", "g", "f", "e", "d", "c", "b", "a"}, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
  };
  for (const Case& c : cases) EXPECT_EQ(sort(c.input), c.sorted);
}

TEST_F(GapSortTest, CompanionsFollowTheirKeys) {
  std::vector<Single> counts = {0, 3, 1, 2};
  EXPECT_EQ(sort({"C", "A", "B"}, &counts), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(counts, (std::vector<Single>{0, 1, 2, 3}));

  // Equal keys may pass each other at a gap above 1, never at gap 1.
  counts = {0, 1, 2, 3, 4};
  EXPECT_EQ(sort({"b", "b", "a", "c"}, &counts), (std::vector<std::string>{"a", "b", "b", "c"}));
  EXPECT_EQ(counts, (std::vector<Single>{0, 3, 2, 1, 4}));
  counts = {0, 1, 2, 3};
  sort({"b", "b", "a"}, &counts);
  EXPECT_EQ(counts, (std::vector<Single>{0, 3, 1, 2}));
}

TEST_F(GapSortTest, ASortedTableIsNotTouched) {
  std::vector<std::string> sorted;
  for (int i = 0; i < 1500; ++i) sorted.push_back(std::to_string(100000 + i));
  fresh_pool(1500 * 8);  // the keys, and no room for a single copy of an exchange
  EXPECT_EQ(sort(sorted), sorted);
}

TEST_F(GapSortTest, AnExchangeNeedsRoomForItsCopies) {
  fresh_pool(3 * 4 + 4);  // three keys and one copy
  keys = std::vector<Text>(4);
  keys[1].store("C", CallSite());
  keys[2].store("B", CallSite());
  keys[3].store("A", CallSite());
  EXPECT_EQ(raised_by([&] { gap_sort(keys, 3, nullptr, spare); }), kOutOfStringSpace);
}

TEST_F(GapSortTest, ALargeTableEndsInOrder) {
  std::vector<std::string> input;
  for (int i = 0; i < 2000; ++i) input.push_back(std::to_string((i * 7919) % 2003));
  std::vector<std::string> expected = input;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sort(input), expected);
}

}  // namespace
}  // namespace zel::testing
