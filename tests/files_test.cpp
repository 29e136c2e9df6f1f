// The file layer against the machine's own files and against injected host failures.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "drive.h"
#include "files.h"
#include "raises.h"
#include "test_host.h"

namespace zel::testing {
namespace {

// These tests drive numbered text files through opening, writing and closing against a real
// temporary directory that serves as drive C. The file table and line writer reach the disk
// through a test host, which counts calls and can make the next call of a given kind fail; raised
// errors come back as plain numbers to compare. Output gathers in a new file beside the target and
// replaces it only at a successful close, so many tests check both the target's old contents and
// the folder's entry count. The last test needs no fixture: it runs the real host in a child
// process.
class FilesTest : public ::testing::Test {
 protected:
  // The pool is one shared instance, and a test may leave it with room for a single file record; a
  // new one here keeps that from reaching the next test.
  void SetUp() override { fresh_pool(); }

  // Turns the outcome into a number: the raised error, or 0 when the file opened. Tests that
  // merely need an open file call open_text_file directly, so an unexpected error ends them at
  // once.
  int open(const std::string& path, int number, FileMode mode) {
    return raised_by([&] { files.open_text_file(path, number, mode); });
  }
  // The selection holds for one line only, so it is made again before each; otherwise the second
  // line would go to the console.
  void write_lines(int number, std::initializer_list<std::string> lines) {
    for (const std::string& line : lines) {
      writer.select_file(number);
      writer.write_line(line);
    }
  }

