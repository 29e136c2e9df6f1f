// RANKLST on a drive of its own: the listing reordered, and left as it was on any failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "drive.h"
#include "raises.h"
#include "reorder.h"
#include "test_host.h"

namespace zel::testing {
namespace {

// Runs the real run_ranklst over a listing on a temporary drive and compares the file that
// replaces it. Tests of success go through reorder(), which writes the listing, runs and reads it
// back. Tests of failure arm the host or choose a listing that cannot be handled, then check that
// the number is right and the old bytes are still there.
class RanklstTest : public ::testing::Test {
 protected:
  int run() {
    Program program(kRanklstModule, kRanklstPool, host);
    return program.run(run_ranklst);
  }
  // A failed run is noted with EXPECT, as ASSERT cannot be used in a function that returns a
  // value; the text returned is then whatever the drive holds.
  std::string reorder(const std::string& listing) {
    drive.write("ZEL/UNPOP.TXT", listing);
    EXPECT_EQ(run(), 0) << host.output;
    return drive.read("ZEL/UNPOP.TXT");
  }

  TempDrive drive;
  TestHost host;
};

// An entry whose second character is a blank goes to the first group, the others to the second,
// and each group is in text order. Thus "1E+07 V" lies between "11 Z" and "25 W", as E sorts after
// 1 and the first character decides against 25.
TEST_F(RanklstTest, OneDigitCountsComeFirst) {
  struct Case {
    const char* what;
    std::string listing, reordered;
  } cases[] = {
      {"the two groups", " 5 A.ZIP\r\n 12 B.ZIP\r\n 0 C.ZIP\r\n 5 AA.ZIP\r\n",
       "0 C.ZIP\r\n5 A.ZIP\r\n5 AA.ZIP\r\n12 B.ZIP\r\n"},
      {"an empty listing", "", ""},
      {"the exponent form", " 1E+07 D.ZIP\r\n 3 E.ZIP\r\n", "3 E.ZIP\r\n1E+07 D.ZIP\r\n"},
      {"text order in the second group", " 25 W\r\n 1E+07 V\r\n 11 Z\r\n 100 Y\r\n 10 X\r\n",
       "10 X\r\n100 Y\r\n11 Z\r\n1E+07 V\r\n25 W\r\n"},
      {"a comma splits a line", " 3 A,B.ZIP\r\n", "3 A\r\nB.ZIP\r\n"},
      {"trailing blanks go", " 0 READ.ME \r\n", "0 READ.ME\r\n"},
      {"any blank second character", "XY\r\nX Y\r\n", "X Y\r\nXY\r\n"},
      {"short entries are kept", " 5 A.ZIP\r\n 7 B,C\r\n\r\n", "5 A.ZIP\r\n7 B\r\n\r\nC\r\n"},
      {"empty entries lead the second group", " 12 B\r\n\r\n 5 A\r\n   \r\n 10 C\r\n",
       "5 A\r\n\r\n\r\n10 C\r\n12 B\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(reorder(c.listing), c.reordered) << c.what;
  // The output is not cleared between the cases, so this covers all of them.
  EXPECT_EQ(host.output, "") << "nothing is shown on success";
}

TEST_F(RanklstTest, ASecondRunChangesNothing) {
  std::string once = reorder(" 5 A.ZIP\r\n 12 B.ZIP\r\n 0 C.ZIP\r\n 1E+07 D\r\n 5 AA.ZIP\r\n");
  // The first run drops the blank before each count, so the second reads different bytes but must
  // cut them into the same items.
  EXPECT_EQ(reorder(once), once);
}

TEST_F(RanklstTest, AMissingListingIsTheOnlyOutput) {
  EXPECT_EQ(run(), kFileNotFound);
  EXPECT_TRUE(host.output.starts_with("\r\nFile not found in module RANKLST  at address ")) << host.output;
  EXPECT_EQ(drive.entries("ZEL"), 0u);
}

TEST_F(RanklstTest, FailuresLeaveTheListingAsItWas) {
  std::string listing;
  // Counts of 0 to 12 fill both groups. Reordered, the listing has 2935 bytes, more than five
  // blocks of 512, so a failure at the fifth write is really met.
  for (int i = 0; i < 200; ++i) listing += std::string(" ") + std::to_string(i % 13) + " FILE" + std::to_string(i) + ".ZIP\r\n";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int error;
  } cases[] = {
      {"a read failure", [&] { host.fail(Call::read, HostError::other); }, kPathFileAccessError},
      {"a locked listing", [&] { host.fail(Call::open_output, HostError::locked); }, kPermissionDenied},
      {"disk full at a block", [&] { host.short_write(100); }, kDiskFull},
      {"disk full at a later block", [&] { host.short_write(0, 5); }, kDiskFull},
      {"a write failure", [&] { host.fail(Call::write, HostError::other, 2); }, kPathFileAccessError},
      {"a failing commit", [&] { host.fail(Call::close, HostError::device_failed, 2); }, kDeviceIOError},
  };
  for (const Case& c : cases) {
    drive.write("ZEL/UNPOP.TXT", listing);
    host.output.clear();
    // Armed after the listing is on the drive and just before the run, so that the run is what
    // meets the failure.
    c.arrange();
    EXPECT_EQ(run(), c.error) << c.what;
    EXPECT_TRUE(host.output.starts_with("\r\n" + std::string(message_text(c.error)) + " in module RANKLST  at"))
        << c.what << ": " << host.output;
    EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), listing) << c.what;
    EXPECT_EQ(drive.entries("ZEL"), 1u) << c.what << ": nothing left behind";
  }
}

TEST_F(RanklstTest, AListingThatOutgrowsThePoolIsLeftAsItWas) {
  std::string listing;
  // Starting at 10000 keeps each entry at 15 characters, 45000 in all, which is more than the pool
  // of this program can hold.
  for (int i = 0; i < 3000; ++i) listing += " 3 FILE" + std::to_string(10000 + i) + ".ZIP\r\n";
  drive.write("ZEL/UNPOP.TXT", listing);
  EXPECT_EQ(run(), kOutOfStringSpace);
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), listing);
}

TEST_F(RanklstTest, TheListingHasNoFixedCapacity) {
  std::string listing;
  // These 2500 entries have four characters each, 10000 in all: the text they take sets the limit,
  // not their number. Counts repeat every 90 entries, so "10 F" occurs 28 times and duplicates
  // must survive.
  for (int i = 0; i < 2500; ++i) listing += std::string(" ") + std::to_string(10 + i % 90) + " F\r\n";
  std::string reordered = reorder(listing);
  EXPECT_EQ(std::count(reordered.begin(), reordered.end(), '\n'), 2500);
  EXPECT_TRUE(reordered.starts_with("10 F\r\n10 F\r\n"));
}

}  // namespace
}  // namespace zel::testing
