// The POSIX host's own code meeting failing system calls: every errno the host maps, and
// failures at each step of reading, writing and the commit, each with the error number it
// becomes and what it leaves on the drive.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "drive.h"
#include "files.h"
#include "host_reads.h"
#include "program.h"
#include "raises.h"
#include "system_calls.h"
#include "tally.h"
#include "tallyrpt.h"

namespace zel::testing {
namespace {

namespace fs = std::filesystem;

// A failure to arrange, with the error number a run then ends with (0: none).
struct Failure {
  // Names the case in the message of a failed expectation.
  const char* what;
  // Puts the failing calls in place. The loops run it just before the operation under test, so the
  // call counts it sets begin there.
  std::function<void()> arrange;
  int status;
};

// Runs the real host against a temporary drive, with single system calls replaced so that they
// fail. The tests act through the file layer and compare three things: the error number, the
// content of the listing, and the number of entries left in the folder.
class PosixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fresh_pool();
    // These two files are the whole content of ZEL at the start, which nothing_left_behind relies
    // on. A test that adds a file there must remove it again before asking.
    drive.write("ZEL/A.TXT", "one,two\r\n");
    drive.write("ZEL/OUT.TXT", "old\r\n");
  }
  // The error number of the opening alone, 0 where it succeeded. Whatever was opened is dropped
  // before the return, so file number 1 is free for the next case.
  int open(const std::string& path, FileMode mode) {
    return ended(raised_by([&] { files.open_text_file(path, 1, mode); }));
  }
  // Drops what a failure left open, as the end of a run does.
  int ended(int error) {
    // Outputs are abandoned before the loop closes the rest, because closing an output is what
    // commits it, and a half-written one must not replace the listing. An error raised by the
    // closing is swallowed, and the loop goes on until no file is open.
    files.abandon_output_files();
    while (files.any_open()) raised_by([&] { files.close_all_files(CallSite()); });
    return error;
  }
  // Writes `lines` lines of 10 bytes to C:\ZEL\OUT.TXT and closes it; the error, or 0.
  int write_out(int lines = 3) {
    // The closing belongs inside the call that catches errors: the flush and the rename happen
    // there, so a failing commit shows up as this function's result. Eight characters and the line
    // end make the 10 bytes.
    return ended(raised_by([&] {
      files.open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
      for (int i = 0; i < lines; ++i) {
        writer.select_file(1);
        writer.write_line("12345678");
      }
      files.close_text_file(1);
    }));
  }
  // Gives the first item of A.TXT, "one", or the words "error" and the number, so that a table can
  // state success and failure in one column. An item read before an error is not reported.
  std::string first_item() {
    Text item;
    int error = ended(raised_by([&] {
      files.open_text_file("c:\\zel\\a.txt", 1, FileMode::Input);
      ListInputReader reader(files);
      reader.begin_read(1);
      reader.read_text_item(item);
      files.close_text_file(1);
    }));
    return error ? "error " + std::to_string(error) : std::string(item.view());
  }
  std::string out() const { return drive.read("ZEL/OUT.TXT"); }
  // What write_out(lines) leaves when it succeeds: for 3 lines, 30 bytes.
  std::string written(int lines) const {
    std::string bytes;
    for (int i = 0; i < lines; ++i) bytes += "12345678\r\n";
    return bytes;
  }
  // The two entries are A.TXT and the listing. A new file that was not removed makes three, and a
  // lost listing makes one.
  bool nothing_left_behind() const { return drive.entries("ZEL") == 2; }

  TempDrive drive;
  SystemCalls calls;
  // Declared before the console and the file table, which are built from it. Members are destroyed
  // in reverse order, so the host also goes after them.
  std::unique_ptr<Host> host = make_posix_host();
  Console console{*host};
  FileTable files{*host};
  LineWriter writer{files, console};
};

// One errno can mean different things on the two ways in, hence two columns. ENOENT on the log
// says that the file is missing. On the creation of a new file the name need not exist, so it says
// that the folder is missing.
TEST_F(PosixHostTest, EveryErrnoOfAnOpeningHasItsErrorNumber) {
  struct Case {
    int error;
    int input;   // the log's opening fails so
    int output;  // the new file's creation fails so
  } cases[] = {
      {ENOENT, kFileNotFound, kPathNotFound},
      {ENOTDIR, kPathNotFound, kPathNotFound},
      {EACCES, kPathFileAccessError, kPathFileAccessError},
      {EPERM, kPathFileAccessError, kPathFileAccessError},
      {EISDIR, kPathFileAccessError, kPathFileAccessError},
      {EROFS, kPathFileAccessError, kPathFileAccessError},
      {ETXTBSY, kPathFileAccessError, kPathFileAccessError},
      {ENOSPC, kFileNotFound, kDiskFull},  // the disk has free inodes: its blocks ran out
      {EDQUOT, kFileNotFound, kTooManyFiles},
      {EIO, kDeviceIOError, kDeviceIOError},
      {ENXIO, kDeviceUnavailable, kDeviceUnavailable},
      {ENODEV, kDeviceUnavailable, kDeviceUnavailable},
      {EMFILE, kTooManyFiles, kTooManyFiles},
      {ENFILE, kTooManyFiles, kTooManyFiles},
      {ENOMEM, kOutOfMemory, kOutOfMemory},
  };
  for (const auto& c : cases) {
    // The arguments as these tests use them: the errno, the number of the first call to fail, how
    // many calls fail from there on (0 for all of them), and a piece of the path the call must
    // name.
    calls.fail<&PosixCalls::open>(c.error, 1, 1, "/ZEL/A.TXT");
    EXPECT_EQ(open("c:\\zel\\a.txt", FileMode::Input), c.input) << strerror(c.error);
    // An output is not written in place. The data goes to a new file beside the listing, whose
    // name is a dot, the listing's name, a dot and an ending drawn by the host, so this piece of
    // the path picks its creation.
    calls.fail<&PosixCalls::open>(c.error, 1, 1, "/ZEL/.OUT.TXT.");
    EXPECT_EQ(write_out(), c.output) << strerror(c.error);
    // The listing is replaced only by the rename at the commit, so an opening that fails leaves
    // its old bytes.
    EXPECT_EQ(out(), "old\r\n");
    EXPECT_TRUE(nothing_left_behind()) << strerror(c.error);
    EXPECT_FALSE(files.any_open());
  }
}

// Opening an input goes through several steps: the look-up of the name in its folder, the open, an
// examination of the file, the lock, and a check that the name still leads to the locked file. The
// cases fail these steps one at a time.
TEST_F(PosixHostTest, FailuresAtTheOpeningOfAnInput) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    // What first_item gives: the item where the host recovers, or the error number.
    std::string result;
  } cases[] = {
      {"an interrupted opening is made again", [&] { calls.fail<&PosixCalls::open>(EINTR, 1, 2, "/ZEL/A.TXT"); },
       "one"},
      {"a file that cannot be examined", [&] { calls.fail<&PosixCalls::fstat>(EIO); }, "error 75"},
      {"a lock that fails for want of locks", [&] { calls.fail<&PosixCalls::flock>(ENOLCK); }, "error 75"},
      {"a file system that takes no locks", [&] { calls.fail<&PosixCalls::flock>(EOPNOTSUPP); }, "error 75"},
      {"a system without locks", [&] { calls.fail<&PosixCalls::flock>(ENOSYS); }, "error 75"},
      {"a file whose kind takes no lock", [&] { calls.fail<&PosixCalls::flock>(EINVAL); }, "error 75"},
      {"an interrupted lock is asked again", [&] { calls.fail<&PosixCalls::flock>(EINTR); }, "one"},
      // The name's own look-up examines it once before the lock's check does.
      {"a file replaced between opening and lock is opened again",
       [&] { calls.fail<&PosixCalls::stat>(ENOENT, 2, 1, "/ZEL/A.TXT"); }, "one"},
      {"a file replaced each time is a conflict",
       [&] { calls.fail<&PosixCalls::stat>(ENOENT, 2, 0, "/ZEL/A.TXT"); }, "error 70"},
      // A directory that may be searched but not listed is searched for the name as spelled
      // (zel, not ZEL); one that cannot be read at all fails the look-up with its cause.
      {"a directory that may not be listed", [&] { calls.fail<&PosixCalls::opendir>(EACCES, 1, 0); }, "error 76"},
      {"no descriptor left to list a directory", [&] { calls.fail<&PosixCalls::opendir>(EMFILE, 1, 0); }, "error 67"},
      {"no memory left to list a directory", [&] { calls.fail<&PosixCalls::opendir>(ENOMEM, 1, 0); }, "error 7"},
      {"a directory's listing that fails on the disk", [&] { calls.fail<&PosixCalls::readdir>(EIO, 1, 0); },
       "error 57"},
      // The look-up examines each entry that matches but for letter case, then the one found.
      {"an entry that matches but cannot be examined is still the one",
       [&] { calls.fail<&PosixCalls::stat>(EACCES, 1, 1, "/ZEL"); }, "one"},
      {"a directory component that cannot be examined", [&] { calls.fail<&PosixCalls::stat>(EACCES, 2, 1, "/ZEL"); },
       "error 75"},
      {"a directory component that is not there", [&] { calls.fail<&PosixCalls::stat>(ELOOP, 2, 1, "/ZEL"); },
       "error 76"},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(first_item(), c.result) << c.what;
    // Some cases fail a call without end (a count of 0), so the real calls must be back before the
    // next case starts.
    calls.restore();
    EXPECT_FALSE(files.any_open());
  }
}

