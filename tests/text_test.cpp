/*
 * Checks how texts compare, join and are cut, and how many bytes they take from the one shared
 * TextPool. SetUp gives every test a fresh pool; a test that counts bytes calls fresh_pool again
 * with a small size and reads free_bytes after each step. Errors are caught by raised_by, which
 * gives the error's number, or 0 where nothing was raised. Because the pool is shared, a count is
 * right only if earlier results have already been released.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raises.h"

namespace zel::testing {
namespace {

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_pool(); }
};

// Takes a temporary and copies its bytes out, since the view must not be used once the text is
// gone at the end of the calling expression.
std::string bytes_of(Text&& text) { return std::string(text.view()); }

TEST_F(TextTest, CompareOrdersUnsignedBytesWithPrefixFirst) {
  struct Case {
    std::string a, b;
    int order;
  } cases[] = {
      {"", "", 0},      {"", "A", -1},      {"AB", "ABC", -1}, {"ABD", "ABC", 1},
      {"Z", "a", -1},   {"A", "A ", -1},    {"10", "9", -1},   {"\xC8", "zzz", 1},
      {"ABC", "ABC", 0}, {std::string("a\0b", 3), std::string("a\0c", 3), -1},
      // from eight bytes on, the first eight are compared at once
      {"ABCDEFGH", "ABCDEFGH", 0}, {"ABCDEFGH", "ABCDEFGHI", -1}, {"ABCDEFG\x80", "ABCDEFGz", 1},
      {"\x80" "BCDEFGH", "ABCDEFGHIJ", 1}, {"AZCDEFGHIJ", "BACDEFGHIJ", -1}, {"ABCDEFGHIK", "ABCDEFGHIJ", 1},
      {"12 F0000123.TXT", "12 F0000124.TXT", -1}, {"9 F0000123.TXT", "12 F0000124.TXT", 1},
  };
  for (const Case& c : cases) {
    int order = compare_text(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so that compare_text may return a number of any size and
    // only its sign counts.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " against " << c.b;
  }
}

TEST_F(TextTest, SameTextIsEqualityUnderCompare) {
  // Lengths 0 to 20 lie on both sides of the eight bytes compared at once. The letters run from
  // 'a' to 't' at most, so '\x80' differs from whatever byte it replaces.
  for (std::size_t length = 0; length <= 20; ++length) {
    std::string text(length, 'n');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i);
    EXPECT_TRUE(same_text(text, std::string(text))) << length;
    EXPECT_FALSE(same_text(text, text + "x")) << length;
    for (std::size_t differs = 0; differs < length; ++differs) {
      std::string other = text;
      other[differs] = '\x80';
      EXPECT_FALSE(same_text(text, other)) << length << " bytes, differing at " << differs;
    }
  }
}

TEST_F(TextTest, SubstringLeftPartAndTheirErrors) {
  EXPECT_EQ(bytes_of(substring("FILENAME.ZIP", 2, 3)), "ILE");
  EXPECT_EQ(bytes_of(substring("ABC", 3, 5)), "C");
  // A start beyond the end gives the empty text and is no error, while a start of 0 or a negative
  // length is one.
  EXPECT_EQ(bytes_of(substring("ABC", 4, 1)), "");
  EXPECT_EQ(bytes_of(substring("", 21, 1)), "");
  EXPECT_EQ(bytes_of(substring("ABC", 1, 0)), "");
  EXPECT_EQ(raised_by([] { substring("ABC", 0, 1); }), kIllegalFunctionCall);
  EXPECT_EQ(raised_by([] { substring("ABC", 2, -1); }), kIllegalFunctionCall);

  EXPECT_EQ(bytes_of(left_part("ABCDEFGH", 3)), "ABC");
  EXPECT_EQ(bytes_of(left_part("AB", 5)), "AB");
  EXPECT_EQ(bytes_of(left_part("AB", 0)), "");
  EXPECT_EQ(raised_by([] { left_part("AB", -1); }), kIllegalFunctionCall);
}

TEST_F(TextTest, FirstByteCode) {
  EXPECT_EQ(first_byte_code("0"), 48);
  EXPECT_EQ(first_byte_code("9"), 57);
  EXPECT_EQ(first_byte_code("\xE9xyz"), 233);
  EXPECT_EQ(raised_by([] { first_byte_code(""); }), kIllegalFunctionCall);
}

TEST_F(TextTest, ConcatJoinsAndRefusesTooLongResults) {
  EXPECT_EQ(bytes_of(concat_text(concat_text(" 5", " "), "NAME")), " 5 NAME");
  fresh_pool(0);
  EXPECT_EQ(bytes_of(concat_text("", "")), "");  // the empty text takes no room

  fresh_pool();
  std::string longest(32767, 'x');
  EXPECT_EQ(concat_text(longest, "").size(), 32767u);
  EXPECT_EQ(raised_by([&] { concat_text(longest, "X"); }), kIllegalFunctionCall);
  // The 32767-byte result above was a temporary and has given its room back, so the whole pool is
  // free unless the refused call kept something.
  EXPECT_EQ(TextPool::instance().free_bytes(), 1 << 30) << "a refused concatenation stores nothing";
}

TEST_F(TextTest, TextSizesInThePool) {
  // A text that is not empty takes its length plus 2, rounded up to an even number: 3 bytes take 3
  // + 2 = 5, so 6, and 32767 take 32769, so 32770.
  for (auto [length, size] : std::vector<std::pair<std::size_t, std::int32_t>>{
           {0, 0}, {1, 4}, {2, 4}, {3, 6}, {4, 6}, {12, 14}, {32767, 32770}}) {
    fresh_pool(1000000);
    Text text;
    assign_text(text, std::string(length, 'a'));
    EXPECT_EQ(TextPool::instance().free_bytes(), 1000000 - size) << length << " bytes";
  }
}

TEST_F(TextTest, ThePoolHoldsExactly3095TwelveByteTexts) {
  // Each name takes 12 + 2 = 14 bytes, and 3095 * 14 = 43330. The 8 bytes left are too few for one
  // more name.
  fresh_pool(43338);
  std::vector<Text> names(3096);
  for (int i = 0; i < 3095; ++i) assign_text(names[i], "NAME1234.ZIP");
  EXPECT_EQ(TextPool::instance().free_bytes(), 43338 - 43330);
  EXPECT_EQ(raised_by([&] { assign_text(names[3095], "NAME1234.ZIP"); }), kOutOfStringSpace);
  // Empty texts take nothing, so any number of them fit into the full pool.
  std::vector<Text> empties(10000);
  for (Text& empty : empties) assign_text(empty, "");
  names[0].release();
  EXPECT_EQ(raised_by([&] { assign_text(names[3095], "NAME1234.ZIP"); }), 0) << "released room is free at once";
}

TEST_F(TextTest, AssignmentAsksForTheNewValueWhileTheOldOneHolds) {
  fresh_pool(30);
  Text target;
  assign_text(target, std::string(12, 'a'));  // 14 bytes
  EXPECT_EQ(raised_by([&] { assign_text(target, std::string(16, 'b')); }), kOutOfStringSpace)
      << "18 new bytes do not fit beside the 14 old ones";
  EXPECT_EQ(target.view(), std::string(12, 'a')) << "a failed assignment changes nothing";
  assign_text(target, std::string(14, 'c'));  // 16 beside 14: fits in 30
  EXPECT_EQ(TextPool::instance().free_bytes(), 14);

  // An intermediate's room passes to its target without a second request.
  fresh_pool(30);
  Text other;
  // The intermediate takes 28 of the 30 bytes, so a copy for the target could not fit. The
  // assignment succeeds only by taking over that room.
  assign_text(other, value(std::string(26, 'd')));
  EXPECT_EQ(TextPool::instance().free_bytes(), 2);
  EXPECT_EQ(other.view(), std::string(26, 'd'));
}

TEST_F(TextTest, AnExchangeThroughASpareFailsWhereItsAssignmentWould) {
  // Keys of 4 and 8 bytes in the pool and an empty spare: spare = a asks for 4 bytes, then
  // a = b for 8 beside a's 4, and b = spare for the 4 that a = b gave back.
  struct Case {
    std::int32_t free_room;
    int error;
    std::string spare, a, b;
    std::int32_t free_after;
  } cases[] = {
      {2, kOutOfStringSpace, "", "A", "BBBBBB", 2},       // no room for the spare's copy
      {10, kOutOfStringSpace, "A", "A", "BBBBBB", 6},     // the spare's copy, and then no room beside a
      {12, 0, "A", "BBBBBB", "A", 8},
  };
  for (const Case& c : cases) {
    // The 12 bytes are for a (4) and b (8), which leaves free_room. With 12 free, the spare leaves
    // 8; a = b takes those 8 and gives back 4; b = spare takes the 4 and gives back 8, so 8 are
    // free.
    fresh_pool(12 + c.free_room);
    {
      Text spare, a, b;
      assign_text(a, "A");
      assign_text(b, "BBBBBB");
      EXPECT_EQ(raised_by([&] { exchange_through(spare, a, b); }), c.error) << c.free_room << " bytes free";
      EXPECT_EQ(spare.view(), c.spare) << c.free_room << " bytes free";
      EXPECT_EQ(a.view(), c.a) << c.free_room << " bytes free";
      EXPECT_EQ(b.view(), c.b) << c.free_room << " bytes free";
      EXPECT_EQ(TextPool::instance().free_bytes(), c.free_after) << c.free_room << " bytes free";
    }
  }
}

TEST_F(TextTest, IntermediatesAreReleasedWhenConsumed) {
  fresh_pool(40);
  // The inner result is released once the outer one is built: 16 + 20 at the peak, not 4 + 16 + 20.
  Text line;
  assign_text(line, concat_text(concat_text(value("12"), std::string(12, 'x')), "1234"));
  EXPECT_EQ(line.size(), 18u);
  EXPECT_EQ(TextPool::instance().free_bytes(), 20);
  EXPECT_EQ(text_length(substring(line, 1, 5)), 5);
  EXPECT_EQ(TextPool::instance().free_bytes(), 20) << "a consumed intermediate gives its room back";
}

TEST_F(TextTest, ATwentyFirstIntermediateIsTooComplex) {
  std::vector<Text> alive;
  // Each element keeps its intermediate alive, so 20 are in use. Dropping one makes room for the
  // next value, which shows that the limit is on those alive and not on those ever made.
  for (int i = 0; i < 20; ++i) alive.push_back(value("x"));
  EXPECT_EQ(raised_by([] { value("y"); }), kStringFormulaTooComplex);
  alive.pop_back();
  EXPECT_EQ(raised_by([] { value("y"); }), 0);
}

}  // namespace
}  // namespace zel::testing
