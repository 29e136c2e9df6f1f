// What the programs show on a terminal, and when they wait for a key, as the console's
// streams are the terminal or redirected.
#include <gtest/gtest.h>

#include <string>

#include "drive.h"
#include "program.h"
#include "raises.h"
#include "reorder.h"
#include "screen.h"
#include "tally.h"
#include "tallyrpt.h"
#include "test_host.h"

namespace zel::testing {
namespace {

// The report line up to its address. The tests compare only this start, so none of them depends on
// the address that follows.
const std::string kNotFound = "File not found in module TALLYRPT at address ";

class ConsoleTest : public ::testing::Test {
 protected:
  // Matches the Screen that screen() builds with no size given; the narrow terminal test sets its
  // own width on both sides.
  void SetUp() override { host.display_columns_ = 80; }
  int run_tallyrpt() {
    // A new Program for each call, but on the fixture's host, so the display, the output and the
    // count of keys add up over runs until the host is replaced.
    Program program(kTallyrptModule, kTallyrptPool, host);
    return program.run(zel::run_tallyrpt);
  }
  // Replays everything sent to the display so far into a new Screen, so it shows the state at the
  // end and not each step on the way.
  Screen screen() const {
    Screen shown;
    shown.feed(host.display);
    return shown;
  }

  TempDrive drive;
  TestHost host;
};

TEST_F(ConsoleTest, ANormalEndShowsThreeLines) {
  // Both inputs exist but are empty: the run passes through all its phases and ends with status 0,
  // having nothing to list.
  drive.write("ZEL/DOWNLOAD.TXT", "");
  drive.write("ZEL/ZELFILES.LST", "");
  host.output_console = host.input_console = true;
  EXPECT_EQ(run_tallyrpt(), 0);
  Screen shown = screen();
  EXPECT_EQ(shown.line(1), "Inputting download.txt file");
  EXPECT_EQ(shown.line(2), "Sorting download names");
  EXPECT_EQ(shown.line(3), "Compiling C:\\ZEL\\UNPOP.TXT listing");
  EXPECT_EQ(shown.line(4), "");
  EXPECT_EQ(shown.cursor_line(), 4);
  EXPECT_EQ(shown.cursor_column(), 1);
  EXPECT_EQ(host.output, "") << "the lines go to the display";
  EXPECT_EQ(host.keys_waited, 0);
  EXPECT_FALSE(host.in_run) << "the run's settings are put back";
}

TEST_F(ConsoleTest, ANarrowTerminalIsAFortyColumnDisplay) {
  host.output_console = true;
  host.display_columns_ = 60;
  Program program(kTallyrptModule, kTallyrptPool, host);
  program.run([](Program& tallyrpt) {
    tallyrpt.console().clear_screen();
    tallyrpt.console().write_console_line(std::string(45, 'n'));
  });
  // As wide as the terminal, so the break after 40 bytes must come from the program and not from
  // the screen's own edge.
  Screen shown(25, 60);
  shown.feed(host.display);
  EXPECT_EQ(shown.line(1), std::string(40, 'n'));
  EXPECT_EQ(shown.line(2), std::string(5, 'n'));
}

TEST_F(ConsoleTest, AFailureOnTheConsoleWaitsForAKey) {
  host.output_console = host.input_console = true;
  // The drive holds no DOWNLOAD.TXT, so the run fails just after its first console line.
  EXPECT_EQ(run_tallyrpt(), kFileNotFound);
  Screen shown = screen();
  EXPECT_EQ(shown.line(1), "Inputting download.txt file");
  EXPECT_EQ(shown.line(2), "");
  EXPECT_TRUE(shown.line(3).starts_with(kNotFound)) << shown.line(3);
  EXPECT_EQ(shown.line(4), "");
  EXPECT_EQ(shown.line(5), "Hit any key to return to system");
  EXPECT_EQ(shown.cursor_line(), 6);
  EXPECT_EQ(shown.cursor_column(), 1);
  EXPECT_EQ(host.keys_waited, 1);
}

TEST_F(ConsoleTest, ARedirectedStreamMeansNoPrompt) {
  // Standard output redirected: the display is cleared and stays blank.
  EXPECT_EQ(run_tallyrpt(), kFileNotFound);
  Screen shown = screen();
  for (int line = 1; line <= 25; ++line) EXPECT_EQ(shown.line(line), "");
  EXPECT_TRUE(host.output.starts_with("Inputting download.txt file\r\n\r\n" + kNotFound)) << host.output;
  EXPECT_TRUE(host.output.ends_with("\r\n"));
  EXPECT_EQ(host.keys_waited, 0);

  // Only the standard input redirected: the report is shown, but no prompt.
  host = TestHost();
  // The new host has lost the width that SetUp gave the first one.
  host.display_columns_ = 80;
  host.output_console = true;
  EXPECT_EQ(run_tallyrpt(), kFileNotFound);
  shown = screen();
  EXPECT_TRUE(shown.line(3).starts_with(kNotFound));
  EXPECT_EQ(shown.line(5), "");
  EXPECT_EQ(host.keys_waited, 0);
}

TEST_F(ConsoleTest, AReportStartsAtTheCursor) {
  host.output_console = host.input_console = true;
  host.cursor = {7, 1};
  Program program(kRanklstModule, kRanklstPool, host);
  EXPECT_EQ(program.run(run_ranklst), kFileNotFound);
  Screen shown = screen();
  EXPECT_EQ(host.cursor_queries, 1);
  EXPECT_TRUE(shown.line(8).starts_with("File not found in module RANKLST  at address ")) << shown.line(8);
  EXPECT_EQ(shown.line(10), "Hit any key to return to system");
}

TEST_F(ConsoleTest, RanklstShowsNothingOnSuccess) {
  host.output_console = host.input_console = true;
  drive.write("ZEL/UNPOP.TXT", " 5 A.ZIP\r\n");
  Program program(kRanklstModule, kRanklstPool, host);
  EXPECT_EQ(program.run(run_ranklst), 0);
  EXPECT_EQ(host.display, "");
  EXPECT_EQ(host.output, "");
  // With nothing to show, the terminal is not even asked for its cursor.
  EXPECT_EQ(host.cursor_queries, 0);
}

TEST_F(ConsoleTest, AFailingCloseAtTheEndIsReportedWithThePrompt) {
  drive.write("ZEL/DOWNLOAD.TXT", "");
  // The name and its blanks fill 20 bytes (5 + 15) before the 1.
  drive.write("ZEL/ZELFILES.LST", std::string("A.ZIP") + std::string(15, ' ') + "1\r\n");
  host.output_console = host.input_console = true;
  host.fail(Call::close, HostError::disk_full, 3);  // the log, the file list, then the listing
  EXPECT_EQ(run_tallyrpt(), kDiskFull);
  Screen shown = screen();
  EXPECT_EQ(shown.line(3), "Compiling C:\\ZEL\\UNPOP.TXT listing");
  EXPECT_TRUE(shown.line(5).starts_with("Disk full in module TALLYRPT at address ")) << shown.line(5);
  EXPECT_EQ(shown.line(7), "Hit any key to return to system");
  EXPECT_EQ(host.keys_waited, 1);
  // A listing whose close failed must not stay behind under its final name.
  EXPECT_FALSE(drive.exists("ZEL/UNPOP.TXT"));
}

}  // namespace
}  // namespace zel::testing