TEST_F(PosixHostTest, FailingReads) {
  struct Case {
    int error;
    // With three interruptions the fourth read delivers the bytes, so the item arrives as if
    // nothing had happened. The other errors are not tried again, and one failure is enough.
    int times;
    std::string result;
  } cases[] = {
      {EINTR, 3, "one"},
      {EIO, 1, "error 57"},
      {EISDIR, 1, "error 75"},
      {ENXIO, 1, "error 68"},
  };
  for (const auto& c : cases) {
    calls.fail<&PosixCalls::read>(c.error, 1, c.times);
    EXPECT_EQ(first_item(), c.result) << strerror(c.error);
    calls.restore();
  }
}

TEST_F(PosixHostTest, FailingWrites) {
  // A write that stores part of its bytes is followed by another for the rest.
  static int short_writes;
  // Replacements capture nothing, so what they share with the test is static. It is set here and
  // not only at its definition, so that a repeated run of the test in one process starts from zero
  // as well.
  short_writes = 0;
  calls.replace<&PosixCalls::write>([](int fd, const void* bytes, size_t size) -> ssize_t {
    // If the 600 bytes came in one call, the writes would store 300, 150 and 75 bytes, and the
    // fourth the last 75. A size of 1 is not halved, because a write of 0 bytes means a full disk
    // to the host, as a case below shows.
    if (++short_writes <= 3 && size > 1) return SystemCalls::real().write(fd, bytes, size / 2);
    return SystemCalls::real().write(fd, bytes, size);
  });
  EXPECT_EQ(write_out(60), 0);
  // Comparing the whole content shows a gap as well as bytes written twice, the two ways in which
  // going on after a short write can go wrong.
  EXPECT_EQ(out(), written(60));
  calls.restore();

  struct Case {
    const char* what;
    int error;  // 0: the write stores nothing and says no error
    // For an interruption the number of failures before the write succeeds. The row with error 0
    // does not use it, since its replacement answers 0 for as long as it is in place.
    int times;
    int status;
  } cases[] = {
      {"interrupted", EINTR, 2, 0},
      {"no room on the disk", ENOSPC, 1, kDiskFull},
      {"no room in the quota", EDQUOT, 1, kDiskFull},
      {"beyond the file-size limit", EFBIG, 1, kDiskFull},
      {"nothing stored", 0, 1, kDiskFull},
      {"the disk fails", EIO, 1, kDeviceIOError},
      {"any other failure", EBADF, 1, kPathFileAccessError},
  };
  for (const auto& c : cases) {
    if (c.error == 0) {
      // Each write stores nothing, without an errno. The host has to end with an error here, since
      // trying again for the rest would go on forever.
      calls.replace<&PosixCalls::write>([](int, const void*, size_t) -> ssize_t { return 0; });
    } else {
      calls.fail<&PosixCalls::write>(c.error, 1, c.times);
    }
    EXPECT_EQ(write_out(60), c.status) << c.what;
    // Only the interrupted case gets through to a commit. The others leave the old listing,
    // whatever part of the new data was already stored in the new file.
    EXPECT_EQ(out(), c.status == 0 ? written(60) : "old\r\n") << c.what;
    EXPECT_TRUE(nothing_left_behind()) << c.what;
    calls.restore();
    // The interrupted case has replaced the listing, so the old content is put back for the next
    // row.
    drive.write("ZEL/OUT.TXT", "old\r\n");
  }
}

// The commit flushes the new file first and renames it over the listing afterwards. A full disk
// may show itself only at the flush, which is why that comes while the old listing can still be
// kept. In these cases the rename does not happen, and the new file is removed.
TEST_F(PosixHostTest, FailuresAtTheCommit) {
  Failure cases[] = {
      {"the flush finds the disk full", [&] { calls.fail<&PosixCalls::fsync>(ENOSPC); }, kDiskFull},
      {"the flush fails on the disk", [&] { calls.fail<&PosixCalls::fsync>(EIO); }, kDeviceIOError},
      {"the rename is refused", [&] { calls.fail<&PosixCalls::rename>(EACCES); }, kPathFileAccessError},
      {"the rename fails on the disk", [&] { calls.fail<&PosixCalls::rename>(EIO); }, kDeviceIOError},
      {"the rename finds another file system", [&] { calls.fail<&PosixCalls::rename>(EXDEV); },
       kPathFileAccessError},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(write_out(), c.status) << c.what;
    EXPECT_EQ(out(), "old\r\n") << c.what;
    EXPECT_TRUE(nothing_left_behind()) << c.what;
    calls.restore();
  }
}

// The whole way from a failing system call to the report on the standard output.
TEST_F(PosixHostTest, AFailingCommitIsReportedAndLeavesTheOldListing) {
  // One log record and one line of the file list, so that the run has something to work on. With
  // UNPOP.TXT and the two files of SetUp, ZEL then holds five entries.
  drive.write("ZEL/DOWNLOAD.TXT", "(D),d,t,u,A.ZIP,1,2,3\r\n");
  drive.write("ZEL/ZELFILES.LST", "A.ZIP               1 a\r\n");
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  // Lies at the root of the drive and not in ZEL, so it does not count among the entries checked
  // at the end.
  std::string captured = drive.path("stdout").string();
  // The run writes to descriptor 1, so the descriptor itself is turned to a file. This copy keeps
  // the real output for the way back.
  int saved_output = dup(STDOUT_FILENO);
  int capture = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(capture, STDOUT_FILENO);
  ::close(capture);
  calls.fail<&PosixCalls::fsync>(ENOSPC);
  std::unique_ptr<Host> real = make_posix_host();
  int status = Program(kTallyrptModule, kTallyrptPool, *real).run(run_tallyrpt);
  // Put back before the first expectation, since a failure message printed earlier would land in
  // the captured file.
  dup2(saved_output, STDOUT_FILENO);
  ::close(saved_output);
  EXPECT_EQ(status, kDiskFull);
  std::string output = drive.read("stdout");
  EXPECT_TRUE(output.ends_with("\r\n")) << output;
  // The text is matched up to the address, whose value the test leaves open. The report follows
  // the progress line after an empty line.
  EXPECT_NE(output.find("Compiling C:\\ZEL\\UNPOP.TXT listing\r\n\r\nDisk full in module TALLYRPT at address "),
            std::string::npos)
      << output;
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 5u) << "the two files of the test's own, the three of the run, nothing more";
}

// Once the rename is done the new listing stays, whatever comes after. A folder that cannot be
// opened or synced still gives an error number, while a file system that does not sync folders,
// and a failing close after the flush, give none. The second fsync is the folder's, the first
// being the new file's.
TEST_F(PosixHostTest, WhatFailsAfterTheDataIsSafeDoesNotUndoTheCommit) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int status;
  } cases[] = {
      // The directory holds the new name once it is opened and synced; where it cannot be,
      // the rename has happened all the same.
      // the rename has happened all the same, and the run says that it is not known to last.
      {"the directory cannot be opened",
       [&] {
         // Both flags are masked and compared, so that an opening with O_DIRECTORY but without
         // O_PATH fails and all others go to the system.
         calls.replace<&PosixCalls::open>([](const char* path, int flags, mode_t mode) {
           // The sync's opening, not the new file's directory's (O_PATH).
           return (flags & (O_DIRECTORY | O_PATH)) == O_DIRECTORY ? (errno = EMFILE, -1)
                                                                  : SystemCalls::real().open(path, flags, mode);
         });
       },
       kTooManyFiles},
      {"the directory cannot be synced", [&] { calls.fail<&PosixCalls::fsync>(EIO, 2); }, kDeviceIOError},
      {"a file system that does not sync directories", [&] { calls.fail<&PosixCalls::fsync>(EINVAL, 2); }, 0},
      {"the synced new file fails to close", [&] { calls.fail<&PosixCalls::close>(EIO); }, 0},
  };
  for (const auto& c : cases) {
    // Each case commits, even those that report an error, so the old content is written anew
    // before each one.
    drive.write("ZEL/OUT.TXT", "old\r\n");
    c.arrange();
    EXPECT_EQ(write_out(), c.status) << c.what;
    calls.restore();
    // The new content is expected also where the status is an error: here an error does not mean
    // that the old listing was kept.
    EXPECT_EQ(out(), written(3)) << c.what;
    EXPECT_TRUE(nothing_left_behind()) << c.what;
  }
}

