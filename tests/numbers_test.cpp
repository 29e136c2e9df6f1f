/*
 * Checks how Single values are turned into text and how they add up. Values go through
 * single_to_text, and the view of the result is compared with an exact string. The sums go through
 * add_single at the two places where a float stops behaving like plain arithmetic: where whole
 * numbers no longer fit the significand, and past the largest finite value, where raised_by must
 * hand back kOverflow.
 */
#include "numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "raises.h"

namespace zel::testing {
namespace {

class NumbersTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_pool(); }
};

TEST_F(NumbersTest, PrintedFormOfSingles) {
  struct Case {
    Single value;
    const char* text;
  } cases[] = {
      {0, " 0"},
      {1, " 1"},
      {9, " 9"},
      {10, " 10"},
      {999999, " 999999"},
      {1200000, " 1200000"},
      {9999999, " 9999999"},
      {10000000, " 1E+07"},
      {10000004, " 1E+07"},
      {10000005, " 1.000001E+07"},
      {12345678, " 1.234568E+07"},
      {16777216, " 1.677722E+07"},
      {-5, "-5"},
      {0.5f, " .5"},
      {1234.5f, " 1234.5"},
      {123.456f, " 123.456"},
      {0.01f, " .01"},
      {2.0f / 3.0f, " .6666667"},
      {1e-7f, " .0000001"},
      {1e-8f, " 1E-08"},
      {-0.001f, "-.001"},
      {-0.0f, " 0"},
      {1e20f, " 1E+20"},
      {123456.7f, " 123456.7"},
  };
  for (const Case& c : cases) {
    Text text = single_to_text(c.value);
    EXPECT_EQ(text.view(), c.text) << "for " << c.value;
  }
}

TEST_F(NumbersTest, CountsOfOneDigitArePrintedAsABlankAndTheDigit) {
  for (int count = 1; count <= 9; ++count)
    EXPECT_EQ(single_to_text(static_cast<Single>(count)).view(), std::string(" ") + std::to_string(count));
}

TEST_F(NumbersTest, CountingStopsAtTwoToTheTwentyFourth) {
  EXPECT_EQ(add_single(16777215, 1), 16777216);
  // The exact sum 16777217 lies halfway between the neighbouring floats 16777216 and 16777218.
  EXPECT_EQ(add_single(16777216, 1), 16777216) << "the tie goes to the even significand";
  EXPECT_EQ(single_to_text(add_single(16777216, 1)).view(), " 1.677722E+07");
}

TEST_F(NumbersTest, ASumOutOfRangeIsAnOverflow) {
  // 6e38 is beyond the largest finite float, about 3.4e38.
  EXPECT_EQ(raised_by([] { add_single(3e38f, 3e38f); }), kOverflow);
  EXPECT_EQ(raised_by([] { add_single(-3e38f, -3e38f); }), kOverflow);
}

}  // namespace
}  // namespace zel::testing
