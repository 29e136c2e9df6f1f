// The diagnostic line of a failure on the standard error: which file, as the program and the
// machine name it, and why, for each kind of cause; and none on a terminal.
#include "diagnostic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

#include "drive.h"
#include "program.h"
#include "test_host.h"

namespace zel::testing {
namespace {

// Runs any function as the phases of a program and collects its diagnostic lines in host.errors,
// which grows from run to run until a test clears it.
class DiagnosticTest : public ::testing::Test {
 protected:
  int run(const std::function<void(Program&)>& phases) {
    // Every run here uses this module, so the expected lines all begin with tallyrpt, whatever the
    // phases do.
    Program program(kTallyrptModule, 43338, host);
    return program.run(phases);
  }
  // The expected machine name, with the platform's separators. The caller chooses the case of the
  // letters: as on disk for a file that exists, as the program spells it for one that does not.
  std::string machine(const char* name) const {
    return drive.path(name).make_preferred().string();
  }

  TempDrive drive;
  TestHost host;
};

// On Windows the file system matches names without regard to case, and the machine's name of a
// file is the path as the program spells it.
std::string as_compared(std::string line) {
#ifdef _WIN32
  // The cast to unsigned char comes first because tolower is undefined for negative values, which
  // a plain char may hold.
  for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  // Elsewhere the line is returned unchanged, so there the case of each letter must match too.
  return line;
}

// Reads items up to the end of the file, so a failure set for the read call strikes while file 1
// is open.
void read_log(Program& program) {
  program.files().open_text_file("c:\\zel\\download.txt", 1, FileMode::Input);
  program.reader().begin_read(1);
  Text item;
  while (!program.files().end_of_file(1)) program.reader().read_text_item(item);
}

void write_listing(Program& program) {
  program.files().open_text_file("c:\\zel\\unpop.txt", 2, FileMode::Output);
  program.writer().select_file(2);
  // Far longer than the 100 given to short_write in the case of the short write.
  program.writer().write_line(std::string(600, 'x'));
  // The failing commit is met here: that case lets the line be written and makes the close fail.
  program.files().close_text_file(2);
}

TEST_F(DiagnosticTest, EachCauseIsToldInItsOwnWords) {
  drive.write("ZEL/DOWNLOAD.TXT", "a,b\r\n");
  const std::string log = " (" + machine("ZEL/DOWNLOAD.TXT") + "): ";
  // Lower case, unlike the log's name: no listing exists yet, so the machine's name keeps the
  // program's spelling.
  const std::string listing = " (" + machine("ZEL/unpop.txt") + "): ";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    void (*phases)(Program&);
    int status;
    std::string line;
  };
  const Case cases[] = {
      {"the system's reason for a failing read",
       [&] { host.fail(Call::read, HostStatus{HostError::other, DeviceFailure::none, false, 22}); }, read_log,
       kPathFileAccessError, "tallyrpt: C:\\ZEL\\DOWNLOAD.TXT" + log + host.system_reason(22)},
      {"a lock held by another program", [&] { host.fail(Call::open_input, HostError::locked); }, read_log,
       kPermissionDenied, "tallyrpt: C:\\ZEL\\DOWNLOAD.TXT" + log + "in use by another program (locked)"},
      {"a short write with no reason", [&] { host.short_write(100); }, write_listing, kDiskFull,
       "tallyrpt: C:\\ZEL\\UNPOP.TXT" + listing + "the disk is full"},
      {"a failing commit",
       [&] { host.fail(Call::close, HostStatus{HostError::access_denied, DeviceFailure::none, false, 13}); },
       write_listing, kPathFileAccessError, "tallyrpt: C:\\ZEL\\UNPOP.TXT" + listing + host.system_reason(13)},
      {"a drive with no folder", [] {},
       [](Program& program) { program.files().open_text_file("q:\\zel\\download.txt", 1, FileMode::Input); },
       kDeviceUnavailable, "tallyrpt: Q:\\ZEL\\DOWNLOAD.TXT: the drive names no directory"},
      {"a name that is no DOS name", [] {},
       [](Program& program) { program.files().open_text_file("c:\\zel\\a<b", 1, FileMode::Input); }, kBadFileName,
       "tallyrpt: c:\\zel\\a<b: not a DOS file name"},
      {"no file at all", [] {}, [](Program&) { raise_error(kOverflow, CallSite()); }, kOverflow,
       "tallyrpt: a number is too large"},
      {"a failure while a file is read", [] {},
       [](Program& program) {
         program.files().open_text_file("c:\\zel\\download.txt", 1, FileMode::Input);
         program.reader().begin_read(1);
         // The error itself names no file; the line gets one from the read begun above. The case
         // before it raises an error with no file in use, and its line holds the cause alone.
         raise_error(kOutOfStringSpace, CallSite());
       },
       kOutOfStringSpace,
       "tallyrpt: the text storage is full while reading C:\\ZEL\\DOWNLOAD.TXT (" + machine("ZEL/DOWNLOAD.TXT") + ")"},
  };
  for (const Case& c : cases) {
    // One host serves all the cases, so the lines and the failures set by the case before must go
    // first. The order matters: arrange comes after forget_failures, which would otherwise drop
    // what it sets.
    host.errors.clear();
    host.forget_failures();
    c.arrange();
    EXPECT_EQ(run(c.phases), c.status) << c.what;
    // The whole text is compared, so a second line or a missing line end fails the case as well.
    EXPECT_EQ(as_compared(host.errors), as_compared(c.line + std::string(kErrorLineEnd))) << c.what;
  }
}

TEST_F(DiagnosticTest, ATerminalGetsNoLineAndANormalEndNone) {
  // The run still fails with its usual status; only the line is left out.
  host.error_terminal = true;
  EXPECT_EQ(run([](Program& program) { program.files().open_text_file("c:\\zel\\none", 1, FileMode::Input); }),
            kFileNotFound);
  EXPECT_EQ(host.errors, "");
  // Set back so that the silence of the next run comes from its normal end and not from the
  // terminal.
  host.error_terminal = false;
  EXPECT_EQ(run([](Program& program) { program.console().write_console_line("done"); }), 0);
  EXPECT_EQ(host.errors, "");
}

// Each report of a run's end has its line: a failure, then a close that fails too.
TEST_F(DiagnosticTest, EveryReportHasItsLine) {
  drive.write("ZEL/DOWNLOAD.TXT", "a\r\n");
  // The failure waits for the first close. The second open fails while file 1 is still open, so it
  // is the closing of file 1 at the run's end that meets it.
  host.fail(Call::close, HostStatus{HostError::access_denied, DeviceFailure::none, false, 13});
  // The status stays that of the first failure, file not found, although a close fails after it.
  EXPECT_EQ(run([](Program& program) {
              program.files().open_text_file("c:\\zel\\download.txt", 1, FileMode::Input);
              program.files().open_text_file("c:\\zel\\zelfiles.lst", 2, FileMode::Input);
            }),
            kFileNotFound);
  const std::string end(kErrorLineEnd);
  // Stops before the cause, which this test leaves open; the file does not exist, hence the lower
  // case in the machine's name.
  const std::string first = "tallyrpt: C:\\ZEL\\ZELFILES.LST (" + machine("ZEL/zelfiles.lst") + "): ";
  const std::string second =
      "tallyrpt: C:\\ZEL\\DOWNLOAD.TXT (" + machine("ZEL/DOWNLOAD.TXT") + "): " + host.system_reason(13) + end;
  ASSERT_TRUE(as_compared(host.errors).starts_with(as_compared(first))) << host.errors;
  // The line end put before the second report proves that it starts on a line of its own.
  EXPECT_TRUE(as_compared(host.errors).ends_with(as_compared(end + second))) << host.errors;
  // With the start and the end checked above, two line feeds mean that nothing stands between the
  // two reports.
  EXPECT_EQ(std::count(host.errors.begin(), host.errors.end(), '\n'), 2) << host.errors;
}

TEST(ShortDiagnosticLineTest, NamesTheProgramAndThePlainCause) {
  // Made from a module and an error code alone, with no Program or host. The module's name comes
  // out in lower case, with no blank before the colon.
  EXPECT_EQ(ShortDiagnosticLine(kRanklstModule, kOutOfStringSpace).view(),
            "ranklst: the text storage is full (out of memory for more)" + std::string(kErrorLineEnd));
}

}  // namespace
}  // namespace zel::testing