// Before it makes a new file, the host examines the target, asks whether it may be written, opens
// and locks it, and then checks that the name still leads to the locked file. The third lstat is
// that last check, the first two belonging to the following of links and to the opening. In the
// last row every name drawn is taken, and the host gives up after a limited number of tries.
TEST_F(PosixHostTest, FailuresAtTheOpeningOfAnOutput) {
  Failure cases[] = {
      {"the target cannot be examined", [&] { calls.fail<&PosixCalls::lstat>(EACCES, 1, 0, "/ZEL/OUT.TXT"); },
       kPathFileAccessError},
      {"the target may not be written", [&] { calls.fail<&PosixCalls::faccessat>(EACCES); }, kPathFileAccessError},
      {"the target is on a read-only disk", [&] { calls.fail<&PosixCalls::faccessat>(EROFS); },
       kPathFileAccessError},
      {"the target cannot be opened to lock it", [&] { calls.fail<&PosixCalls::open>(EMFILE, 1, 1, "/ZEL/OUT.TXT"); },
       kTooManyFiles},
      {"the target went away before its lock",
       [&] { calls.fail<&PosixCalls::open>(ENOENT, 1, 1, "/ZEL/OUT.TXT"); }, kPermissionDenied},
      {"the target's lock fails for want of locks", [&] { calls.fail<&PosixCalls::flock>(ENOLCK); },
       kPathFileAccessError},
      {"the target was replaced before its lock",
       [&] { calls.fail<&PosixCalls::lstat>(ENOENT, 3, 1, "/ZEL/OUT.TXT"); }, kPermissionDenied},
      {"the new file's name is taken each time", [&] { calls.fail<&PosixCalls::open>(EEXIST, 1, 0, "/.OUT.TXT."); },
       kTooManyFiles},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(write_out(), c.status) << c.what;
    calls.restore();
    EXPECT_EQ(out(), "old\r\n") << c.what;
    EXPECT_TRUE(nothing_left_behind()) << c.what;
  }
}

TEST_F(PosixHostTest, ANewFileNameAlreadyTakenIsDrawnAgain) {
  // The first two names drawn are refused, and the third is made.
  calls.fail<&PosixCalls::open>(EEXIST, 1, 2, "/.OUT.TXT.");
  EXPECT_EQ(write_out(), 0);
  calls.restore();
  EXPECT_EQ(out(), written(3));
  EXPECT_TRUE(nothing_left_behind());
}

// Without an old listing to lock, the host uses a rename that refuses to replace anything, so a
// file another program made meanwhile survives. Where the file system lacks it (EINVAL), the host
// first creates the name as an empty claim and renames over that. If that rename answers EEXIST,
// it removes the claim and renames once more. The rows follow these branches in turn.
TEST_F(PosixHostTest, ANewListingIsPutInPlaceOnlyWhereThereIsNone) {
  Failure cases[] = {
      {"another program made it meanwhile", [&] { calls.fail<&PosixCalls::renameat2>(EEXIST); }, kPermissionDenied},
      {"the rename fails on the disk", [&] { calls.fail<&PosixCalls::renameat2>(EIO); }, kDeviceIOError},
      {"a file system without that rename claims the name, then renames over it",
       [&] { calls.fail<&PosixCalls::renameat2>(EINVAL); }, 0},
      {"and the claim finds the name taken",
       [&] {
         calls.fail<&PosixCalls::renameat2>(EINVAL);
         // There is no entry whose spelling could be taken over, so the claim bears the name as
         // write_out spells it, in small letters.
         calls.fail<&PosixCalls::open>(EEXIST, 1, 1, "/ZEL/out.txt");
       },
       kPermissionDenied},
      {"or the rename over the claim fails, which removes the claim",
       [&] {
         calls.fail<&PosixCalls::renameat2>(EINVAL);
         // The claim is already on the drive when this rename fails. It must go again, or an empty
         // listing would be left, which the entry count below would show.
         calls.fail<&PosixCalls::rename>(EPERM);
       },
       kPathFileAccessError},
      {"or the rename cannot replace the claim, and does once it is gone",
       [&] {
         calls.fail<&PosixCalls::renameat2>(EINVAL);
         // Only the first rename fails. The second comes after the claim has been removed, finds
         // the name free and succeeds.
         calls.fail<&PosixCalls::rename>(EEXIST);
       },
       0},
      {"and the claim is refused",
       [&] {
         calls.fail<&PosixCalls::renameat2>(EINVAL);
         calls.fail<&PosixCalls::open>(EACCES, 1, 1, "/ZEL/out.txt");
       },
       kPathFileAccessError},
      {"or the rename without the claim fails on the disk",
       [&] {
         calls.fail<&PosixCalls::renameat2>(EINVAL);
         static int renames;
         renames = 0;
         // The comma sets errno first and then returns -1. The first rename gives EEXIST, which
         // sends the host on to the rename without the claim, and that one gives EIO, which ends
         // the commit.
         calls.replace<&PosixCalls::rename>([](const char*, const char*) { return errno = ++renames == 1 ? EEXIST : EIO, -1; });
       },
       kDeviceIOError},
      {"and then finds the name taken again",
       [&] {
         calls.fail<&PosixCalls::renameat2>(EINVAL);
         // The second EEXIST comes after the host has removed its own claim, so the name now
         // belongs to somebody else and is left to them.
         calls.fail<&PosixCalls::rename>(EEXIST, 1, 2);
       },
       kPermissionDenied},
  };
  for (const auto& c : cases) {
    // An earlier case may have left the listing in either spelling, so both are removed. Removing
    // a file that is not there is no error.
    fs::remove(drive.path("ZEL/OUT.TXT"));
    fs::remove(drive.path("ZEL/out.txt"));
    c.arrange();
    EXPECT_EQ(write_out(), c.status) << c.what;
    calls.restore();
    EXPECT_EQ(drive.exists("ZEL/OUT.TXT"), c.status == 0) << c.what;
    // A.TXT is the one entry that stays in a failed case. A successful one adds the listing.
    EXPECT_EQ(drive.entries("ZEL"), c.status == 0 ? 2u : 1u) << c.what << ": nothing left behind";
  }
}

TEST_F(PosixHostTest, LinksThatCannotBeFollowed) {
  fs::remove(drive.path("ZEL/OUT.TXT"));
  // The listing's name now leads to A.TXT. If the host cannot read where a link goes, it must
  // neither write to A.TXT nor put a plain file in place of the link, and both are checked below.
  fs::create_symlink("A.TXT", drive.path("ZEL/OUT.TXT"));
  calls.fail<&PosixCalls::readlink>(EIO);
  EXPECT_EQ(write_out(), kPathFileAccessError);
  calls.restore();
  EXPECT_EQ(drive.read("ZEL/A.TXT"), "one,two\r\n");
  EXPECT_TRUE(fs::is_symlink(drive.path("ZEL/OUT.TXT")));
}