  // Members are built in this order and destroyed in reverse: the host must exist before the
  // console and table made from it, and the drive goes last.
  TempDrive drive;
  TestHost host;
  Console console{host};
  FileTable files{host};
  LineWriter writer{files, console};
};

TEST_F(FilesTest, DrivesMapToDirectories) {
  drive.write("ZEL/A.TXT", "x");
  EXPECT_EQ(open("c:\\zel\\a.txt", 1, FileMode::Input), 0);
  EXPECT_EQ(open("e:\\zel\\a.txt", 2, FileMode::Input), kDeviceUnavailable) << "DOS_DRIVE_E is not set";

  TempDrive other;  // takes DOS_DRIVE_C over
  // E: now leads to the first drive's directory, which still holds ZEL/A.TXT although C: has moved
  // to the other one.
  setenv("DOS_DRIVE_E", drive.root().c_str(), 1);
  EXPECT_EQ(open("E:\\ZEL\\A.TXT", 2, FileMode::Input), 0);
  // A variable that names a directory that does not exist counts the same as no variable at all.
  setenv("DOS_DRIVE_E", "/nonexistent/zel-drive", 1);
  EXPECT_EQ(open("e:\\zel\\a.txt", 3, FileMode::Input), kDeviceUnavailable);
  // The environment belongs to the whole process, so a value left here would still be set for
  // later tests.
  unsetenv("DOS_DRIVE_E");
}

TEST_F(FilesTest, NamesAreLookedUpWithoutRegardToCase) {
  drive.write("ZEL/Mixed.Txt", "mixed\r\n");
  files.open_text_file("c:\\ZEL\\MIXED.TXT", 1, FileMode::Input);
  files.close_text_file(1);

  // An exact spelling wins; otherwise the first match in byte order.
  drive.write("ZEL/dup.txt", "lower");
  drive.write("ZEL/DUP.TXT", "upper");
  drive.write("ZEL/Dup.txt", "mixed");
  // Returns a copy of the first item as a std::string, because the Text it was read into ends with
  // the lambda. Number 1 is closed each time so that the next call can open it again.
  auto first_item = [&](const std::string& path) {
    files.open_text_file(path, 1, FileMode::Input);
    ListInputReader reader(files);
    Text item;
    reader.begin_read(1);
    reader.read_text_item(item);
    files.close_text_file(1);
    return std::string(item.view());
  };
  EXPECT_EQ(first_item("c:\\zel\\dup.txt"), "lower");
  EXPECT_EQ(first_item("c:\\zel\\Dup.txt"), "mixed");
  // No entry is spelled dUP.txt, so byte order decides: capitals sort before small letters, giving
  // DUP.TXT, Dup.txt, dup.txt, and the first of them holds "upper".
  EXPECT_EQ(first_item("c:\\zel\\dUP.txt"), "upper");

  // A new file takes the name as the path spells it; a second writing finds it again.
  files.open_text_file("c:\\Zel\\New.Lst", 1, FileMode::Output);
  files.close_text_file(1);
  EXPECT_TRUE(std::filesystem::exists(drive.path("ZEL/New.Lst")));
  files.open_text_file("c:\\zel\\NEW.LST", 1, FileMode::Output);
  write_lines(1, {"again"});
  files.close_text_file(1);
  EXPECT_EQ(drive.read("ZEL/New.Lst"), "again\r\n");
  // The five are Mixed.Txt, the three spellings of dup.txt, and New.Lst.
  EXPECT_EQ(drive.entries("ZEL"), 5u) << "the second writing made no second file";

  // A directory component takes a directory and the last component a file, before any
  // spelling of the other kind.
  drive.write("zel", "a file beside the directory ZEL");
  std::filesystem::create_directory(drive.path("ZEL/kind.txt"));
  drive.write("ZEL/KIND.TXT", "the file");
  // Both components have an exact spelling of the wrong kind: the file zel and the directory
  // kind.txt. The kind outweighs the spelling, so the lookup goes through ZEL to KIND.TXT.
  EXPECT_EQ(first_item("c:\\zel\\kind.txt"), "the file");
}

TEST_F(FilesTest, OpeningChecksInOrder) {
  drive.write("ZEL/A.TXT", "x");
  EXPECT_EQ(open("", 1, FileMode::Input), kBadFileNameOrNumber);
  EXPECT_EQ(open("c:\\zel\\a?.txt", 0, FileMode::Input), kBadFileName) << "the path is tested before the number";
  EXPECT_EQ(open("c:\\zel\\a.txt", 0, FileMode::Input), kBadFileNameOrNumber);
  // Numbers run from 1 to 255; 0 and 256 are the nearest values outside.
  EXPECT_EQ(open("c:\\zel\\a.txt", 256, FileMode::Input), kBadFileNameOrNumber);
  EXPECT_EQ(open("c:\\zel\\a.txt", 255, FileMode::Input), 0);
  EXPECT_EQ(open("c:\\zel\\a.txt", 1, FileMode::Input), 0) << "one file may be open for Input twice";
  // The path is free here, but number 1 still holds a.txt. Two lines down it is the other way
  // round: number 3 is free and the path is taken.
  EXPECT_EQ(open("c:\\zel\\b.txt", 1, FileMode::Output), kFileAlreadyOpen);
  EXPECT_EQ(open("c:\\zel\\b.txt", 2, FileMode::Output), 0);
  EXPECT_EQ(open("C:/ZEL/B.TXT", 3, FileMode::Output), kFileAlreadyOpen) << "the same full path";
  files.close_text_file(2);
  EXPECT_EQ(open("C:/ZEL/B.TXT", 2, FileMode::Output), 0) << "a closed number is free at once";
  files.close_text_file(7);  // not open: nothing happens
  files.close_text_file(2);
  files.close_text_file(2);
}

TEST_F(FilesTest, OpeningForInputFailsAsTheHostSays) {
  drive.write("ZEL/A.TXT", "x");
  std::filesystem::create_directory(drive.path("ZEL/SUB"));
  drive.write("ZEL/PLAIN", "x");
  EXPECT_EQ(open("c:\\zel\\missing.txt", 1, FileMode::Input), kFileNotFound);
  EXPECT_EQ(open("c:\\nodir\\a.txt", 1, FileMode::Input), kPathNotFound);
  EXPECT_EQ(open("c:\\zel\\plain\\a.txt", 1, FileMode::Input), kPathNotFound) << "a file is no directory";
  EXPECT_EQ(open("c:\\zel\\sub", 1, FileMode::Input), kPathFileAccessError);

  // A flock lock belongs to the open file description, so a second opening conflicts with it even
  // within the same process.
  int holder = ::open(drive.path("ZEL/A.TXT").c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  EXPECT_EQ(open("c:\\zel\\a.txt", 1, FileMode::Input), kPermissionDenied) << "another holder's lock";
  ::close(holder);

  struct Case {
    HostStatus status;
    int error;
  } cases[] = {
      {{HostError::not_found}, kFileNotFound},
      {{HostError::path_not_found}, kPathNotFound},
      {{HostError::locked}, kPermissionDenied},
      {{HostError::access_denied}, kPathFileAccessError},
      {{HostError::other}, kFileNotFound},
      {{HostError::directory_full}, kFileNotFound},
      {{HostError::device_failed, DeviceFailure::write_protected, false}, kPermissionDenied},
      {{HostError::device_failed, DeviceFailure::not_ready, true}, kDeviceTimeout},
  };
  // The file exists and its lock is gone, so each error can come only from the injected status. A
  // refused opening must also leave its number free, or the next round would meet
  // kFileAlreadyOpen.
  for (const Case& c : cases) {
    host.fail(Call::open_input, c.status);
    EXPECT_EQ(open("c:\\zel\\a.txt", 1, FileMode::Input), c.error);
    EXPECT_FALSE(files.any_open());
  }
}

TEST_F(FilesTest, OpeningForOutputFailsAsTheHostSays) {
  drive.write("ZEL/A.TXT", "old");
  std::filesystem::create_directory(drive.path("ZEL/SUB"));
  EXPECT_EQ(open("c:\\nodir\\a.txt", 1, FileMode::Output), kPathNotFound);
  EXPECT_EQ(open("c:\\zel\\sub", 1, FileMode::Output), kPathFileAccessError);

  int holder = ::open(drive.path("ZEL/A.TXT").c_str(), O_RDONLY);
  // A shared lock is enough to refuse Output, whereas the Input test needs an exclusive one, since
  // readers may share a file.
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  EXPECT_EQ(open("c:\\zel\\a.txt", 1, FileMode::Output), kPermissionDenied) << "a reader holds it";
  ::close(holder);

  struct Case {
    HostStatus status;
    int error;
  } cases[] = {
      {{HostError::path_not_found}, kPathNotFound},
      {{HostError::locked}, kPermissionDenied},
      {{HostError::access_denied}, kPathFileAccessError},
      {{HostError::directory_full}, kTooManyFiles},
      {{HostError::other}, kTooManyFiles},
      {{HostError::device_failed, DeviceFailure::unknown_media, false}, kDiskMediaError},
  };
  // The same status can map differently by mode: other and directory_full give kTooManyFiles here,
  // but kFileNotFound when opening for Input.
  for (const Case& c : cases) {
    host.fail(Call::open_output, c.status);
    EXPECT_EQ(open("c:\\zel\\a.txt", 1, FileMode::Output), c.error);
  }
  EXPECT_EQ(drive.read("ZEL/A.TXT"), "old");
  EXPECT_EQ(drive.entries("ZEL"), 2u) << "no new file is left behind";
}

// Permissions do not bind the superuser: run as root, the test makes its openings as user
// nobody, in a child process, on a drive that user owns, so that only the modes refuse them.
TEST_F(FilesTest, AReadOnlyTargetIsRefusedAtTheOpening) {
  const passwd* other = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (geteuid() == 0 && other == nullptr) GTEST_SKIP() << "the superuser needs user nobody to open as";
  uid_t user = other != nullptr ? other->pw_uid : geteuid();
  gid_t group = other != nullptr ? other->pw_gid : getegid();
  // The change of user and the opened file stay in the child, and the error number travels back as
  // its exit status. A child that a signal ends gives -1, which matches no case.
  auto open_as_user = [&](const std::string& path) {
    pid_t child = fork();
    if (child == 0) {
      if (!become_user(user, group)) _exit(126);
      int error = open(path, 1, FileMode::Output);
      // _exit runs no destructors, so the new file of a successful opening has to be dropped
      // explicitly; the target then keeps "old" and the folder its single entry.
      files.abandon_output_files();
      _exit(error);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // With mode 0466 the owner is refused although others may write, because the system applies only
  // the owner's bits to the owner. A read-only folder refuses even a writable target, since the
  // new file must be created beside it.
  struct Case {
    const char* what;
    const char* changed;  // the file or folder given `mode`
    mode_t mode;
    const char* path;
    int error;
  } cases[] = {
      {"a writable file", "ZEL/A.TXT", 0644, "c:\\zel\\a.txt", 0},
      {"a file without its owner's write bit", "ZEL/A.TXT", 0444, "c:\\zel\\a.txt", kPathFileAccessError},
      {"a file that only others may write", "ZEL/A.TXT", 0466, "c:\\zel\\a.txt", kPathFileAccessError},
      {"a new file in a read-only folder", "ZEL", 0555, "c:\\zel\\new.txt", kPathFileAccessError},
      {"a writable file in a read-only folder", "ZEL", 0555, "c:\\zel\\a.txt", kPathFileAccessError},
  };
  // The other user must be able to pass through the drive's root to reach ZEL; otherwise the
  // refusals would not come from the modes under test.
  ASSERT_EQ(chmod(drive.root().c_str(), 0755), 0);
  for (const Case& c : cases) {
    drive.write("ZEL/A.TXT", "old");
    // Owner and modes are set afresh each round, so that only the one change made below differs
    // from a writable file in a writable folder.
    for (auto [owned, mode] : {std::pair{"ZEL", 0755}, {"ZEL/A.TXT", 0644}}) {
      ASSERT_EQ(chown(drive.path(owned).c_str(), user, group), 0) << c.what;
      ASSERT_EQ(chmod(drive.path(owned).c_str(), mode), 0) << c.what;
    }
    ASSERT_EQ(chmod(drive.path(c.changed).c_str(), c.mode), 0) << c.what;
    EXPECT_EQ(open_as_user(c.path), c.error) << c.what;
    // Without write permission on the folder, an ordinary user could not remove its contents
    // afterwards.
    chmod(drive.path("ZEL").c_str(), 0755);
    EXPECT_EQ(drive.read("ZEL/A.TXT"), "old") << c.what;
    EXPECT_EQ(drive.entries("ZEL"), 1u) << c.what << ": no new file is left behind";
  }
}

TEST_F(FilesTest, AFileRecordThatDoesNotFitIsOutOfMemory) {
  drive.write("ZEL/A.TXT", "old");
  std::int32_t record = TextPool::file_record_size(std::string_view("c:\\zel\\a.txt").size());
  EXPECT_EQ(record, 556);
  // One byte less than the record needs must fail in both modes, and for Output without leaving a
  // new file. The exact size, tried below, succeeds and leaves 0 bytes free.
  fresh_pool(record - 1);
  EXPECT_EQ(open("c:\\zel\\a.txt", 1, FileMode::Input), kOutOfMemory);
  EXPECT_EQ(open("c:\\zel\\a.txt", 1, FileMode::Output), kOutOfMemory);
  EXPECT_EQ(drive.read("ZEL/A.TXT"), "old");
  EXPECT_EQ(drive.entries("ZEL"), 1u);
  fresh_pool(record);
  EXPECT_EQ(open("c:\\zel\\a.txt", 1, FileMode::Input), 0);
  EXPECT_EQ(TextPool::instance().free_bytes(), 0);
  files.close_text_file(1);
  EXPECT_EQ(TextPool::instance().free_bytes(), record) << "the close gives the record back";
}

TEST_F(FilesTest, LinesAreWrittenInBlocksOf512Bytes) {
  // The old contents are longer than the 1027 bytes written below, so a target overwritten in
  // place would show leftover bytes at its end.
  drive.write("ZEL/OUT.TXT", std::string(2000, 'o'));
  files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
  write_lines(1, {"", std::string(600, 'x')});  // 2 + 602 bytes
  EXPECT_EQ(host.calls(Call::write), 1) << "the 513th byte writes the first block";
  // Of the 604 bytes so far, 512 are written and 92 held; 418 and the line end add 420, which
  // makes exactly 512.
  write_lines(1, {std::string(418, 'y')});  // 1024 bytes held in all: the second block is full
  EXPECT_EQ(host.calls(Call::write), 1) << "a full block waits for one more byte";
  EXPECT_EQ(drive.read("ZEL/OUT.TXT"), std::string(2000, 'o')) << "the target is untouched until the close";
  write_lines(1, {"z"});
  EXPECT_EQ(host.calls(Call::write), 2);
  // The close writes the 3 bytes still held, "z" and its line end.
  files.close_text_file(1);
  EXPECT_EQ(host.calls(Call::write), 3);
  EXPECT_EQ(drive.read("ZEL/OUT.TXT"),
            "\r\n" + std::string(600, 'x') + "\r\n" + std::string(418, 'y') + "\r\nz\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 1u);
}

TEST_F(FilesTest, LinesKeepEveryByte) {
  // The length is given because the first byte is zero, which would otherwise end the string at
  // once. 0x1A is the DOS end-of-file mark, and it too must pass through as plain data.
  std::string bytes("\x00\x1A\x7F\xFF\t\r\n\"", 8);
  files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
  write_lines(1, {bytes});
  files.close_text_file(1);
  EXPECT_EQ(drive.read("ZEL/OUT.TXT"), bytes + "\r\n") << "nothing translated, nothing added at the close";
}

TEST_F(FilesTest, AnEmptyOutputReplacesALongFile) {
  drive.write("ZEL/OUT.TXT", "old contents\r\n");
  files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
  files.close_text_file(1);
  EXPECT_EQ(drive.read("ZEL/OUT.TXT"), "");
  // The replacement hangs on the close and not on a write, so an output without lines still
  // empties the target.
  EXPECT_EQ(host.calls(Call::write), 0);
}

TEST_F(FilesTest, ALineAfterALineToAFileGoesToTheConsole) {
  files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
  writer.select_file(1);
  writer.write_line("to the file");
  writer.write_line("to the console");
  files.close_text_file(1);
  EXPECT_EQ(drive.read("ZEL/OUT.TXT"), "to the file\r\n");
  EXPECT_EQ(host.output, "to the console\r\n");
}

TEST_F(FilesTest, SelectingAFileChecksItsNumberAndMode) {
  drive.write("ZEL/IN.TXT", "x");
  files.open_text_file("c:\\zel\\in.txt", 1, FileMode::Input);
  EXPECT_EQ(raised_by([&] { writer.select_file(0); }), kBadFileNameOrNumber);
  EXPECT_EQ(raised_by([&] { writer.select_file(256); }), kBadFileNameOrNumber);
  // Number 2 is in range but not open, which gives the same error as a number out of range; an
  // open file of the wrong mode has its own.
  EXPECT_EQ(raised_by([&] { writer.select_file(2); }), kBadFileNameOrNumber);
  EXPECT_EQ(raised_by([&] { writer.select_file(1); }), kBadFileMode);
}

TEST_F(FilesTest, AShortWriteIsDiskFullAndLeavesTheOldFile) {
  drive.write("ZEL/OUT.TXT", "old");
  // At a block written by a line.
  files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
  // The line makes 602 bytes, so a 512-byte block is written while the line is still being taken,
  // and the host accepts only 100 of them.
  host.short_write(100);
  EXPECT_EQ(raised_by([&] { write_lines(1, {std::string(600, 'x')}); }), kDiskFull);
  EXPECT_EQ(files.find(1), nullptr) << "the failing file is closed and dropped";
  // At the block written by the close.
  files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
  write_lines(1, {"new"});
  // The 5 bytes of the line are still held, so the short write is met inside the close.
  host.short_write(0);
  EXPECT_EQ(raised_by([&] { files.close_text_file(1); }), kDiskFull);
  EXPECT_EQ(files.find(1), nullptr);
  EXPECT_EQ(drive.read("ZEL/OUT.TXT"), "old");
  EXPECT_EQ(drive.entries("ZEL"), 1u) << "no new file is left behind";
}

TEST_F(FilesTest, WriteAndCloseFailuresAsTheHostSays) {
  drive.write("ZEL/OUT.TXT", "old");
  struct Case {
    Call call;
    HostStatus status;
    int error;
  } cases[] = {
      {Call::write, {HostError::locked}, kPermissionDenied},
      {Call::write, {HostError::other}, kPathFileAccessError},
      {Call::write, {HostError::device_failed, DeviceFailure::write_fault, false}, kDeviceFault},
      {Call::write, {HostError::device_failed, DeviceFailure::out_of_paper, true}, kOutOfPaper},
      {Call::close, {HostError::locked}, kPermissionDenied},
      {Call::close, {HostError::access_denied}, kPathFileAccessError},
      {Call::close, {HostError::disk_full}, kDiskFull},
      {Call::close, {HostError::device_failed, DeviceFailure::general, false}, kDeviceIOError},
      {Call::close, {HostError::device_failed, DeviceFailure::sharing_violation, false}, kPermissionDenied},
      {Call::close, {HostError::device_failed, DeviceFailure::unknown_unit, false}, kDeviceUnavailable},
  };
  for (const Case& c : cases) {
    files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
    // These 5 bytes fit the block and stay there, so an injected write failure strikes in the
    // close just as a close failure does.
    write_lines(1, {"new"});
    host.fail(c.call, c.status);
    EXPECT_EQ(raised_by([&] { files.close_text_file(1); }), c.error);
    EXPECT_EQ(files.find(1), nullptr) << "a failing close drops the file all the same";
    EXPECT_EQ(drive.read("ZEL/OUT.TXT"), "old");
  }
  // A failing write under a line leaves the file open.
  files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
  // Unlike a short write, which drops the file, a write that the host reports as failed leaves it
  // open under its number.
  host.fail(Call::write, HostError::other);
  EXPECT_EQ(raised_by([&] { write_lines(1, {std::string(600, 'x')}); }), kPathFileAccessError);
  EXPECT_NE(files.find(1), nullptr);
  // Gives up the open output without committing it: the new file goes and the target stays as it
  // was.
  files.abandon_output_files();
  EXPECT_EQ(drive.read("ZEL/OUT.TXT"), "old");
  EXPECT_EQ(drive.entries("ZEL"), 1u);

  // Closing an input file that the host fails to close.
  files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Input);
  host.fail(Call::close, HostError::locked);
  EXPECT_EQ(raised_by([&] { files.close_text_file(1); }), kPermissionDenied);
  EXPECT_FALSE(files.any_open());
}

TEST_F(FilesTest, CloseAllFilesGoesOnAfterAFailure) {
  files.open_text_file("c:\\zel\\one.txt", 1, FileMode::Output);
  files.open_text_file("c:\\zel\\two.txt", 2, FileMode::Output);
  write_lines(1, {"one"});
  write_lines(2, {"two"});
  // The failure is used up by the first close, that of one.txt. The error is still raised, but
  // only after two.txt has been closed and put in place.
  host.fail(Call::close, HostError::other);
  EXPECT_EQ(raised_by([&] { files.close_all_files(CallSite()); }), kPathFileAccessError);
  // The failed file was dropped too, so a second call finds nothing to close and raises nothing.
  EXPECT_EQ(raised_by([&] { files.close_all_files(CallSite()); }), 0);
  EXPECT_FALSE(files.any_open());
  EXPECT_FALSE(drive.exists("ZEL/ONE.TXT"));
  EXPECT_EQ(drive.read("ZEL/two.txt"), "two\r\n");
}

TEST(HostTest, ATerminatingSignalLeavesNoNewFileBehind) {
  TempDrive drive;
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  pid_t child = fork();
  if (child == 0) {
    // The child inherits the drive's environment variable, so the real host finds C: in the
    // temporary directory. The output is deliberately left unclosed when the signal comes.
    std::unique_ptr<Host> host = make_posix_host();
    host->begin_run();
    HostHandle handle;
    std::size_t written;
    host->open_output(HostPath{'C', {"ZEL", "UNPOP.TXT"}}, handle);
    host->write(handle, "new\r\n", 5, written);
    raise(SIGTERM);
    // Reached only if the signal did not end the process; the normal exit then fails the check for
    // WIFSIGNALED.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The child must die of SIGTERM itself, not exit with a status after tidying up, so that its
  // parent can see what ended it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 1u);
}

}  // namespace
}  // namespace zel::testing
