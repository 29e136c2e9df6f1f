// The program frame: the report of a fatal error, the ending, and the exit status.
#include "program.h"

#include <gtest/gtest.h>

#include <iterator>
#include <new>
#include <regex>
#include <set>
#include <string>

#include "drive.h"
#include "raises.h"
#include "test_host.h"

namespace zel::testing {
namespace {

// Passes short lambdas as the phases of a Program and checks what is left afterwards: the returned
// status, the text on the host and the files on a temporary drive. A phase can end its run early
// by raising an error or throwing std::bad_alloc, which the run turns into a report and a number.
// Files that a phase leaves open are settled as the run ends, so some tests arm a host failure
// late in a phase to hit just that stage. The table of device failures calls its mapping directly,
// without a run.
class ProgramTest : public ::testing::Test {
 protected:
  // The Program lives only for this call, while drive and host last for the whole test. The files
  // can thus be checked once the run is over, but host.output grows from run to run, so a test
  // that runs in a loop clears it first.
  int run(std::string_view module, const std::function<void(Program&)>& phases) {
    Program program(module, 43338, host);
    return program.run(phases);
  }

  TempDrive drive;
  TestHost host;
};

// The module name must fill exactly eight characters. The dot does not match a line end, so
// regex_match, which has to take the whole text, accepts one report and refuses two.
const std::regex kReport("\r\n(.*) in module (.{8}) at address ([0-9A-F]{4}:[0-9A-F]{4})\r\n");

TEST_F(ProgramTest, AFatalErrorIsReportedAndEndsTheRunWithItsNumber) {
  int status = run(kTallyrptModule, [](Program& program) {
    program.console().write_console_line("Inputting download.txt file");
    program.files().open_text_file("c:\\zel\\download.txt", 1, FileMode::Input);
    ADD_FAILURE() << "the run goes on after the failure";
  });
  EXPECT_EQ(status, kFileNotFound);
  std::smatch report;
  // The console line is cut off by its length, CR LF included, so that only the report is matched.
  // The rest needs a named string because the matches in `report` point into it.
  std::string tail = host.output.substr(std::string("Inputting download.txt file\r\n").size());
  ASSERT_TRUE(std::regex_match(tail, report, kReport)) << host.output;
  EXPECT_EQ(report[1], "File not found");
  EXPECT_EQ(report[2], "TALLYRPT");
}

TEST_F(ProgramTest, MemoryThatRunsOutIsOutOfMemory) {
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  int status = run(kRanklstModule, [](Program& program) {
    program.files().open_text_file("c:\\zel\\unpop.txt", 1, FileMode::Output);
    program.writer().select_file(1);
    program.writer().write_line("new");
    // Thrown while the listing is open with a line written, so the ending must both map the
    // exception to an error number and give up the new listing.
    throw std::bad_alloc();
  });
  EXPECT_EQ(status, kOutOfMemory);
  std::smatch report;
  ASSERT_TRUE(std::regex_match(host.output, report, kReport)) << host.output;
  EXPECT_EQ(report[1], "Out of memory");
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 1u);
}

TEST_F(ProgramTest, TheRanklstModuleNameKeepsItsTrailingBlank) {
  run(kRanklstModule, [](Program&) { substring("", 0, 1); });
  // RANKLST has seven letters in a field of eight, so two blanks stand before "at": the padding
  // and the separator.
  EXPECT_TRUE(host.output.starts_with("\r\nIllegal function call in module RANKLST  at address ")) << host.output;
}

TEST_F(ProgramTest, TheLocationNamesTheCallAndStaysTheSame) {
  std::set<std::string> locations;
  for (int line = 0; line < 2; ++line)
    for (int again = 0; again < 2; ++again) {
      host.output.clear();
      run(kTallyrptModule, [line](Program& program) {
        // The branches look alike but must stay two statements, since the location comes from
        // where the call stands in the source. Four runs then insert two distinct addresses;
        // folding the branches into one would leave a single address.
        if (line == 0) program.files().end_of_file(9);
        else program.files().end_of_file(9);
      });
      std::smatch report;
      ASSERT_TRUE(std::regex_match(host.output, report, kReport)) << host.output;
      locations.insert(report[3]);
    }
  EXPECT_EQ(locations.size(), 2u) << "two calls, two locations, each the same in every run";
}

TEST_F(ProgramTest, MessagesOfEveryNumber) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {
      {5, "Illegal function call"}, {6, "Overflow"}, {7, "Out of memory"}, {11, "Division by zero"},
      {14, "Out of string space"}, {16, "String formula too complex"}, {24, "Device timeout"},
      {25, "Device fault"}, {27, "Out of paper"}, {52, "Bad file name or number"}, {53, "File not found"},
      {54, "Bad file mode"}, {55, "File already open"}, {57, "Device I/O error"}, {61, "Disk full"},
      {62, "Input past end of file"}, {64, "Bad file name"}, {67, "Too many files"},
      {68, "Device unavailable"}, {70, "Permission denied"}, {71, "Disk not ready"},
      {72, "Disk-media error"}, {75, "Path/File access error"}, {76, "Path not found"},
      {1, "Unprintable error"}, {200, "Unprintable error"},
  };
  for (const Case& c : cases) {
    host.output.clear();
    // A number without a message of its own, such as 1 or 200, still comes back unchanged as the
    // status; only its text falls back to the general one.
    EXPECT_EQ(run(kTallyrptModule, [&](Program&) { raise_error(c.number, CallSite()); }), c.number);
    EXPECT_TRUE(host.output.starts_with(std::string("\r\n") + c.text + " in module TALLYRPT at address "))
        << host.output;
  }
}