// An opening for output also sweeps the folder for new files that killed runs left. To be removed,
// a file needs the listing's name between dots in any letter case, an ending of eight letters or
// digits and a tilde, mode 0600, some age, a single name and the same owner. Each row that stays
// breaks one of these.
TEST_F(PosixHostTest, OnlyWhatAKilledRunSurelyLeftIsRemoved) {
  struct Case {
    const char* what;
    const char* name;
    mode_t mode;
    int hours_old;
    bool removed;
    // Further preparation, given the path once mode and times are set. It does nothing by default,
    // so that a plain row can leave it out.
    std::function<void(const std::string&)> arrange = [](const std::string&) {};
  };
  // A vector and not an array, because one more row is added when the test runs as the superuser.
  std::vector<Case> cases = {
      {"a new file a killed run left", ".OUT.TXT.Ab3dE9fG~", 0600, 2, true},
      {"spelled as the listing was then", ".out.txt.Zq81kLmN~", 0600, 2, true},
      {"a person's dated copy", ".OUT.TXT.261230", 0600, 2, false},
      {"a person's backup", ".OUT.TXT.Backup12~", 0644, 2, false},
      {"a name with a letter outside the new files' own", ".OUT.TXT.Ab3dE9f-~", 0600, 2, false},
      {"a new file of a run on another machine, still being written", ".OUT.TXT.Ab3dE9fH~", 0600, 0, false},
      {"a file committed just as its run was killed (the listing's mode)", ".OUT.TXT.Ab3dE9fJ~", 0644, 2, false},
      {"a file with a second name", ".OUT.TXT.Ab3dE9fK~", 0600, 2, false,
       [&](const std::string& path) { fs::create_hard_link(path, drive.path("ZEL/elsewhere")); }},
  };
  // Only the superuser can give a file to another user, so elsewhere this row could not be set up.
  if (geteuid() == 0)
    cases.push_back({"another user's file", ".OUT.TXT.Ab3dE9fL~", 0600, 2, false,
                     [](const std::string& path) { ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0); }});
  for (const Case& c : cases) {
    std::string path = drive.path(std::string("ZEL/") + c.name).string();
    drive.write(std::string("ZEL/") + c.name, "left");
    // Set outright, since the mode a file gets at its creation also depends on the umask.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    // Access and modification time, in this order. For 2 hours both lie 7200 seconds back.
    timespec times[2] = {{time(nullptr) - c.hours_old * 3600, 0}, {time(nullptr) - c.hours_old * 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    c.arrange(path);
    EXPECT_EQ(write_out(), 0) << c.what;
    EXPECT_EQ(!fs::exists(path), c.removed) << c.what;
    // Removes what the sweep rightly left. Where the sweep took the file, this does nothing.
    fs::remove(path);
    fs::remove(drive.path("ZEL/elsewhere"));
  }
}

TEST_F(PosixHostTest, ANewFileHeldByARunningProgramStays) {
  // Name, mode and age are those of a file that the sweep removes, so that the lock taken below is
  // the one thing that keeps it.
  std::string path = drive.path("ZEL/.OUT.TXT.held0000~").string();
  drive.write("ZEL/.OUT.TXT.held0000~", "of a running program");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  timespec old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  // A lock on a descriptor of its own, as a running program holds its new file: the host's
  // opening is another description of the file, which the lock keeps out.
  int held = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(write_out(), 0);
  ::close(held);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(PosixHostTest, TheTerminalsFallbacks) {
  int master = -1, terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminals";
  // The replacement of open captures nothing and needs the descriptor, hence the static copy.
  static int the_terminal;
  the_terminal = terminal;
  // The pseudo-terminal serves as the program's own, in the foreground.
  calls.replace<&PosixCalls::open>([](const char* path, int flags, mode_t mode) {
    // A copy of the descriptor, so that the test's own stays open when the host closes the one it
    // was given.
    return std::string_view(path) == "/dev/tty" ? dup(the_terminal) : SystemCalls::real().open(path, flags, mode);
  });
  // Naming the test's own group makes the terminal look as if this run were in its foreground.
  // Otherwise the host would not use it.
  calls.replace<&PosixCalls::tcgetpgrp>([](int) { return getpgrp(); });
  {
    std::unique_ptr<Host> tty_host = make_posix_host();
    calls.fail<&PosixCalls::window_size>(ENOTTY);
    EXPECT_EQ(tty_host->display_columns(), 80) << "a terminal that does not tell its size";
    EXPECT_EQ(tty_host->display_cursor(), (Cursor{1, 1})) << "a terminal that does not answer";
    // What is written to the master end is what the terminal reads as typed input. The report has
    // the form escape, bracket, row, semicolon, column, R, so this one means row 5, column 7. It
    // waits in the queue before the host asks.
    ASSERT_EQ(write(master, "\x1b[5;7R", 6), 6);
    EXPECT_EQ(tty_host->display_cursor(), (Cursor{5, 7}));
    ASSERT_EQ(write(master, "junk", 4), 4);
    EXPECT_EQ(tty_host->display_cursor(), (Cursor{1, 1})) << "an answer that is not one";
    ASSERT_EQ(write(master, "\x1b[;R", 4), 4);
    EXPECT_EQ(tty_host->display_cursor(), (Cursor{1, 1})) << "an answer without numbers";
    // Forty bytes without the closing R. The host has to stop reading at some point and fall back,
    // and not wait for an end that does not come.
    std::string endless(40, 'x');
    ASSERT_EQ(write(master, endless.data(), endless.size()), ssize_t(endless.size()));
    EXPECT_EQ(tty_host->display_cursor(), (Cursor{1, 1})) << "an answer that does not end";
    // Throws away what the host left unread of the forty bytes, which would otherwise pass for an
    // answer to a later question.
    tcflush(terminal, TCIFLUSH);
    // The call succeeds but reports 0 columns, which must lead to the same 80 as a failing call,
    // since a width of zero is of no use.
    calls.replace<&PosixCalls::window_size>([](int, winsize* size) { return *size = winsize{}, 0; });
    EXPECT_EQ(tty_host->display_columns(), 80) << "a terminal that says it has no columns";
    calls.fail<&PosixCalls::tcgetattr>(EIO);
    EXPECT_EQ(tty_host->display_cursor(), (Cursor{1, 1}));
    // Sent to the background after the terminal was opened: nothing is asked of it or
    // written to it.
    int flags = fcntl(master, F_GETFL);
    // Without waiting, a read of an empty queue returns -1. That ends the loop below, and it is
    // also how the test sees that nothing was sent.
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    char sent[64];
    // Empties the queue of what the host sent with its earlier questions, so that a byte found
    // afterwards can only come from the calls below.
    while (read(master, sent, sizeof sent) > 0) {
    }
    // Any group but the test's own puts the run in the background.
    calls.replace<&PosixCalls::tcgetpgrp>([](int) { return getpgrp() + 1; });
    EXPECT_EQ(tty_host->display_cursor(), (Cursor{1, 1}));
    tty_host->write_display("nothing");
    EXPECT_EQ(read(master, sent, sizeof sent), -1) << "the terminal got bytes in the background";
    fcntl(master, F_SETFL, flags);
  }
  {
    // This time the run is in the background before the host is made. The width is then 0, not the
    // 80 that a display without a known size gets.
    calls.replace<&PosixCalls::tcgetpgrp>([](int) { return getpgrp() + 1; });
    std::unique_ptr<Host> background_host = make_posix_host();
    EXPECT_EQ(background_host->display_columns(), 0) << "a run in the background has no display";
    EXPECT_EQ(background_host->display_cursor(), (Cursor{1, 1}));
    background_host->write_display("nothing goes to a display that is not there");
  }
  close(master);
  close(terminal);
}

// Further steps of the same opening. The first fstat examines the target that has been opened and
// the second belongs to the lock's check, which is why the same EIO gives two error numbers. A
// target that may not be read is opened once more for writing only, and that is enough to hold it.
TEST_F(PosixHostTest, MoreFailuresAtTheOpeningOfAnOutput) {
  Failure cases[] = {
      // follow_links examines the name first, then the opening does.
      {"the followed target cannot be examined", [&] { calls.fail<&PosixCalls::lstat>(EACCES, 2, 1, "/ZEL/OUT.TXT"); },
       kPathFileAccessError},
      {"a file that only may be written is held by a descriptor for writing",
       [&] { calls.fail<&PosixCalls::open>(EACCES, 1, 1, "/ZEL/OUT.TXT"); }, 0},
      {"the held target cannot be examined", [&] { calls.fail<&PosixCalls::fstat>(EIO); }, kPathFileAccessError},
      {"the lock's check cannot examine the target", [&] { calls.fail<&PosixCalls::fstat>(EIO, 2); },
       kDeviceIOError},
      {"a link that grew while it was read",
       [&] {
         fs::remove(drive.path("ZEL/OUT.TXT"));
         fs::create_symlink("A.TXT", drive.path("ZEL/OUT.TXT"));
         // An answer as long as the buffer may be a name that was cut off. The host must not
         // follow it, as the shortened name could lead to another file.
         calls.replace<&PosixCalls::readlink>([](const char*, char*, size_t size) { return ssize_t(size); });
       },
       kPathFileAccessError},
      {"no old file to close when the new one cannot be made",
       [&] {
         fs::remove(drive.path("ZEL/OUT.TXT"));
         // The link or file is gone, so the new file's name is built from the spelling in
         // write_out, in small letters.
         calls.fail<&PosixCalls::open>(EACCES, 1, 1, "/ZEL/.out.txt.");
       },
       kPathFileAccessError},
  };
  for (const auto& c : cases) {
    drive.write("ZEL/OUT.TXT", "old\r\n");
    c.arrange();
    EXPECT_EQ(write_out(), c.status) << c.what;
    calls.restore();
    // A link that stayed would send the next case's old content into A.TXT instead of a listing.
    if (fs::is_symlink(drive.path("ZEL/OUT.TXT"))) fs::remove(drive.path("ZEL/OUT.TXT"));
  }
}

TEST_F(PosixHostTest, TheLockOfAnInputChecksItsFile) {
  // The first fstat belongs to the opening and gives 75 when it fails, as in the table for inputs
  // above. The second gives 57.
  calls.fail<&PosixCalls::fstat>(EIO, 2);  // the lock's own look at the file
  EXPECT_EQ(first_item(), "error 57");
}

TEST_F(PosixHostTest, CleaningUpSkipsWhatItCannotOpenOrList) {
  // Both names have the form of an abandoned new file, but one is a link and the other a folder.
  // The sweep must leave both, and the link's target too, and the write succeeds all the same.
  fs::create_symlink("A.TXT", drive.path("ZEL/.OUT.TXT.link0000~"));
  fs::create_directory(drive.path("ZEL/.OUT.TXT.dir00000~"));
  EXPECT_EQ(write_out(), 0);
  EXPECT_TRUE(fs::is_symlink(drive.path("ZEL/.OUT.TXT.link0000~")));
  EXPECT_TRUE(fs::is_directory(drive.path("ZEL/.OUT.TXT.dir00000~")));
  // The third listing is the sweep's own. A sweep that cannot start is skipped, and the listing is
  // still written.
  calls.fail<&PosixCalls::opendir>(EMFILE, 3);  // after the two of the path's look-up
  EXPECT_EQ(write_out(), 0);
  EXPECT_EQ(out(), written(3));
}

// Reads of any size, through the system's own reads.
TEST_F(PosixHostTest, ReadsOfAnySizeGiveTheFileInOrder) {
  drive.write("ZEL/A.TXT", three_pieces_and_more());
  static std::vector<const void*> system_reads;
  system_reads.clear();
  calls.replace<&PosixCalls::read>([](int fd, void* buffer, size_t size) -> ssize_t {
    // Notes which buffer the system filled at each read, for the helper that compares the reads
    // with the file.
    system_reads.push_back(buffer);
    return SystemCalls::real().read(fd, buffer, size);
  });
  HostHandle handle;
  ASSERT_TRUE(host->open_input(HostPath{'C', {"ZEL", "A.TXT"}}, InputUse::read, handle).ok());
  expect_reads_in_order(*host, handle, system_reads);
  host->discard(handle);
}

// The system gives the log 5 KiB a read, and its third read fails: the file layer asks for
// a whole piece a read, and gets those bytes when it needs them. The records before them are
// read all the same, the failure comes with the record that needs them, and a run leaves the
// old listing.
TEST_F(PosixHostTest, AReadThatFailsComesWhereItsBytesAreNeeded) {
  // Ten blocks make the 5 KiB that one read gives.
  static constexpr std::size_t kGiven = 10 * kBlockSize;
  std::string log, last_whole;
  // Four times what one read gives, so the third read falls well inside the log and not at its
  // end.
  while (log.size() < 4 * kGiven) {
    std::string name = "N" + std::to_string(log.size()) + ".ZIP";
    log += "(D),d,t,u," + name + ",1,2,3\r\n";
    // The first two reads bring 10 KiB. The last record that ends within them is the last one that
    // can be read whole, and one that ends exactly at the limit still counts.
    if (log.size() <= 2 * kGiven) last_whole = name;
  }
  drive.write("ZEL/DOWNLOAD.TXT", log);
  drive.write("ZEL/ZELFILES.LST", "A.ZIP               1 a\r\n");
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  static int reads;
  auto fail_third = [this] {
    // The count starts anew for each of the two runs below. Otherwise the second run would already
    // be past its third read and would not fail.
    reads = 0;
    calls.replace<&PosixCalls::read>([](int fd, void* buffer, size_t size) -> ssize_t {
      if (++reads == 3) return errno = EIO, -1;
      return SystemCalls::real().read(fd, buffer, std::min(size, kGiven));
    });
  };

  std::string last_read;
  fail_third();
  int error = ended(raised_by([&] {
    files.open_text_file("c:\\zel\\download.txt", 1, FileMode::Input);
    ListInputReader reader(files);
    // A log record has eight items. The name is the fifth, which is index 4 below.
    std::vector<Text> record(8);
    while (!files.end_of_file(1)) {
      reader.begin_read(1);
      reader.read_text_items(record);
      // Reached only after a whole record was read, so at the failure it still holds the name of
      // the record before.
      last_read = record[4].view();
    }
  }));
  EXPECT_EQ(error, kDeviceIOError);
  EXPECT_EQ(last_read, last_whole);

  fail_third();
  std::unique_ptr<Host> real = make_posix_host();
  EXPECT_EQ(Program(kTallyrptModule, kTallyrptPool, *real).run(run_tallyrpt), kDeviceIOError);
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 5u) << "the test's files, nothing more";
}

// Only a regular file is read ahead: a pipe's reads, or a device's, may wait for bytes.
TEST_F(PosixHostTest, OnlyARegularFileHasReadsThatNeverWait) {
  ASSERT_EQ(mkfifo(drive.path("ZEL/PIPE.TXT").c_str(), 0600), 0);
  // A FIFO opened only for reading would wait for a writer, and this descriptor is that writer.
  int writer = ::open(drive.path("ZEL/PIPE.TXT").c_str(), O_RDWR);  // so that opening it to read does not wait
  ASSERT_GE(writer, 0);
  fs::create_symlink("/dev/null", drive.path("ZEL/NULL.TXT"));
  // The link leads to a device outside the drive, so the answer must come from what was opened and
  // not from the name.
  struct Case {
    const char* name;
    bool may_wait;
  } cases[] = {{"A.TXT", false}, {"PIPE.TXT", true}, {"NULL.TXT", true}};
  for (const Case& c : cases) {
    HostHandle handle;
    ASSERT_TRUE(host->open_input(HostPath{'C', {"ZEL", c.name}}, InputUse::read, handle).ok()) << c.name;
    EXPECT_EQ(host->input_may_wait(handle), c.may_wait) << c.name;
    host->discard(handle);
  }
  close(writer);
}

TEST_F(PosixHostTest, DrivesAndPathsAtTheHost) {
  HostHandle handle;
  EXPECT_EQ(host->open_input(HostPath{'Q', {"A.TXT"}}, InputUse::read, handle).error, HostError::path_not_found)
      << "no drive Q:";
  EXPECT_EQ(host->open_input(HostPath{'C', {}}, InputUse::read, handle).error, HostError::access_denied)
      << "a drive's root";
  // The DOS_DRIVE_ variables name the folder that serves as a drive. One that names a file gives
  // no drive.
  setenv("DOS_DRIVE_F", drive.path("ZEL/A.TXT").c_str(), 1);
  EXPECT_FALSE(host->drive_exists('F')) << "a drive that is a file";
  unsetenv("DOS_DRIVE_F");
  setenv("DOS_DRIVE_C", fs::relative(drive.root()).c_str(), 1);
  // The link's target is taken from the folder the link is in: ZEL/../ZEL is ZEL itself, so the
  // path below ends at the same A.TXT.
  fs::create_directory_symlink("../ZEL", drive.path("ZEL/LINKED"));
  EXPECT_TRUE(host->open_input(HostPath{'C', {"ZEL", "LINKED", "A.TXT"}}, InputUse::read, handle).ok())
      << "a folder named from the start directory, and a link that climbs out of its own";
  host->discard(handle);
  // The host made in SetUp already opened a file on this drive and must now deny that it exists,
  // so the setting is asked for again and not kept.
  setenv("DOS_DRIVE_C", "", 1);
  EXPECT_FALSE(host->drive_exists('C')) << "an empty setting names no folder";
  unsetenv("DOS_DRIVE_C");
  EXPECT_TRUE(make_posix_host()->drive_exists('C')) << "an absent one means the start directory";
  // With no setting for C: the start directory is all that is left, and a new host that cannot
  // learn it has no such drive.
  calls.fail<&PosixCalls::getcwd>(EACCES);
  EXPECT_FALSE(make_posix_host()->drive_exists('C')) << "no start directory to be had";
}

// Three conditions must hold together: the descriptor is a terminal, it belongs to this session,
// and this run's group is in its foreground. Each of the first three rows breaks one, and the last
// keeps them all.
TEST_F(PosixHostTest, WhatCountsAsTheConsole) {
  struct Case {
    const char* what;
    int is_terminal;
    pid_t session, group;
    bool console;
  } cases[] = {
      {"not a terminal", 0, getsid(0), getpgrp(), false},
      {"the terminal of another session", 1, getsid(0) + 1, getpgrp(), false},
      {"this session's terminal, in the background", 1, getsid(0), getpgrp() + 1, false},
      {"this session's terminal, in the foreground", 1, getsid(0), getpgrp(), true},
  };
  // Static so that the replacements, which capture nothing, can answer from the row being tested.
  static Case current;
  for (const auto& c : cases) {
    current = c;
    calls.replace<&PosixCalls::isatty>([](int) { return current.is_terminal; });
    calls.replace<&PosixCalls::tcgetsid>([](int) { return current.session; });
    calls.replace<&PosixCalls::tcgetpgrp>([](int) { return current.group; });
    EXPECT_EQ(host->output_is_console(), c.console) << c.what;
    EXPECT_EQ(host->input_is_console(), c.console) << c.what;
  }
}

TEST_F(PosixHostTest, ATeletypeIsAnyTerminalWithoutAType) {
  const char* saved = std::getenv("TERM");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv gave.
  std::string kept = saved ? saved : "";
  for (auto [type, teletype] : {std::pair{"dumb", true}, {"", true}, {"xterm", false}, {"vt100", false}}) {
    setenv("TERM", type, 1);
    EXPECT_EQ(host->display_is_teletype(), teletype) << type;
  }
  unsetenv("TERM");
  EXPECT_TRUE(host->display_is_teletype());
  // A TERM that was not set at the start stays unset, as the unsetenv above left it.
  if (saved) setenv("TERM", kept.c_str(), 1);
}

// A run whose standard input is the console, with the terminal's settings kept by the test.
class ConsoleRunTest : public PosixHostTest {
 protected:
  // Makes descriptor 0 look like the console in the foreground, over the base fixture's files. The
  // settings live in a static variable that the replaced calls read and write, so a test sees what
  // the host did without touching a real terminal.
  void SetUp() override {
    PosixHostTest::SetUp();
    settings = termios{};
    settings.c_lflag = ECHO | ICANON | ISIG;
    changes = 0;
    // The number of reads until the key arrives: all but the last are interrupted. With 1 the
    // first read gives the key.
    keys_to_read = 1;
    calls.replace<&PosixCalls::isatty>([](int fd) { return fd == STDIN_FILENO ? 1 : 0; });
    calls.replace<&PosixCalls::tcgetsid>([](int) { return getsid(0); });
    calls.replace<&PosixCalls::tcgetpgrp>([](int) { return getpgrp(); });
    calls.replace<&PosixCalls::tcgetattr>([](int, termios* now) { return *now = settings, 0; });
    // Counts each setting of the terminal. A change and its undoing make 2.
    calls.replace<&PosixCalls::tcsetattr>([](int, int, const termios* next) { return settings = *next, ++changes, 0; });
    calls.replace<&PosixCalls::tcflush>([](int, int) { return 0; });
    calls.replace<&PosixCalls::read>([](int fd, void* buffer, size_t size) -> ssize_t {
      // Only the standard input is played by the test. Reads of files on the drive go to the
      // system.
      if (fd != STDIN_FILENO) return SystemCalls::real().read(fd, buffer, size);
      if (keys_to_read-- > 1) return errno = EINTR, -1;  // a signal before the key
      static_cast<char*>(buffer)[0] = 'k';
      return 1;
    });
  }
  static inline termios settings;
  static inline int changes;
  static inline int keys_to_read;
};

TEST_F(ConsoleRunTest, TheRunHidesTypedKeysAndPutsTheSettingsBack) {
  host->begin_run();
  // Echo alone is checked during the run. After end_run the full set of flags must be back, not
  // just echo.
  EXPECT_EQ(settings.c_lflag & ECHO, 0u);
  host->end_run();
  EXPECT_EQ(settings.c_lflag, tcflag_t(ECHO | ICANON | ISIG));
  EXPECT_EQ(changes, 2);
}

TEST_F(ConsoleRunTest, TheClosingKeyIsReadRawAndTheSettingsComeBack) {
  // The first read takes the count from 3 to 2 and the second from 2 to 1, both interrupted. The
  // third takes it to 0 and gives the key.
  keys_to_read = 3;
  host->wait_for_key();
  EXPECT_EQ(keys_to_read, 0) << "read again after the interruptions";
  EXPECT_EQ(settings.c_lflag, tcflag_t(ECHO | ICANON | ISIG));
  EXPECT_EQ(changes, 2);
  calls.fail<&PosixCalls::tcgetattr>(ENOTTY);
  host->wait_for_key();
  EXPECT_EQ(changes, 2) << "a terminal whose settings cannot be read is not waited on";
}

// Sent to the background during the wait, the run leaves the terminal to the shell: no keys
// discarded, no settings changed, and the read that then fails ends the wait.
TEST_F(ConsoleRunTest, AWaitSentToTheBackgroundEndsAndLeavesTheTerminalAlone) {
  static int group_asks, flushes;
  group_asks = flushes = 0;
  // The first question finds the run in the foreground, so the wait begins. From the second on,
  // another group has the terminal.
  calls.replace<&PosixCalls::tcgetpgrp>([](int) { return ++group_asks == 1 ? getpgrp() : getpgrp() + 1; });
  calls.replace<&PosixCalls::tcflush>([](int, int) { return ++flushes, 0; });
  calls.replace<&PosixCalls::read>([](int, void*, size_t) -> ssize_t { return errno = EIO, -1; });
  host->wait_for_key();
  EXPECT_EQ(flushes, 0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(settings.c_lflag, tcflag_t(ECHO | ICANON | ISIG));
}

TEST_F(ConsoleRunTest, AnInputWhoseSettingsCannotBeReadIsLeftAlone) {
  calls.fail<&PosixCalls::tcgetattr>(EIO);
  host->begin_run();
  // The handler runs before raise returns, so a setting made on being continued would already be
  // counted at the check below.
  raise(SIGCONT);  // nor set when the run is continued
  host->end_run();
  EXPECT_EQ(changes, 0);
}

TEST_F(PosixHostTest, ASignalIgnoredAtTheStartStaysIgnored) {
  // Four records: the action to set, the one the test process had, the one in force during the
  // run, and the one after it.
  struct sigaction ignore{}, before{}, during{}, after{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &before);
  host->begin_run();
  sigaction(SIGHUP, nullptr, &during);
  host->end_run();
  // One call does two things: it puts the process's own action back and fetches into after what
  // end_run had left.
  sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(during.sa_handler, SIG_IGN) << "as under nohup";
  EXPECT_EQ(after.sa_handler, SIG_IGN) << "and so it is after the run";
}

// A signal whose action cannot be asked may have been ignored at the start: it is not caught.
TEST_F(PosixHostTest, ASignalWhoseActionCannotBeAskedIsLeftAsItIs) {
  calls.replace<&PosixCalls::sigaction>([](int signal_number, const struct sigaction* action, struct sigaction* old) {
    // A null action only asks and changes nothing. Just that question fails, and just for SIGUSR1,
    // so that SIGUSR2 shows what the host does otherwise.
    if (signal_number == SIGUSR1 && action == nullptr) return errno = EINVAL, -1;
    return SystemCalls::real().sigaction(signal_number, action, old);
  });
  struct sigaction during_usr1{}, during_usr2{};
  host->begin_run();
  sigaction(SIGUSR1, nullptr, &during_usr1);
  sigaction(SIGUSR2, nullptr, &during_usr2);
  host->end_run();
  EXPECT_EQ(during_usr1.sa_handler, SIG_DFL) << "not caught";
  EXPECT_NE(during_usr2.sa_handler, SIG_DFL) << "the others are";
}

TEST_F(PosixHostTest, ConsoleOutputGoesOnAfterAnInterruptionAndStopsWhereItIsLost) {
  static int writes;
  writes = 0;
  calls.replace<&PosixCalls::write>([](int, const void*, size_t size) -> ssize_t {
    ++writes;
    // The call stores nothing and is made again. The next one takes 6 of the 12 bytes, and the
    // third takes none, after which the host must not try a fourth time: the last 6 bytes are
    // given up.
    if (writes == 1) return errno = EINTR, -1;
    if (writes == 2) return ssize_t(size / 2);
    return writes == 3 ? 0 : ssize_t(size);
  });
  host->write_output("twelve bytes");
  EXPECT_EQ(writes, 3) << "interrupted, then half, then nothing taken: the rest is lost";
}

// The descriptors this process has open.
int open_descriptors() {
  // Going through the folder opens a descriptor that is counted too. It is there at each call, so
  // two counts can be compared, but neither is the exact number.
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(PosixHostTest, AThrowInsideTheHostFreesWhatItOpened) {
  // A call that throws, as one whose memory the machine refuses would, at a step of an
  // opening after the host has opened something: what the step opened is closed, and a
  // new file it made is gone at once, not left to the end of the run.
  struct Case {
    const char* what;
    const char* path;
    FileMode mode;
    std::function<void()> arrange;
  } cases[] = {
      {"an input just opened, before its lock", "c:\\zel\\a.txt", FileMode::Input,
       [&] { calls.replace<&PosixCalls::fstat>([](int, struct stat*) -> int { throw std::bad_alloc(); }); }},
      {"a new file just made, before its lock", "c:\\zel\\out.txt", FileMode::Output,
       [&] {
         // The look at the new file through its folder comes after the file was made, so the throw
         // finds both the file and its descriptor in the host's hands.
         calls.replace<&PosixCalls::fstatat>(
             [](int, const char*, struct stat*, int) -> int { throw std::bad_alloc(); });
       }},
      {"a new file made and noted, while a killed run's is swept", "c:\\zel\\out.txt", FileMode::Output, [&] {
         // Name, mode and age make this a file the sweep removes, so the sweep opens it. That
         // opening throws when the new file is already made and noted.
         std::string left = drive.path("ZEL/.OUT.TXT.Ab3dE9fG~").string();
         drive.write("ZEL/.OUT.TXT.Ab3dE9fG~", "left");
         ASSERT_EQ(chmod(left.c_str(), 0600), 0);
         timespec old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, left.c_str(), old, 0), 0);
         calls.replace<&PosixCalls::open>([](const char* path, int flags, mode_t mode) {
           if (std::strstr(path, "Ab3dE9fG") != nullptr) throw std::bad_alloc();
           return SystemCalls::real().open(path, flags, mode);
         });
       }},
  };
  for (const Case& c : cases) {
    // Taken before the case begins. An equal count after the clean-up shows that the throw leaked
    // no descriptor.
    int before = open_descriptors();
    c.arrange();
    EXPECT_THROW(files.open_text_file(c.path, 1, c.mode), std::bad_alloc) << c.what;
    calls.restore();
    ended(0);
    EXPECT_EQ(open_descriptors(), before) << c.what;
    // Where the case made one, the abandoned file is the test's own and must go before the entries
    // are counted.
    fs::remove(drive.path("ZEL/.OUT.TXT.Ab3dE9fG~"));
    EXPECT_TRUE(nothing_left_behind()) << c.what;
    EXPECT_EQ(out(), "old\r\n") << c.what;
  }
}

// Failures while the new file is made and locked, each ending the opening (or drawing
// another name) with the old listing in place.
TEST_F(PosixHostTest, FailuresWhileTheNewFileIsMade) {
  Failure cases[] = {
      {"the new file's directory cannot be opened",
       [&] {
         calls.replace<&PosixCalls::open>([](const char* path, int flags, mode_t mode) {
           // The host opens the new file's folder with O_PATH, so this flag alone picks the call
           // that is to fail.
           return (flags & O_PATH) != 0 ? (errno = EMFILE, -1) : SystemCalls::real().open(path, flags, mode);
         });
       },
       kTooManyFiles},
      {"no room for the new file, and the disk cannot tell why",
       [&] {
         calls.fail<&PosixCalls::open>(ENOSPC, 1, 1, "/.OUT.TXT.");
         calls.fail<&PosixCalls::fstatvfs>(EIO);
       },
       kTooManyFiles},
      {"no room for the new file, and no free inode left",
       [&] {
         calls.fail<&PosixCalls::open>(ENOSPC, 1, 1, "/.OUT.TXT.");
         calls.replace<&PosixCalls::fstatvfs>([](int fd, struct statvfs* room) {
           int status = SystemCalls::real().fstatvfs(fd, room);
           // All figures are the disk's own except the inodes still available, which are set to
           // none.
           room->f_favail = 0;
           return status;
         });
       },
       kTooManyFiles},
      {"a run sweeping abandoned files takes the new file before its lock, and another name is drawn",
       [&] { calls.fail<&PosixCalls::flock>(EWOULDBLOCK, 2); }, 0},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(write_out(), c.status) << c.what;
    calls.restore();
    EXPECT_EQ(out(), c.status == 0 ? written(3) : "old\r\n") << c.what;
    EXPECT_TRUE(nothing_left_behind()) << c.what;
    drive.write("ZEL/OUT.TXT", "old\r\n");
  }
}

// Between the creation and the look through the directory, the name was turned to another
// file: the opening fails, and what the name now names is left alone.
TEST_F(PosixHostTest, ANewFileWhoseNameWasTurnedElsewhereIsRefused) {
  calls.replace<&PosixCalls::fstatat>([](int directory, const char* name, struct stat* info, int flags) {
    int status = SystemCalls::real().fstatat(directory, name, info, flags);
    // Another inode number under the same name is what the host would see if the name had been
    // turned to a different file. The 9 characters are the fixed start of the new file's name, so
    // the target's own examinations stay true.
    if (std::strncmp(name, ".OUT.TXT.", 9) == 0) ++info->st_ino;
    return status;
  });
  EXPECT_EQ(write_out(), kPathFileAccessError);
  calls.restore();
  EXPECT_EQ(out(), "old\r\n");
}

// A new file that cannot be examined once made cannot be told from what its name may name
// by then, so it is not removed by that name: it is closed and left empty, for the sweep of
// a later run.
TEST_F(PosixHostTest, ANewFileThatCannotBeExaminedIsLeftEmpty) {
  // The target's two fstat calls come first.
  calls.fail<&PosixCalls::fstat>(EIO, 3);
  // Compared after the failed write, to show that the descriptor is closed although the file
  // stays.
  int before = open_descriptors();
  EXPECT_EQ(write_out(), kDeviceIOError);
  calls.restore();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(out(), "old\r\n");
  int left = 0;
  for (const auto& entry : fs::directory_iterator(drive.path("ZEL"))) {
    if (!entry.path().filename().string().starts_with(".OUT.TXT.")) continue;
    ++left;
    EXPECT_EQ(fs::file_size(entry.path()), 0u) << entry.path();
    fs::remove(entry.path());
  }
  // One file is expected, no more and no less: the host does not remove it, and it does not draw a
  // second name.
  EXPECT_EQ(left, 1);
}

TEST_F(PosixHostTest, ANewFileWhoseDirectoryCannotBeAskedIsRemovedByItsPath) {
  // The failing call is the look at the new file through its folder.
  calls.fail<&PosixCalls::fstatat>(EIO);
  EXPECT_EQ(write_out(), kDeviceIOError);
  calls.restore();
  EXPECT_EQ(out(), "old\r\n");
  EXPECT_TRUE(nothing_left_behind());
}

// A failed commit removes the new file even where its first unlink fails: emptied, then
// unlinked again, and once more after the close.
TEST_F(PosixHostTest, ANewFileOfAFailedCommitIsRemovedThroughFailingUnlinks) {
  Failure cases[] = {
      {"the first unlink fails", [&] { calls.fail<&PosixCalls::unlinkat>(EBUSY); }, kDeviceIOError},
      {"the file cannot be emptied",
       [&] {
         calls.fail<&PosixCalls::unlinkat>(EBUSY);
         calls.fail<&PosixCalls::ftruncate>(EIO);
       },
       kDeviceIOError},
      {"the second unlink fails too", [&] { calls.fail<&PosixCalls::unlinkat>(EBUSY, 1, 2); }, kDeviceIOError},
  };
  for (const auto& c : cases) {
    // The failing flush is what starts the removal. The rows arrange only what goes wrong with the
    // removal itself.
    calls.fail<&PosixCalls::fsync>(EIO);
    c.arrange();
    EXPECT_EQ(write_out(), c.status) << c.what;
    calls.restore();
    EXPECT_EQ(out(), "old\r\n") << c.what;
    EXPECT_TRUE(nothing_left_behind()) << c.what;
  }
  // Every unlink fails: what stays beside the listing holds none of the new data.
  calls.fail<&PosixCalls::fsync>(EIO);
  // The count of 0 makes all unlinks fail. Emptying the file still works, so a file of no bytes
  // stays.
  calls.fail<&PosixCalls::unlinkat>(EBUSY, 1, 0);
  EXPECT_EQ(write_out(), kDeviceIOError);
  calls.restore();
  EXPECT_EQ(out(), "old\r\n");
  for (const auto& entry : fs::directory_iterator(drive.path("ZEL"))) {
    if (entry.path().filename().string().starts_with(".OUT.TXT.")) {
      EXPECT_EQ(fs::file_size(entry.path()), 0u) << entry.path();
      fs::remove(entry.path());
    }
  }
  EXPECT_TRUE(nothing_left_behind());
}

// A failed commit whose new file another run already took (as a sweep of abandoned files
// may) neither empties nor unlinks again what the name may by then be: another run's file.
TEST_F(PosixHostTest, ANewFileAlreadyGoneIsLeftToWhoeverTookIt) {
  static int unlinks, truncations;
  unlinks = truncations = 0;
  calls.fail<&PosixCalls::fsync>(EIO);
  calls.replace<&PosixCalls::unlinkat>([](int directory, const char* name, int flags) {
    ++unlinks;
    // The file is really removed and the call then reports ENOENT, as if another run had been
    // quicker.
    SystemCalls::real().unlinkat(directory, name, flags);
    return errno = ENOENT, -1;
  });
  calls.replace<&PosixCalls::ftruncate>([](int, off_t) { return ++truncations, errno = EIO, -1; });
  EXPECT_EQ(write_out(), kDeviceIOError);
  calls.restore();
  // A second unlink or a truncation would act on a name or file that may belong to another run by
  // then, so the first ENOENT must end the attempt.
  EXPECT_EQ(unlinks, 1);
  EXPECT_EQ(truncations, 0);
  EXPECT_EQ(out(), "old\r\n");
  EXPECT_TRUE(nothing_left_behind());
}

// The new listing's owner and mode at the commit, where they cannot be given as asked.
TEST_F(PosixHostTest, TheNewListingsOwnerAndModeWhereTheyCannotBeGiven) {
  std::string old_path = drive.path("ZEL/OUT.TXT").string();
  struct stat info{};
  {
    // A file system that keeps no mode shows one of its own whatever is asked.
    calls.replace<&PosixCalls::fchmod>([](int fd, mode_t) {
      // The new file is made with 0600, and after the refusal it shows 0755. A mode that was never
      // given tells the host that this file system keeps none, so it goes on. In the refusals
      // below the mode does not move, and the commit fails.
      SystemCalls::real().fchmod(fd, 0755);
      return errno = EPERM, -1;
    });
    EXPECT_EQ(write_out(), 0) << "a file system that keeps no mode";
    calls.restore();
    EXPECT_EQ(out(), written(3));
  }
  static bool mode_refused;
  Failure refusals[] = {
      {"a mode refused where modes are kept", [&] { calls.fail<&PosixCalls::fchmod>(EPERM); }, kPathFileAccessError},
      {"a mode refused, and the file cannot be examined to tell whether modes are kept",
       [&] {
         // The examinations before the refusal must succeed for the run to get as far as the mode,
         // so fstat fails only once this flag is set.
         mode_refused = false;
         calls.replace<&PosixCalls::fchmod>([](int, mode_t) { return mode_refused = true, errno = EPERM, -1; });
         calls.replace<&PosixCalls::fstat>([](int fd, struct stat* info) {
           return mode_refused ? (errno = EIO, -1) : SystemCalls::real().fstat(fd, info);
         });
       },
       kPathFileAccessError},
  };
  for (const auto& c : refusals) {
    drive.write("ZEL/OUT.TXT", "old\r\n");
    c.arrange();
    EXPECT_EQ(write_out(), c.status) << c.what;
    calls.restore();
    EXPECT_EQ(out(), "old\r\n") << c.what;
    EXPECT_TRUE(nothing_left_behind()) << c.what;
  }
  // Ends the test here for an ordinary user, with the cases above already checked.
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another user's ownership needs the superuser";
  struct Case {
    const char* what;
    bool fchown_fails;
    mode_t mode;
    uid_t owner;
    // Another user's by default, so that only the row about the group has to name an owner.
    uid_t old_owner = 65534;
  } cases[] = {
      {"another user's listing stays theirs, set-ID bits and all", false, 06750, 65534},
      {"where the owner cannot be given, the set-ID bits are not", true, 0750, 0},
      {"a listing of this user but another group keeps its group", false, 06750, 0, 0},
  };
  for (const Case& c : cases) {
    drive.write("ZEL/OUT.TXT", "old\r\n");
    // The owner is set before the mode, because changing the owner may clear the set-ID bits that
    // chmod is to give.
    ASSERT_EQ(chown(old_path.c_str(), c.old_owner, 65534), 0);
    ASSERT_EQ(chmod(old_path.c_str(), 06750), 0);
    if (c.fchown_fails) calls.fail<&PosixCalls::fchown>(EPERM);
    EXPECT_EQ(write_out(), 0) << c.what;
    calls.restore();
    EXPECT_EQ(out(), written(3)) << c.what;
    ASSERT_EQ(stat(old_path.c_str(), &info), 0);
    // The mask keeps the permission and set-ID bits and drops the file type. Where the owner could
    // not be given, 06750 has become 0750: set-ID bits would otherwise lend the rights of the
    // wrong user.
    EXPECT_EQ(info.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(info.st_uid, c.owner) << c.what;
    // A refused fchown leaves the new file with the group 0 of the test's run.
    EXPECT_EQ(info.st_gid, c.fchown_fails ? 0u : 65534u) << c.what;
  }
}

// The sweep of what killed runs left skips a file it cannot examine or open, and the
// whole sweep where the new file itself cannot be examined.
TEST_F(PosixHostTest, TheSweepLeavesWhatItCannotExamine) {
  constexpr char kLeft[] = "ZEL/.OUT.TXT.Ab3dE9fG~";
  Failure cases[] = {
      {"the left file cannot be examined", [&] { calls.fail<&PosixCalls::lstat>(EIO, 1, 0, "Ab3dE9fG"); }, 0},
      {"the left file cannot be opened", [&] { calls.fail<&PosixCalls::open>(EMFILE, 1, 0, "Ab3dE9fG"); }, 0},
      // The new file's own fstat at the sweep follows those of the opening: the target's two
      // and the new file's two; the left file's opening to lock it comes next.
      {"the new file cannot be examined", [&] { calls.fail<&PosixCalls::fstat>(EIO, 5); }, 0},
      {"the left file, once opened, cannot be examined", [&] { calls.fail<&PosixCalls::fstat>(EIO, 6); }, 0},
  };
  for (const auto& c : cases) {
    std::string left = drive.path(kLeft).string();
    drive.write(kLeft, "left");
    ASSERT_EQ(chmod(left.c_str(), 0600), 0);
    // Two hours back, an age at which the sweep would remove the file if it could examine it.
    timespec old[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, left.c_str(), old, 0), 0);
    c.arrange();
    EXPECT_EQ(write_out(), c.status) << c.what;
    calls.restore();
    EXPECT_EQ(out(), written(3)) << c.what;
    EXPECT_TRUE(fs::exists(left)) << c.what;
    fs::remove(left);
    EXPECT_TRUE(nothing_left_behind()) << c.what;
    drive.write("ZEL/OUT.TXT", "old\r\n");
  }
}

TEST(PosixHostStartTest, ClosedStandardDescriptorsAreFilled) {
  for (bool null_device_missing : {false, true}) {
    // A child process does this, since closing the standard output would take it away from the
    // test program too.
    pid_t child = fork();
    if (child == 0) {
      close(STDOUT_FILENO);
      // The question about the standard error fails with an errno other than that of a closed
      // descriptor, while the other descriptors are asked for real.
      posix_calls().fcntl_getfd = [](int fd) { return fd == STDERR_FILENO ? (errno = EIO, -1) : ::fcntl(fd, F_GETFD); };
      if (null_device_missing)
        posix_calls().open = [](const char* path, int flags, mode_t mode) {
          // Without the null device the host needs something else to fill the gap, and the check
          // below expects a folder.
          return std::string_view(path) == "/dev/null" ? (errno = ENOENT, -1) : ::open(path, flags, mode);
        };
      std::unique_ptr<Host> host = make_posix_host();
      struct stat info;
      if (fstat(STDOUT_FILENO, &info) != 0) _exit(1);
      // The codes tell the outcomes apart: 1 for a descriptor still closed, 2 where no folder was
      // put in, 3 where no character device was, 0 for the expected one. The child leaves by
      // _exit, so it does not run the exit handlers or flush the buffers copied from the test
      // program.
      _exit(null_device_missing ? (S_ISDIR(info.st_mode) ? 0 : 2) : (S_ISCHR(info.st_mode) ? 0 : 3));
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
  }
}

}  // namespace
}  // namespace zel::testing
