// The real programs, run as a user runs them: standard output redirected, no terminal.
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "drive.h"
#include "host.h"
#include "version.h"

namespace zel::testing {
namespace {

// The line end of the programs' answers to arguments: the C library's, in text mode.
#ifdef _WIN32
constexpr const char* kNewline = "\r\n";
#else
constexpr const char* kNewline = "\n";
#endif

// Runs `program` with `arguments` from `directory`, with no standard input and its standard
// output and error in the files named; returns its exit status, or -1 when it did not exit.
int run_command(const char* program, const std::string& arguments, const std::string& directory,
                const std::string& output, const std::string& error) {
#ifdef _WIN32
  // A child can use only handles marked inheritable, and only when CreateProcessA is also told to
  // inherit. The TRUE here and the TRUE in that call are both needed for the redirection to reach
  // the program.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open = [&](const std::string& path, DWORD access, DWORD disposition) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, disposition, 0, nullptr);
  };
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = open("NUL", GENERIC_READ, OPEN_EXISTING);
  start.hStdOutput = open(output, GENERIC_WRITE, CREATE_ALWAYS);
  // When both streams name one file they share one handle. A second CREATE_ALWAYS open would
  // truncate the file again and keep its own write position, so the two streams would overwrite
  // each other.
  start.hStdError = error == output ? start.hStdOutput : open(error, GENERIC_WRITE, CREATE_ALWAYS);
  // The program is quoted so that a path with spaces stays one token. The arguments are appended
  // bare, so "--help more" reaches the program as two arguments.
  std::string command = "\"" + std::string(program) + "\" " + arguments;
  PROCESS_INFORMATION process{};
  int status = -1;
  // With no application name given, Windows takes the program from the quoted first token. The
  // command line parameter is a pointer to writable characters, hence data() on a string that is
  // not const.
  if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(), &start, &process)) {
    // The exit code is final only after the process has ended; asked for earlier, it would be the
    // "still active" value. If creation or the query fails, status stays -1.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code;
    if (GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // These are the parent's own copies of the handles. They were opened without delete sharing, so
  // the callers could not remove the capture files while they stayed open.
  CloseHandle(start.hStdInput);
  CloseHandle(start.hStdOutput);
  if (start.hStdError != start.hStdOutput) CloseHandle(start.hStdError);
  return status;
#else
  // The redirections belong to the program, not to cd, and && keeps the program from running in
  // the wrong place when cd fails. Since cd comes first, a relative program or output path would
  // be resolved from `directory`. Paths are quoted against spaces, while the arguments are left
  // for the shell to split.
  std::string command = "cd '" + directory + "' && '" + program + "' " + arguments + " </dev/null >'" + output + "' " +
                        (error == output ? std::string("2>&1") : "2>'" + error + "'");
  int result = std::system(command.c_str());
  // std::system returns a wait status, not the exit status itself, so a program ending with 53 has
  // to be decoded before the number can be compared.
  return WIFEXITED(result) ? WEXITSTATUS(result) : -1;
#endif
}

struct Outcome {
  int status = -1;
  std::string output;
  std::string errors;  // the standard error's bytes
};

// Runs a program from `directory` with its standard output and error in files and no
// standard input.
Outcome run_program(const char* program, const TempDrive& drive, const std::string& directory = "") {
  // The captures lie outside ZEL, so the tests that count the entries of ZEL don't count them.
  std::string output = drive.path("stdout").string(), errors = drive.path("stderr").string();
  Outcome run;
  // An empty `directory` means the root of the temporary drive, the folder that holds ZEL. No
  // arguments are passed, so this is the programs' normal run.
  run.status = run_command(program, "", directory.empty() ? drive.root().string() : directory, output, errors);
  run.output = drive.read("stdout");
  run.errors = drive.read("stderr");
  // Both files are read before they are removed. Removing them leaves the drive as the program
  // left it, so a test can run several programs on one drive in turn.
  std::filesystem::remove(output);
  std::filesystem::remove(errors);
  return run;
}

// Used with regex_match, so the progress line, the blank line and the report must be the whole
// output. The address is checked only for its form, four hex digits on each side of the colon; the
// test compares two runs to show that it is stable.
const std::regex kMissingLog(
    "Inputting download\\.txt file\r\n\r\nFile not found in module TALLYRPT at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");

// Status 53 goes with "File not found". The old listing is put there first to show that a run
// failing on its input leaves the previous result alone.
TEST(ProcessTest, AMissingLogIsReportedWithItsNumber) {
  TempDrive drive;
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  Outcome first = run_program(TALLYRPT_EXE, drive);
  EXPECT_EQ(first.status, 53);
  EXPECT_TRUE(std::regex_match(first.output, kMissingLog)) << first.output;
  EXPECT_EQ(run_program(TALLYRPT_EXE, drive).output, first.output) << "the location is the same in every run";
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n");
  // The log's line names the file as the program and as the machine name it, and the cause.
  EXPECT_TRUE(std::regex_match(first.errors, std::regex("tallyrpt: C:\\\\ZEL\\\\DOWNLOAD\\.TXT \\(.+[/\\\\]ZEL[/\\\\]download\\.txt\\): "
                                                        "[^\r\n]+\r?\n", std::regex::icase)))
      << first.errors;
#ifndef _WIN32
  // Here the system's message is known, so the whole line is compared exactly, where the pattern
  // above accepts any cause.
  EXPECT_EQ(first.errors, "tallyrpt: C:\\ZEL\\DOWNLOAD.TXT (" + drive.path("ZEL/download.txt").string() +
                              "): " + std::strerror(ENOENT) + "\n");
#endif
}

#ifndef _WIN32
// On Windows, C: is the system's own drive.
TEST(ProcessTest, DriveCIsTheStartDirectoryUnlessNamed) {
  TempDrive drive;
  // The variable has to be gone before the program starts, because it would name another folder as
  // drive C.
  unset_variable("DOS_DRIVE_C");
  std::filesystem::create_directories(drive.path("start/zel"));
  // The mixed-case names show that files are found whatever the case of their spelling. Both are
  // empty, which is enough for a run that ends with 0 and still makes a listing.
  drive.write("start/zel/Download.Txt", "");
  drive.write("start/zel/ZelFiles.Lst", "");
  // The start folder lies one level below the drive's root, and only it holds a zel folder, so a
  // program that looked in the root would find no log.
  Outcome run = run_program(TALLYRPT_EXE, drive, drive.path("start").string());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(drive.exists("start/zel/unpop.txt"));
}
#endif

// The fault ends the process where it comes, unwinding nothing: the report is the one a fatal
// error writes there, and the listing being written goes, the old one kept.
TEST(ProcessTest, ADivideFaultEndsTheRunWithDivisionByZeroAndKeepsTheOldListing) {
  TempDrive drive;
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  Outcome run = run_program(DIVIDE_FAULT_EXE, drive);
  EXPECT_EQ(run.status, 11) << "Division by zero";
  // The report pads the module name to eight characters: DIVIDE gets two spaces, then comes the
  // one before "at", three in all. TALLYRPT fills the eight and shows one space.
  EXPECT_TRUE(std::regex_match(
      run.output, std::regex("Dividing\r\n\r\nDivision by zero in module DIVIDE   at address [0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << run.output;
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n");
  // The single entry is the old UNPOP.TXT; a partly written new listing would make it two.
  EXPECT_EQ(drive.entries("ZEL"), 1u) << "the new listing is removed";
  EXPECT_TRUE(std::regex_match(run.errors, std::regex("divide: division by zero\r?\n"))) << run.errors;
}

// This program prints no progress line, so its output starts directly with the line break that
// precedes a report. RANKLST has seven letters, hence two spaces before "at".
TEST(ProcessTest, RanklstReportsAMissingListing) {
  TempDrive drive;
  Outcome run = run_program(RANKLST_EXE, drive);
  EXPECT_EQ(run.status, 53);
  EXPECT_TRUE(std::regex_match(
      run.output, std::regex("\r\nFile not found in module RANKLST  at address [0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << run.output;
  EXPECT_TRUE(std::regex_match(run.errors, std::regex("ranklst: C:\\\\ZEL\\\\UNPOP\\.TXT \\(.+\\): [^\r\n]+\r?\n")))
      << run.errors;
}

// The two programs form a chain: the second reads the listing the first one wrote and replaces it,
// so their order matters.
TEST(ProcessTest, TheExampleDriveGivesTheLeastDownloadedFilesFirst) {
  TempDrive drive;
  std::filesystem::copy(EXAMPLE_DIR, drive.root(), std::filesystem::copy_options::recursive |
                                                        std::filesystem::copy_options::overwrite_existing);
  Outcome tallyrpt = run_program(TALLYRPT_EXE, drive);
  EXPECT_EQ(tallyrpt.status, 0);
  EXPECT_EQ(tallyrpt.errors, "") << "a normal end writes nothing on the standard error";
  EXPECT_EQ(tallyrpt.output,
            "Inputting download.txt file\r\nSorting download names\r\nCompiling C:\\ZEL\\UNPOP.TXT listing\r\n");
  // The first listing is not ordered by count, and each line starts with a space before the
  // number.
  EXPECT_EQ(drive.read("ZEL/unpop.txt"),
            " 14 GAMES.ZIP\r\n 3 CHESS.ARC\r\n 11 PKZ110.EXE\r\n 9 QMODEM.ZIP\r\n 12 TETRIS.ZIP\r\n"
            " 5 README.TXT\r\n 2 EDITOR.ZIP\r\n 1 FONTS.ARC\r\n 0 MODEMS.DOC\r\n 4 BASIC.ZIP\r\n"
            " 0 WEATHER.ZIP\r\n 0 STARS.ZIP\r\n");

  Outcome ranklst = run_program(RANKLST_EXE, drive);
  EXPECT_EQ(ranklst.status, 0);
  EXPECT_EQ(ranklst.output, "");
  EXPECT_EQ(ranklst.errors, "");
  // The counts are now in numeric order, 9 before 11, where a text comparison would put 11 first,
  // and the leading space is gone. Files with equal counts come out by name: STARS.ZIP precedes
  // WEATHER.ZIP, though the first listing had them the other way round.
  EXPECT_EQ(drive.read("ZEL/unpop.txt"),
            "0 MODEMS.DOC\r\n0 STARS.ZIP\r\n0 WEATHER.ZIP\r\n1 FONTS.ARC\r\n2 EDITOR.ZIP\r\n3 CHESS.ARC\r\n"
            "4 BASIC.ZIP\r\n5 README.TXT\r\n9 QMODEM.ZIP\r\n11 PKZ110.EXE\r\n12 TETRIS.ZIP\r\n14 GAMES.ZIP\r\n");
}

#ifdef _WIN32
// A listing that another program has open, for reading only, is not replaced under it.
TEST(ProcessTest, AListingHeldByAnotherProgramIsPermissionDenied) {
  TempDrive drive;
  std::filesystem::copy(EXAMPLE_DIR, drive.root(), std::filesystem::copy_options::recursive |
                                                        std::filesystem::copy_options::overwrite_existing);
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  // The handle shares reading only. While it is open, Windows refuses others who want to write,
  // delete or rename over the file, which is what replacing the listing needs.
  HANDLE other = CreateFileW(drive.path("ZEL/UNPOP.TXT").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  Outcome run = run_program(TALLYRPT_EXE, drive);
  CloseHandle(other);
  EXPECT_EQ(run.status, 70);
  // A search anchored at the end, not a full match, because progress lines come before the report.
  EXPECT_TRUE(std::regex_search(run.output, std::regex("\r\nPermission denied in module TALLYRPT at address "
                                                        "[0-9A-F]{4}:[0-9A-F]{4}\r\n$")))
      << run.output;
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n");
  // The log, the file list and the old listing; a leftover of the new listing would be a fourth.
  EXPECT_EQ(drive.entries("ZEL"), 3u);
}
#endif

TEST(ProcessTest, ALogThatOutgrowsThePoolStopsWithOutOfStringSpace) {
  TempDrive drive;
  std::string log;
  // Starting at 10000 gives every name five digits and makes all 5000 distinct, from FILE10000.ZIP
  // to FILE14999.ZIP. At 13 characters each, the names alone come to 65,000 characters.
  for (int i = 0; i < 5000; ++i) log += "(D),d,t,u,FILE" + std::to_string(10000 + i) + ".ZIP,1,2,3\r\n";
  drive.write("ZEL/DOWNLOAD.TXT", log);
  drive.write("ZEL/ZELFILES.LST", "");
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  Outcome run = run_program(TALLYRPT_EXE, drive);
  EXPECT_EQ(run.status, 14);
  // The report follows the first progress line directly, so the space runs out while the log is
  // being read, before any sorting.
  EXPECT_TRUE(run.output.starts_with("Inputting download.txt file\r\n\r\nOut of string space in module TALLYRPT"))
      << run.output;
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 3u);
}

// A disk file is read 64 KiB at a time, so an item longer than the longest text may lie whole
// in what one read holds; it is refused with 5 all the same, before its room is asked for (in
// the log, the longest text itself outgrows the pool once the count table keeps a copy).
TEST(ProcessTest, AnItemLongerThanTheLongestTextIsIllegal) {
  // 32767 is the greatest length a text may have, so these two strings sit on either side of the
  // limit.
  const std::string longest(32767, 'x'), too_long(32768, 'x');
  std::string a_piece_of_lines;
  while (a_piece_of_lines.size() < kHostPiece) a_piece_of_lines += "A short line, not a file entry.\r\n";
  // The filler is cut two bytes short and closed with a line end, so it is exactly kHostPiece
  // bytes long. The overlong item after it then starts at the first byte of the next read.
  a_piece_of_lines.resize(kHostPiece - 2);
  a_piece_of_lines += "\r\n";
  // Each row replaces one input file and names the expected status. The pairs of 32767 and 32768
  // characters show where the limit falls, and the quoted row shows that it holds for a quoted
  // item too.
  struct Case {
    const char* program;
    const char* file;
    std::string bytes;
    int status;
    const char* report;  // the start of the failure's report
  } cases[] = {
      {TALLYRPT_EXE, "ZEL/ZELFILES.LST", longest + "\r\n", 0, ""},
      {TALLYRPT_EXE, "ZEL/ZELFILES.LST", too_long + "\r\n", 5, "Illegal function call in module TALLYRPT"},
      {TALLYRPT_EXE, "ZEL/ZELFILES.LST", "\"" + too_long + "\",next\r\n", 5, "Illegal function call in module TALLYRPT"},
      {TALLYRPT_EXE, "ZEL/ZELFILES.LST", a_piece_of_lines + too_long + "\r\n", 5,
       "Illegal function call in module TALLYRPT"},
      {TALLYRPT_EXE, "ZEL/DOWNLOAD.TXT", "(D),d,t,u," + longest + ",1,2,3\r\n", 14,
       "Out of string space in module TALLYRPT"},
      {TALLYRPT_EXE, "ZEL/DOWNLOAD.TXT", "(D),d,t,u," + too_long + ",1,2,3\r\n", 5,
       "Illegal function call in module TALLYRPT"},
      {RANKLST_EXE, "ZEL/UNPOP.TXT", longest + "\r\n", 0, ""},
      {RANKLST_EXE, "ZEL/UNPOP.TXT", too_long + "\r\n", 5, "Illegal function call in module RANKLST "},
  };
  for (const Case& c : cases) {
    TempDrive drive;
    drive.write("ZEL/DOWNLOAD.TXT", "");
    drive.write("ZEL/ZELFILES.LST", "");
    drive.write("ZEL/UNPOP.TXT", "old\r\n");
    // Written last, so that it replaces the default contents of the one file the row is about.
    drive.write(c.file, c.bytes);
    // Taken after the row's file is written: for RANKLST the listing is itself the input, so the
    // text to be preserved is the row's bytes and not "old".
    const std::string listing = drive.read("ZEL/UNPOP.TXT");
    Outcome run = run_program(c.program, drive);
    const std::string where = std::string(c.file) + " of " + std::to_string(c.bytes.size()) + " bytes";
    EXPECT_EQ(run.status, c.status) << where;
    if (c.status == 0) {
      EXPECT_EQ(run.output.find(" in module "), std::string::npos) << where << ": " << run.output;
    } else {
      // The line break in front requires the report to begin on a line of its own.
      EXPECT_NE(run.output.find(std::string("\r\n") + c.report), std::string::npos) << where << ": " << run.output;
      EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), listing) << where << ": the listing is untouched";
    }
  }
}

// A program run with arguments, its standard output and error kept apart.
struct Answer {
  int status = -1;
  std::string output, error;
};
Answer run_with(const char* program, const std::string& arguments, const TempDrive& drive) {
  std::string out = drive.path("out").string(), err = drive.path("err").string();
  // Members in a braced list are initialized from left to right, so the program has ended before
  // either file is read. Ordinary function arguments would not give that order.
  Answer answer{run_command(program, arguments, drive.root().string(), out, err), drive.read("out"), drive.read("err")};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return answer;
}

TEST(ProcessTest, ArgumentsAreAnsweredAndNothingElseHappens) {
  // `output_start` is only a beginning, since the help goes on after its usage line, while `error`
  // is compared whole. `name` serves the failure messages.
  struct Case {
    const char* program;
    const char* name;
    std::string arguments;
    int status;
    std::string output_start, error;
  } cases[] = {
      {TALLYRPT_EXE, "tallyrpt", "--help", 0, std::string("usage: tallyrpt [--help | --version]") + kNewline, ""},
      {RANKLST_EXE, "ranklst", "--help", 0, std::string("usage: ranklst [--help | --version]") + kNewline, ""},
      {TALLYRPT_EXE, "tallyrpt", "--version", 0, std::string("tallyrpt ") + kVersion + kNewline, ""},
      {RANKLST_EXE, "ranklst", "--version", 0, std::string("ranklst ") + kVersion + kNewline, ""},
      {TALLYRPT_EXE, "tallyrpt", "-x", 2, "", std::string("tallyrpt: unknown argument '-x'; see 'tallyrpt --help'") + kNewline},
      {TALLYRPT_EXE, "tallyrpt", "--help more", 2, "",
       std::string("tallyrpt: '--help' takes no argument ('more'); see 'tallyrpt --help'") + kNewline},
      {TALLYRPT_EXE, "tallyrpt", "--help --help", 2, "",
       std::string("tallyrpt: '--help' takes no argument ('--help'); see 'tallyrpt --help'") + kNewline},
      {RANKLST_EXE, "ranklst", "--version 2", 2, "",
       std::string("ranklst: '--version' takes no argument ('2'); see 'ranklst --help'") + kNewline},
      {RANKLST_EXE, "ranklst", "unpop.txt", 2, "",
       std::string("ranklst: unknown argument 'unpop.txt'; see 'ranklst --help'") + kNewline},
  };
  for (const Case& c : cases) {
    TempDrive drive;
    // The drive holds everything a normal run needs, so a program that ignored its arguments would
    // succeed and replace the "old" listing, and the checks below would show it.
    std::filesystem::copy(EXAMPLE_DIR, drive.root(), std::filesystem::copy_options::recursive |
                                                          std::filesystem::copy_options::overwrite_existing);
    drive.write("ZEL/UNPOP.TXT", "old\r\n");
    Answer answer = run_with(c.program, c.arguments, drive);
    EXPECT_EQ(answer.status, c.status) << c.name << " " << c.arguments;
    EXPECT_TRUE(answer.output.starts_with(c.output_start)) << answer.output;
    // Every text starts with the empty string, so the check above proves nothing for these rows;
    // the output has to be compared with "" itself.
    if (c.output_start.empty()) {
      EXPECT_EQ(answer.output, "") << c.name << " " << c.arguments;
    }
    EXPECT_EQ(answer.error, c.error) << c.name << " " << c.arguments;
    EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n") << "the listing is untouched";
    EXPECT_EQ(drive.entries("ZEL"), 3u) << "no file is made";
  }
}

// The drive is left empty, so the help must be given without any of the input files.
TEST(ProcessTest, TheHelpNamesTheManual) {
  TempDrive drive;
  EXPECT_NE(run_with(TALLYRPT_EXE, "--help", drive).output.find(manual_reference("tallyrpt")), std::string::npos);
  EXPECT_NE(run_with(RANKLST_EXE, "--help", drive).output.find(manual_reference("ranklst")), std::string::npos);
}

#ifndef _WIN32
// An answer that cannot be written, to a device that is always full, is no success: the
// help and the version end with 1, and a usage error keeps its own status.
TEST(ProcessTest, AnAnswerThatCannotBeWrittenIsAFailure) {
  struct Case {
    const char* program;
    std::string arguments;
    bool to_error;  // the answer goes to the standard error, else to the output
    int status;
  } cases[] = {
      {TALLYRPT_EXE, "--help", false, 1},
      {RANKLST_EXE, "--version", false, 1},
      {TALLYRPT_EXE, "-x", true, 2},
  };
  for (const Case& c : cases) {
    TempDrive drive;
    drive.write("ZEL/UNPOP.TXT", "old\r\n");
    std::string kept = drive.path("kept").string();
    // /dev/full accepts being opened but fails each write for lack of space. Only the stream that
    // carries the answer goes there; the other goes to `kept`, which must stay empty, so the
    // answer is not diverted to it.
    int status = run_command(c.program, c.arguments, drive.root().string(), c.to_error ? kept : "/dev/full",
                             c.to_error ? "/dev/full" : kept);
    EXPECT_EQ(status, c.status) << c.program << " " << c.arguments;
    EXPECT_EQ(drive.read("kept"), "") << c.program << " " << c.arguments << ": nothing on the other stream";
    EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n") << "the listing is untouched";
    // `kept` lies outside ZEL, so the one entry is the old listing.
    EXPECT_EQ(drive.entries("ZEL"), 1u) << "no file is made";
  }
}
#endif

}  // namespace
}  // namespace zel::testing
