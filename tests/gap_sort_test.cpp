#include "gap_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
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

// What a sort leaves: the entries, the spare, the error that ended it and the pool's free room
// after each exchange and at the end.
struct SortEnd {
  std::vector<std::string> entries;
  std::string spare;
  int error = 0;
  std::vector<std::int32_t> free_after_exchange;
  std::int32_t free = 0;
  bool operator==(const SortEnd&) const = default;
};

void PrintTo(const SortEnd& end, std::ostream* out) {
  *out << "error " << end.error << ", " << end.free << " bytes free, a spare of " << end.spare.size()
       << " bytes, entries of";
  for (const std::string& entry : end.entries) *out << ' ' << entry.size();
  *out << " bytes, free after each exchange:";
  for (std::int32_t free : end.free_after_exchange) *out << ' ' << free;
}

// Room of the pool that is counted only at its next question, as the reader leaves the room
// of its last records.
class LateRoom final : public TextPool::Uncounted {
 public:
  explicit LateRoom(std::int32_t bytes) : bytes_(bytes) {}
  void count() override {
    TextPool::instance().leave_uncounted(nullptr);
    TextPool::instance().give_back(-bytes_);
  }

 private:
  std::int32_t bytes_;
};

// One table to sort, with the spare's first value, the room left uncounted and the pool's
// free room beyond all of them.
struct SortCase {
  std::vector<std::string> keys;
  std::string spare;
  std::int32_t late_room = 0, slack = 0;

  // Fills a pool of just the capacity, runs `sort(keys, spare)` on the texts and says what it
  // leaves.
  template <class Sort>
  SortEnd run(Sort sort) const {
    std::int32_t used = late_room + TextPool::text_size(spare.size());
    for (const std::string& key : keys) used += TextPool::text_size(key.size());
    fresh_pool(used + slack);
    SortEnd end;
    {
      std::vector<Text> texts(keys.size() + 1);
      for (std::size_t i = 0; i < keys.size(); ++i) texts[i + 1].store(keys[i], CallSite());
      Text spare_text;
      spare_text.store(spare, CallSite());
      LateRoom late(late_room);
      if (late_room != 0) TextPool::instance().leave_uncounted(&late);
      end.error = raised_by([&] { sort(texts, spare_text, end.free_after_exchange); });
      end.free = TextPool::instance().free_bytes();
      for (std::size_t i = 1; i < texts.size(); ++i) end.entries.emplace_back(texts[i].view());
      end.spare = spare_text.view();
    }
    fresh_pool();
    return end;
  }
};

// gap_sort's order of comparisons and exchanges, each exchange made by `exchange`.
template <class Exchange>
void sort_in_steps(std::vector<Text>& keys, std::vector<std::int32_t>& free_after, Exchange exchange) {
  std::size_t n = keys.size() - 1;
  for (std::size_t gap = n / 2; gap > 0; gap /= 2)
    for (std::size_t i = 1; i <= n - gap; ++i)
      for (std::size_t j = i; j >= 1; j -= gap) {
        std::size_t k = j + gap;
        if (compare_text(keys[j], keys[k]) <= 0) break;
        exchange(keys[j], keys[k]);
        free_after.push_back(TextPool::instance().free_bytes());
        if (j <= gap) break;
      }
}

SortCase random_case(std::mt19937& random) {
  auto below = [&](int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); };
  // A few texts again and again, so that equal keys meet; the rest of any length up to the
  // longest text, most of them short.
  const std::string common[] = {"", "A", "AB", "B", "0 X.ZIP", std::string(40, 'q')};
  auto text = [&] {
    if (below(3) == 0) return common[below(6)];
    std::size_t length = below(20) == 0 ? below(50) == 0 ? 32767 : below(400) : below(18);
    std::string bytes(length, ' ');
    for (char& byte : bytes) byte = static_cast<char>("AB \x80z"[below(5)]);
    return bytes;
  };
  SortCase c;
  c.keys.resize(below(62));
  for (std::string& key : c.keys) key = text();
  c.spare = below(4) == 0 ? "" : text();
  if (below(4) == 0) c.late_room = 2 * below(20);
  // From no room at all to room for any exchange.
  c.slack = below(8) == 0 ? 1 << 20 : 2 * below(below(2) == 0 ? 20 : 200);
  return c;
}

TEST(GapSortExchangeTest, MovesTextsAsThreeCopyingAssignmentsWould) {
  std::mt19937 random(20270101);
  int endings_at[4] = {};  // sorts that ran to the end, and that failed at each assignment
  for (int round = 0; round < 3000; ++round) {
    SortCase c = random_case(random);
    int failed_at = 0;
    SortEnd by_copies = c.run([&](std::vector<Text>& keys, Text& spare, std::vector<std::int32_t>& free_after) {
      sort_in_steps(keys, free_after, [&](Text& a, Text& b) {
        failed_at = 1;
        assign_text(spare, a);
        failed_at = 2;
        assign_text(a, b);
        failed_at = 3;
        assign_text(b, spare);
        failed_at = 0;
      });
    });
    ++endings_at[failed_at];
    SortEnd by_handles = c.run([](std::vector<Text>& keys, Text& spare, std::vector<std::int32_t>& free_after) {
      sort_in_steps(keys, free_after, [&](Text& a, Text& b) { exchange_through(spare, a, b); });
    });
    ASSERT_EQ(by_handles, by_copies) << "round " << round;
    SortEnd sorted = c.run([](std::vector<Text>& keys, Text& spare, std::vector<std::int32_t>&) {
      gap_sort(keys, keys.size() - 1, nullptr, spare);
    });
    by_copies.free_after_exchange.clear();
    ASSERT_EQ(sorted, by_copies) << "round " << round;
  }
  EXPECT_GT(endings_at[0], 300);
  EXPECT_GT(endings_at[1], 300) << "a copy of the first key that does not fit";
  EXPECT_GT(endings_at[2], 300) << "a copy of the second key that does not fit beside the first's";
  // The third assignment asks for the room that the second has just given back.
  EXPECT_EQ(endings_at[3], 0);
}

}  // namespace
}  // namespace zel::testing