// What a failing disk or device reports, as the number the run ends with.
TEST_F(ProgramTest, DeviceFailuresEndTheRunWithTheirErrors) {
  // The kind alone does not decide the number: not_ready gives kDeviceTimeout on a character
  // device but kDiskNotReady on a disk. Even none must raise, as kDeviceIOError.
  struct Case {
    DeviceFailure kind;
    bool on_character_device;
    int number;
  } cases[] = {
      {DeviceFailure::sharing_violation, false, kPermissionDenied},
      {DeviceFailure::write_protected, false, kPermissionDenied},
      {DeviceFailure::unknown_unit, false, kDeviceUnavailable},
      {DeviceFailure::out_of_paper, true, kOutOfPaper},
      {DeviceFailure::write_fault, true, kDeviceFault},
      {DeviceFailure::not_ready, true, kDeviceTimeout},
      {DeviceFailure::not_ready, false, kDiskNotReady},
      {DeviceFailure::unknown_media, false, kDiskMediaError},
      {DeviceFailure::unknown_media, true, kDeviceIOError},
      {DeviceFailure::general, false, kDeviceIOError},
      {DeviceFailure::none, false, kDeviceIOError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(raised_by([&] { on_device_failure(c.kind, c.on_character_device, CallSite()); }), c.number)
        << static_cast<int>(c.kind) << (c.on_character_device ? " on a character device" : " on a disk");
}

TEST_F(ProgramTest, ANormalEndClosesEveryFileAndReturnsZero) {
  int status = run(kTallyrptModule, [](Program& program) {
    program.files().open_text_file("c:\\zel\\unpop.txt", 1, FileMode::Output);
    program.writer().select_file(1);
    // The phase leaves file 1 open, so the line can be on the drive afterwards only if the run's
    // ending closes the file.
    program.writer().write_line("kept");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(host.output, "");
  EXPECT_EQ(drive.read("ZEL/unpop.txt"), "kept\r\n");
}

TEST_F(ProgramTest, AFailingCloseAtTheNormalEndIsTheOnlyReport) {
  int status = run(kTallyrptModule, [this](Program& program) {
    program.files().open_text_file("c:\\zel\\unpop.txt", 1, FileMode::Output);
    program.writer().select_file(1);
    program.writer().write_line("lost");
    // Armed after the line is written, so it is met only when the ending puts the held bytes on
    // the drive. The phase itself has succeeded by then.
    host.short_write(2);
  });
  EXPECT_EQ(status, kDiskFull);
  EXPECT_TRUE(std::regex_match(host.output, kReport)) << host.output;
  EXPECT_FALSE(drive.exists("ZEL/unpop.txt"));
}

TEST_F(ProgramTest, AFailureWhileFilesCloseAfterAReportIsASecondReport) {
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  drive.write("ZEL/DOWNLOAD.TXT", "x\r\n");
  int status = run(kTallyrptModule, [this](Program& program) {
    program.files().open_text_file("c:\\zel\\unpop.txt", 1, FileMode::Output);
    program.writer().select_file(1);
    program.writer().write_line("new");
    program.files().open_text_file("c:\\zel\\download.txt", 2, FileMode::Input);
    // Armed just before the phase raises its own error, so the close that fails is one made while
    // the run is already ending.
    host.fail(Call::close, HostError::locked);
    substring("x", 0, 0);
  });
  EXPECT_EQ(status, kIllegalFunctionCall) << "the number of the first report";
  // As the dot stops at line ends, this matches exactly two reports, in the order in which the
  // failures happened.
  std::regex two_reports("\r\nIllegal function call in .*\r\n\r\nPermission denied in .*\r\n");
  EXPECT_TRUE(std::regex_match(host.output, two_reports)) << host.output;
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n") << "an unfinished listing never replaces the old one";
  EXPECT_EQ(drive.entries("ZEL"), 2u);
}

// Each file that fails to close at the normal end is reported, the first one's number is the
// status, and a user at the console is asked for a key once they are shown.
TEST_F(ProgramTest, FailingClosesAtTheNormalEndAreEachReported) {
  struct Case {
    const char* what;
    int failing_closes;  // of the two listings written
    bool console;
    int status;
    int reports;
    // The wait comes once per run, not once per report: two failed closes at the console still
    // give 1. It is 0 without a console or without a report.
    int keys_waited;
  } cases[] = {
      {"one close fails, at the console", 1, true, kPermissionDenied, 1, 1},
      {"both closes fail", 2, false, kPermissionDenied, 2, 0},
      {"both closes fail, at the console", 2, true, kPermissionDenied, 2, 1},
      {"every close goes well, at the console", 0, true, 0, 0, 0},
  };
  const std::regex one_report("\r\n[^\r\n]+ in module TALLYRPT at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  for (const Case& c : cases) {
    // Both listings are written afresh for each case, because a close that went well in an earlier
    // case has replaced the old text that is counted below.
    drive.write("ZEL/ONE.TXT", "old\r\n");
    drive.write("ZEL/TWO.TXT", "old\r\n");
    // A host for each case starts the output, the count of keys and the armed failures anew. The
    // fixture's run() is bypassed because it would use the shared host.
    TestHost console_host;
    console_host.output_console = console_host.input_console = c.console;
    Program program(kTallyrptModule, 43338, console_host);
    int status = program.run([&](Program& program) {
      for (int number : {1, 2}) {
        const char* path = number == 1 ? "c:\\zel\\one.txt" : "c:\\zel\\two.txt";
        program.files().open_text_file(path, number, FileMode::Output);
        program.writer().select_file(number);
        program.writer().write_line("new");
      }
      // Refuses the first closes of the ending: with failing_closes 1 only the first fails and the
      // other listing is still replaced, so one old and one new are expected.
      for (int nth = 1; nth <= c.failing_closes; ++nth) console_host.fail(Call::close, HostError::locked, nth);
    });
    EXPECT_EQ(status, c.status) << c.what;
    const std::string& output = console_host.output;
    // The empty braces make the iterator that marks the end of the matches, so the distance is the
    // number of reports.
    auto reports = std::distance(std::sregex_iterator(output.begin(), output.end(), one_report), {});
    EXPECT_EQ(reports, c.reports) << c.what << ": " << output;
    EXPECT_EQ(console_host.keys_waited, c.keys_waited) << c.what;
    // A listing that failed to close keeps its old contents; one that closed is the new one.
    int kept_old = (drive.read("ZEL/ONE.TXT") == "old\r\n") + (drive.read("ZEL/TWO.TXT") == "old\r\n");
    int made_new = (drive.read("ZEL/ONE.TXT") == "new\r\n") + (drive.read("ZEL/TWO.TXT") == "new\r\n");
    EXPECT_EQ(kept_old, c.failing_closes) << c.what;
    EXPECT_EQ(made_new, 2 - c.failing_closes) << c.what;
    EXPECT_EQ(drive.entries("ZEL"), 2u) << c.what << ": something left beside the listings";
  }
}

}  // namespace
}  // namespace zel::testing
