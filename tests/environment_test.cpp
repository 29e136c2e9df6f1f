// The real programs as an operator's server runs them: from cron or a daemon with closed
// standard descriptors, as root or another user, beside other runs, under limits, with links
// and special files for the listing, and killed by signals. In each, the listing is the old
// one or the complete new one, and nothing is left behind.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <vector>
#include <string>

#include "child.h"
#include "drive.h"
#include "files.h"
#include "host.h"
#include "program.h"
#include "raises.h"
#include "system_calls.h"
#include "tally.h"
#include "tallyrpt.h"


namespace zel::testing {
namespace {

namespace fs = std::filesystem;

// The listing that SetUp puts in place. OLD.ZIP occurs in neither the log nor the file list, so
// its presence afterwards proves that the run left the listing alone.
constexpr char kOld[] = " 7 OLD.ZIP\r\n";
// What tallyrpt makes of SetUp's files: the two (D) lines for A.ZIP count 2, while B.ZIP has only
// a (U) line, which counts nothing, and so gets 0.
constexpr char kTallied[] = " 2 A.ZIP\r\n 0 B.ZIP\r\n";
// What ranklst makes of kOld: the same single entry without the blank before its number. Ranking
// it a second time gives the same bytes.
constexpr char kOldRanked[] = "7 OLD.ZIP\r\n";
// What ranklst makes of kTallied: the lower count first, so B.ZIP with 0 moves above A.ZIP with 2.
constexpr char kTalliedRanked[] = "0 B.ZIP\r\n2 A.ZIP\r\n";
// The new file beside the listing, as the hold shim finds it.
constexpr char kNewFile[] = "/.UNPOP.TXT.";

// Each test starts from the same three files in ZEL, runs a program on them and then looks at the
// listing and at the number of entries in the folder. A file in ZEL beyond those three fails
// nothing_left_behind(), whatever its name.
class EnvironmentTest : public ::testing::Test {
 protected:
  // Tests that loop over cases also call this by hand to start each case afresh. It only writes
  // the three files: anything else that a case made, such as links, other folders or captured
  // output, must be removed by the test itself.
  void SetUp() override {
    drive.write("ZEL/DOWNLOAD.TXT", "(D),d,t,u,A.ZIP,1,2,3\r\n(U),d,t,u,B.ZIP,1,2,3\r\n(D),d,t,u,A.ZIP,1,2,3\r\n");
    drive.write("ZEL/ZELFILES.LST", "A.ZIP               1 a\r\nB.ZIP               2 b\r\n");
    drive.write("ZEL/UNPOP.TXT", kOld);
  }
  std::string listing() const { return drive.read("ZEL/UNPOP.TXT"); }
  std::string listing_path() const { return drive.path("ZEL/UNPOP.TXT").string(); }
  // The log, the file list and the listing, and nothing else.
  bool nothing_left_behind() const { return drive.entries("ZEL") == 3; }
  // A file list whose listing outgrows a file size limit of 4 KiB.
  void make_file_list_long() const {
    // Each of the 1000 entries needs at least 17 bytes in the listing, as in " 0 FILE1000.ZIP"
    // with its line end, so about 17,000 bytes meet the limit of 4096. Counting from 1000 keeps
    // every name at 12 characters, and with it the number that follows in the same column.
    std::string file_list;
    for (int i = 0; i < 1000; ++i) file_list += "FILE" + std::to_string(1000 + i) + ".ZIP        1 x\r\n";
    drive.write("ZEL/ZELFILES.LST", file_list);
  }
  // Writes 5000 different names of 13 characters each, 65,000 characters in all. A tallyrpt run on
  // this log ends with status 14, the text storage full, before it replaces the listing.
  void make_log_outgrow_the_pool() const {
    std::string log;
    for (int i = 0; i < 5000; ++i) log += "(D),d,t,u,FILE" + std::to_string(10000 + i) + ".ZIP,1,2,3\r\n";
    drive.write("ZEL/DOWNLOAD.TXT", log);
  }
  static bool is_root() { return geteuid() == 0; }
  // Null where the machine has no such user, so callers check it first. The record is getpwnam's
  // own static storage: another look-up may overwrite it.
  static passwd* nobody() { return getpwnam("nobody"); }
  // Whether `user` could reach `directory`, once it is open to everyone.
  static bool can_reach(const passwd& user, const fs::path& directory) {
    // Giving up the superuser's rights cannot be undone, so a child does it and answers with its
    // exit status. The group changes first, since after setuid the process may no longer change
    // it. _exit keeps the child from running the destructors and exit handlers that belong to the
    // test process.
    pid_t child = fork();
    if (child == 0)
      _exit(setgid(user.pw_gid) == 0 && setuid(user.pw_uid) == 0 && access(directory.c_str(), X_OK) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The folder that the programs see as drive C:, by way of the variable DOS_DRIVE_C.
  TempDrive drive;
};

// An open takes the lowest free descriptor. With 1 closed, a file of the run could become number
// 1, and the report or the progress lines would be written into it. The cases therefore pair
// closed descriptors with runs that print, both failing and successful ones, and compare the whole
// listing.
TEST_F(EnvironmentTest, ClosedStandardDescriptorsNeverBecomeTheListing) {
  // 300 lines of 17 bytes, 5100 in all. Ranked they lose one blank each and still come to 4800,
  // well past the limit of 1024 in the case that uses them.
  std::string long_listing;
  for (int i = 0; i < 300; ++i) long_listing += " 3 FILE" + std::to_string(1000 + i) + ".ZIP\r\n";
  // One run: the descriptors closed in the child, the change made to SetUp's files, the resource
  // limits, and the exit status and listing expected afterwards.
  struct Case {
    const char* what;
    const char* program;
    std::vector<int> closed;
    std::function<void()> arrange;
    std::map<int, rlim_t> limits;
    int status;
    std::string listing;
  } cases[] = {
      {"a report with the output closed", TALLYRPT_EXE, {1}, [&] { make_log_outgrow_the_pool(); }, {}, 14, kOld},
      {"a report with all three closed", TALLYRPT_EXE, {0, 1, 2}, [&] { make_log_outgrow_the_pool(); }, {}, 14, kOld},
      {"a normal run with all three closed", TALLYRPT_EXE, {0, 1, 2}, [] {}, {}, 0, kTallied},
      {"a failing write with the output closed", RANKLST_EXE, {1},
       [&] { drive.write("ZEL/UNPOP.TXT", long_listing); }, {{RLIMIT_FSIZE, 1024}}, 61, long_listing},
      {"a rewrite with the output closed", RANKLST_EXE, {1}, [] {}, {}, 0, kOldRanked},
  };
  for (const Case& c : cases) {
    if (!kFileSizeLimitsWork && c.limits.contains(RLIMIT_FSIZE)) continue;
    // Has to come before arrange, which overwrites some of these files for its own case.
    SetUp();
    c.arrange();
    ChildSetup setup;
    setup.closed = c.closed;
    setup.limits = c.limits;
    EXPECT_EQ(run_child(c.program, setup), c.status) << c.what;
    EXPECT_EQ(listing(), c.listing) << c.what;
    EXPECT_TRUE(nothing_left_behind()) << c.what;
  }
}

// A root without /dev/null (a bare chroot): a closed standard descriptor is filled all the same,
// with the root folder, so that no file the run opens takes its number.
TEST_F(EnvironmentTest, AClosedStandardDescriptorIsFilledWithoutTheNullDevice) {
  // Empties the buffers before the fork, so that the child does not start with a copy of output
  // that the parent has yet to write.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    // Done in the child only, so the test process keeps its own standard input.
    close(STDIN_FILENO);
    SystemCalls calls;
    calls.fail<&PosixCalls::open>(ENOENT, 1, 1, "/dev/null");
    // Making the host is the step under test: it has to fill descriptor 0 although its open of
    // /dev/null fails.
    std::unique_ptr<Host> host = make_posix_host();
    calls.restore();
    struct stat info;
    // fstat fails on a descriptor that is still closed, and a folder there shows that the root
    // folder was taken instead of the null device.
    bool filled = fstat(STDIN_FILENO, &info) == 0 && S_ISDIR(info.st_mode);
    // The lowest free number goes to this open, so a result above 2 proves that 0, 1 and 2 are all
    // taken.
    int next = open(listing_path().c_str(), O_RDONLY);
#ifdef ZEL_COVERAGE
    // _exit skips the exit handlers that would write the coverage counts, so they are written
    // here.
    __gcov_dump();
#endif
    _exit(filled && next > STDERR_FILENO ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the standard input was left free for a file";
}

// The start folder, asked for before the run begins: memory refused for it is "Out of memory"
// reported there, and a start folder that is gone leaves drive C: without a folder.
TEST_F(EnvironmentTest, AStartFolderThatCannotBeHadEndsTheRunWithItsCause) {
  struct Case {
    int error;
    int status;
    const char* report;
  } cases[] = {
      {ENOMEM, kOutOfMemory, "\r\nOut of memory in module TALLYRPT at address "},
      {ENOENT, kDeviceUnavailable, "\r\nDevice unavailable in module TALLYRPT at address "},
  };
  unset_variable("DOS_DRIVE_C");  // drive C: is the start folder
  for (const Case& c : cases) {
    // The whole program runs in a child with getcwd made to fail. The report goes to a file, of
    // which only the part before the address is compared.
    int status = run_in_child(drive.path("stdout").string(), [&] {
      SystemCalls calls;
      calls.fail<&PosixCalls::getcwd>(c.error);
      char name[] = "tallyrpt";
      char* argv[] = {name, nullptr};
      return run_main(1, argv, ProgramInfo{"tallyrpt", "", ""}, kTallyrptModule, kTallyrptPool, run_tallyrpt);
    });
    EXPECT_EQ(status, c.status) << strerror(c.error);
    std::string output = drive.read("stdout");
    EXPECT_NE(output.find(c.report), std::string::npos) << strerror(c.error) << ": " << output;
    EXPECT_EQ(listing(), kOld);
  }
  // The child processes of later tests inherit this variable, so it is put back to the fixture's
  // drive.
  set_variable("DOS_DRIVE_C", drive.root().string());
}

// A HeldChild stops at the named call on a file whose path contains the given text. reached()
// tells that it got there, and finish() lets it go on and gives its exit status. Between the two,
// the test can act at an exact point of the run. Here tallyrpt must be refused while ranklst still
// works from the listing it read, or one of the two updates would be lost.
TEST_F(EnvironmentTest, ARunThatReadsTheListingHoldsItUntilItsCommit) {
  HeldChild ranklst(RANKLST_EXE, "flock", kNewFile);  // it has read the listing
  ASSERT_TRUE(ranklst.reached());
  EXPECT_EQ(run_child(TALLYRPT_EXE), 70) << "Permission denied";
  EXPECT_EQ(listing(), kOld);
  EXPECT_EQ(ranklst.finish(), 0);
  EXPECT_EQ(listing(), kOldRanked);
  EXPECT_TRUE(nothing_left_behind());
}

TEST_F(EnvironmentTest, ACommittingRunKeepsOtherRunsOut) {
  // Held at the rename, the new file is written but the listing is still the old one. Both
  // programs must be turned away with 70 in this gap, and the old listing must stay readable.
  HeldChild tallyrpt(TALLYRPT_EXE, "rename", kNewFile);
  ASSERT_TRUE(tallyrpt.reached());
  EXPECT_EQ(run_child(RANKLST_EXE), 70);
  EXPECT_EQ(run_child(TALLYRPT_EXE), 70);
  EXPECT_EQ(listing(), kOld);
  EXPECT_EQ(tallyrpt.finish(), 0);
  EXPECT_EQ(listing(), kTallied);
  EXPECT_TRUE(nothing_left_behind());
}

TEST_F(EnvironmentTest, AListingReplacedBeforeItIsLockedIsReadAnew) {
  HeldChild ranklst(RANKLST_EXE, "flock", "/ZEL/UNPOP.TXT");  // opened, not locked yet
  ASSERT_TRUE(ranklst.reached());
  // This run replaces the file that ranklst has already opened, so the lock ranklst then takes is
  // on a file that is no longer the listing. It has to notice this and open the name again. Going
  // on with the old file would give "7 OLD.ZIP" and discard the new counts.
  EXPECT_EQ(run_child(TALLYRPT_EXE), 0);
  EXPECT_EQ(ranklst.finish(), 0);
  EXPECT_EQ(listing(), kTalliedRanked) << "the old listing's copy would lose tallyrpt's update";
  EXPECT_TRUE(nothing_left_behind());
}

// With no listing at the start there is no old file whose lock could keep two runs apart. The
// first run is held once at the lock of its new file and once at the call that gives it the final
// name. In both cases the listing that appeared meanwhile wins, and the first run ends with 70.
TEST_F(EnvironmentTest, TwoRunsThatMakeANewListingDoNotOverwriteEachOther) {
  for (const char* call : {"flock", "renameat2"}) {
    fs::remove(listing_path());
    // The lower-case listing made by the previous pass. Left in place, it would turn the next pass
    // into an ordinary replacement.
    fs::remove(drive.path("ZEL/unpop.txt"));
    HeldChild first(TALLYRPT_EXE, call, "/.unpop.txt.");
    ASSERT_TRUE(first.reached()) << call;
    // Gives the second run a listing of B.ZIP alone, so the content tells which run's listing
    // survived.
    drive.write("ZEL/ZELFILES.LST", "B.ZIP               2 b\r\n");
    EXPECT_EQ(run_child(TALLYRPT_EXE), 0) << call;
    EXPECT_EQ(first.finish(), 70) << call;
    EXPECT_EQ(drive.read("ZEL/unpop.txt"), " 0 B.ZIP\r\n") << call << ": the second run's listing stays";
    EXPECT_TRUE(nothing_left_behind()) << call;
    // Brings back the file list with both names for the next pass. The listing it also writes is
    // removed again at the top of the loop.
    SetUp();
  }
}

// The new listing is another file put in the old one's place, so owner, group and mode have to be
// carried over. Where the owner cannot be kept, the set-ID bits must go: they would otherwise lend
// the rights of whoever made the new file.
TEST_F(EnvironmentTest, TheNewListingKeepsTheOwnerAndTheMode) {
  passwd* other = nobody();
  // can_reach is asked below, and it can only succeed once the drive's own folders are open to
  // everyone. Folders above the drive may still shut user nobody out.
  fs::permissions(drive.root(), fs::perms::all);
  fs::permissions(drive.path("ZEL"), fs::perms::all);
  // First the listing as it is before the run, then as it must be after it. An empty failing_call
  // means that no call is made to fail.
  struct Case {
    const char* what;
    bool as_other_user;
    const char* failing_call;
    uid_t owner;
    gid_t group;
    mode_t mode;
    uid_t new_owner;
    gid_t new_group;
    mode_t new_mode;
    int status = 0;  // and the old listing stays where it is not 0
  };
  std::vector<Case> cases = {
      {"a refused mode change keeps the old listing", false, "fchmod", geteuid(), getegid(), 0640, geteuid(),
       getegid(), 0640, 75},
      {"the set-ID bits of the owner's own listing", false, "", geteuid(), getegid(), 06664, geteuid(), getegid(),
       06664},
  };
  if (is_root() && other != nullptr && can_reach(*other, drive.path("ZEL"))) {
    uid_t them = other->pw_uid;
    gid_t their_group = other->pw_gid;
    // The superuser may give files away, so nothing is lost: 04754 stays 04754.
    cases.push_back({"a superuser's run keeps another owner, group and set-ID bits", false, "", them, their_group,
                     04754, them, their_group, 04754});
    // The file stays with the superuser who made it, so 06754 loses its 06000 and becomes 0754.
    // The run still succeeds.
    cases.push_back({"a refused change of owner drops the set-ID bits", false, "fchown", them, their_group, 06754, 0,
                     0, 0754});
    // User nobody may replace the superuser's listing because the folder is open to all, but the
    // new file belongs to nobody. 06666 therefore becomes 0666.
    cases.push_back({"a user who may not give the owner drops the set-ID bits", true, "", 0, 0, 06666, them,
                     their_group, 0666});
    // The mode is given after the last write, which clears set-user-ID when anyone but the
    // superuser writes.
    cases.push_back({"the set-ID bits of another user's own listing", true, "", them, their_group, 06664, them,
                     their_group, 06664});
  } else {
    std::cout << "[ note ] owners other than one's own need the superuser and a drive that user nobody can"
                 " reach; only the mode is checked\n";
  }
  for (const Case& c : cases) {
    SetUp();
    fs::permissions(drive.root(), fs::perms::all);
    fs::permissions(drive.path("ZEL"), fs::perms::all);
    // The owner comes before the mode, since a change of owner can clear the set-ID bits that the
    // chmod then sets.
    ASSERT_EQ(chown(listing_path().c_str(), c.owner, c.group), 0) << c.what;
    ASSERT_EQ(chmod(listing_path().c_str(), c.mode), 0) << c.what;
    ChildSetup setup;
    if (*c.failing_call) {
      // The shim is loaded into the child ahead of the C library and refuses the call named in
      // ZEL_FAIL_CALL, so the refusal needs no special file system.
      setup.env["LD_PRELOAD"] = HOLD_SHIM;
      setup.env["ZEL_FAIL_CALL"] = c.failing_call;
    }
    if (c.as_other_user) {
      setup.user = other->pw_uid;
      setup.group = other->pw_gid;
    }
    ASSERT_EQ(run_child(TALLYRPT_EXE, setup), c.status) << c.what;
    struct stat made;
    ASSERT_EQ(stat(listing_path().c_str(), &made), 0);
    EXPECT_EQ(listing(), c.status == 0 ? kTallied : kOld) << c.what;
    EXPECT_TRUE(nothing_left_behind()) << c.what;
    EXPECT_EQ(made.st_uid, c.new_owner) << c.what;
    EXPECT_EQ(made.st_gid, c.new_group) << c.what;
    // 07777 keeps the permission, set-ID and sticky bits and drops the file type that st_mode also
    // holds.
    EXPECT_EQ(made.st_mode & 07777, c.new_mode) << c.what;
  }
}

// The listing's name is a link or a special file here. A regular file behind a link is replaced
// where it lies, with the link kept. Anything that is not a regular file ends the run with 75 and
// stays as it was.
TEST_F(EnvironmentTest, LinksAreFollowedAndSpecialFilesRefused) {
  std::string elsewhere = drive.path("elsewhere").string();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int status;
    std::function<void()> check;
  } cases[] = {
      {"a FIFO is refused without waiting", [&] { ASSERT_EQ(mkfifo(listing_path().c_str(), 0644), 0); }, 75,
       [&] { EXPECT_TRUE(fs::is_fifo(listing_path())); }},
      {"a link to a device is refused", [&] { fs::create_symlink("/dev/null", listing_path()); }, 75,
       [&] { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
      {"a link is followed and stays a link",
       [&] {
         drive.write("elsewhere/real.txt", kOld);
         fs::create_symlink(elsewhere + "/real.txt", listing_path());
       },
       0,
       [&] {
         EXPECT_TRUE(fs::is_symlink(listing_path()));
         EXPECT_EQ(drive.read("elsewhere/real.txt"), kTallied);
         EXPECT_EQ(drive.entries("elsewhere"), 1u);
       }},
      {"a dangling link makes the file it names",
       [&] { fs::create_symlink("../elsewhere/new.txt", listing_path()); }, 0,
       [&] {
         // The link's target counts from the folder that holds the link, so "../elsewhere/new.txt"
         // seen from ZEL is the drive's own elsewhere folder.
         EXPECT_TRUE(fs::is_symlink(listing_path()));
         EXPECT_EQ(drive.read("elsewhere/new.txt"), kTallied);
       }},
      {"a loop of links is refused",
       [&] {
         // UNPOP.TXT leads to LOOP and LOOP back to UNPOP.TXT, so following them never arrives at
         // a file.
         fs::create_symlink("LOOP", listing_path());
         fs::create_symlink("UNPOP.TXT", drive.path("ZEL/LOOP"));
       },
       75, [] {}},
  };
  for (const Case& c : cases) {
    // Both folders are made anew, because SetUp would write through a link left by the previous
    // case, or into its FIFO.
    fs::remove_all(drive.path("ZEL"));
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directory(drive.path("ZEL"));
    SetUp();
    fs::remove(listing_path());
    c.arrange();
    // Counted after arrange, as the loop case has one entry more than the others and
    // nothing_left_behind() expects exactly three.
    std::size_t entries = drive.entries("ZEL");
    // A plain open of a FIFO waits for its other end, and there is none here. A run that did so
    // would hang instead of ending with 75.
    EXPECT_EQ(Child(TALLYRPT_EXE, {}).finish(10), c.status) << c.what;
    c.check();
    EXPECT_EQ(drive.entries("ZEL"), entries) << c.what << ": nothing left behind";
  }
}

// The run is the superuser's and could write through the link, so only the link's owner can be the
// ground for refusing it.
TEST_F(EnvironmentTest, ALinkOfAnotherUserIsNotFollowed) {
  if (!is_root() || nobody() == nullptr) GTEST_SKIP() << "making another user's link needs the superuser";
  fs::create_directory(drive.path("elsewhere"));
  drive.write("elsewhere/real.txt", kOld);
  fs::remove(listing_path());
  fs::create_symlink(drive.path("elsewhere/real.txt"), listing_path());
  // lchown changes the link itself, where chown would follow it and give away the target.
  ASSERT_EQ(lchown(listing_path().c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
  EXPECT_EQ(run_child(TALLYRPT_EXE), 75);
  EXPECT_EQ(drive.read("elsewhere/real.txt"), kOld);
}

TEST_F(EnvironmentTest, AFileSizeLimitIsAFullDisk) {
  if (!kFileSizeLimitsWork) GTEST_SKIP() << "a coverage build cannot write its counts under the limit";
  make_file_list_long();
  ChildSetup setup;
  setup.limits[RLIMIT_FSIZE] = 4096;
  setup.output = drive.path("stdout").string();
  // A write past the limit raises SIGXFSZ, which by default ends the process. The run has to
  // outlive it to report status 61 and remove its unfinished file.
  EXPECT_EQ(run_child(TALLYRPT_EXE, setup), 61);
  EXPECT_NE(drive.read("stdout").find("\r\nDisk full in module TALLYRPT"), std::string::npos);
  EXPECT_EQ(listing(), kOld);
  EXPECT_TRUE(nothing_left_behind());
}

// Where the standard error is a file (a cron job's mail, a log), a failure adds one line there
// that names the file as the program and the machine name it and the cause in the system's
// words; the standard output's report is as ever, and a normal end writes nothing there.
TEST_F(EnvironmentTest, AFailureTellsTheStandardErrorWhichFileAndWhy) {
  const std::string zel = drive.path("ZEL").string();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::map<int, rlim_t> limits;
    int status;
    std::string line;
  };
  // A file that was found is named as it is stored, such as DOWNLOAD.TXT. One that was not found
  // is named in lower case, and so is a folder that is missing.
  const Case cases[] = {
      {"a missing log", [&] { fs::remove(drive.path("ZEL/DOWNLOAD.TXT")); }, {}, 53,
       "tallyrpt: C:\\ZEL\\DOWNLOAD.TXT (" + zel + "/download.txt): " + std::strerror(ENOENT)},
      {"a missing folder", [&] { fs::rename(drive.path("ZEL"), drive.path("OLD")); }, {}, 76,
       "tallyrpt: C:\\ZEL\\DOWNLOAD.TXT (" + drive.path("zel").string() + "/download.txt): " + std::strerror(ENOENT)},
      {"a file size limit", [&] { make_file_list_long(); }, {{RLIMIT_FSIZE, 4096}}, 61,
       "tallyrpt: C:\\ZEL\\UNPOP.TXT (" + zel + "/UNPOP.TXT): " + std::strerror(EFBIG)},
      {"the text storage full", [&] { make_log_outgrow_the_pool(); }, {}, 14,
       "tallyrpt: the text storage is full while reading C:\\ZEL\\DOWNLOAD.TXT (" + zel + "/DOWNLOAD.TXT)"},
      {"a normal end", [] {}, {}, 0, ""},
  };
  for (const Case& c : cases) {
    SetUp();
    if (fs::exists(drive.path("OLD"))) fs::rename(drive.path("OLD"), drive.path("ZEL"));
    c.arrange();
    if (!kFileSizeLimitsWork && c.limits.contains(RLIMIT_FSIZE)) continue;
    ChildSetup setup;
    setup.output = drive.path("stdout").string();
    setup.error = drive.path("stderr").string();
    setup.limits = c.limits;
    EXPECT_EQ(run_child(TALLYRPT_EXE, setup), c.status) << c.what;
    // The whole content is compared, so a second line fails the test as much as a missing one.
    EXPECT_EQ(drive.read("stderr"), c.line.empty() ? "" : c.line + "\n") << c.what;
    if (c.status != 0)
      EXPECT_NE(drive.read("stdout").find(" in module TALLYRPT at address "), std::string::npos) << c.what;
    else
      EXPECT_EQ(drive.read("stdout"), "Inputting download.txt file\r\nSorting download names\r\n"
                                      "Compiling C:\\ZEL\\UNPOP.TXT listing\r\n") << c.what;
    // Both files are removed so that the next case reads its own output alone.
    fs::remove(drive.path("stdout"));
    fs::remove(drive.path("stderr"));
  }
}

// The program is held inside the commit and then sent a signal. Whichever listing results, the
// exit status still tells of the signal: 128 plus its number, so 143 for SIGTERM, which is 15.
// With SIGQUIT at the rename, the status is 131 although the new listing is in place.
TEST_F(EnvironmentTest, ASignalDuringTheCommitLeavesTheOldListingOrTheNewOne) {
  struct Case {
    const char* call;
    int signal_number;
    const char* listing;
  } cases[] = {
      // Before the rename the new file is removed; from the rename on, the commit completes.
      {"fsync", SIGQUIT, kOld},   {"fsync", SIGUSR1, kOld}, {"fsync", SIGALRM, kOld}, {"fsync", SIGXCPU, kOld},
      {"fsync", SIGTERM, kOld},   {"fsync", SIGHUP, kOld},  {"rename", SIGQUIT, kTallied},
      // Between the new file's creation and its lock and registration.
      {"flock", SIGTERM, kOld},
  };
  for (const Case& c : cases) {
    SetUp();
    HeldChild tallyrpt(TALLYRPT_EXE, c.call, kNewFile);
    ASSERT_TRUE(tallyrpt.reached()) << c.call;
    kill(tallyrpt.pid(), c.signal_number);
    EXPECT_EQ(tallyrpt.finish(), 128 + c.signal_number) << c.call << " " << strsignal(c.signal_number);
    EXPECT_EQ(listing(), c.listing) << c.call << " " << strsignal(c.signal_number);
    EXPECT_TRUE(nothing_left_behind()) << c.call << " " << strsignal(c.signal_number);
  }
}

TEST_F(EnvironmentTest, ALaterRunRemovesWhatAKilledRunLeftAndNothingElse) {
  // Its name differs from a run's own new file in little more than its ending, so the clean-up
  // must not go by the start of the name or by the mode alone.
  drive.write("ZEL/.unpop.txt.261230", kOld);  // an operator's dated copy, in the same mode
  ASSERT_EQ(chmod(drive.path("ZEL/.unpop.txt.261230").c_str(), 0600), 0);
  HeldChild killed(TALLYRPT_EXE, "fsync", kNewFile);
  ASSERT_TRUE(killed.reached());
  kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.finish(), 128 + SIGKILL);
  // The log, the file list, the listing, the operator's copy and the killed run's new file.
  EXPECT_EQ(drive.entries("ZEL"), 5u) << "nothing can catch SIGKILL";
  EXPECT_EQ(run_child(RANKLST_EXE), 0);
  EXPECT_EQ(drive.entries("ZEL"), 5u) << "a new file may be a run's on another machine until it is an hour old";
  // An hour on, it is surely abandoned.
  for (const auto& entry : fs::directory_iterator(drive.path("ZEL")))
    if (entry.path().filename().string().starts_with(".UNPOP.TXT.")) {
      // 3700 seconds is just past the hour of 3600. Both the access and the modification time are
      // set.
      timespec old[2] = {{time(nullptr) - 3700, 0}, {time(nullptr) - 3700, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), old, 0), 0);
    }
  EXPECT_EQ(run_child(RANKLST_EXE), 0);
  EXPECT_EQ(listing(), kOldRanked);
  EXPECT_EQ(drive.read("ZEL/.unpop.txt.261230"), kOld);
  // One fewer than before: the abandoned file is gone, and the operator's copy is still there.
  EXPECT_EQ(drive.entries("ZEL"), 4u);
}

TEST_F(EnvironmentTest, ARunOutOfDescriptorsNamesItsCauseAndMakesNoSecondListing) {
#ifdef ZEL_SANITIZE
  GTEST_SKIP() << "the sanitizers' runtime takes descriptors of its own";
#endif
  // With the listing stored in capitals, a look-up that could not list the folder and took
  // the name as spelled would write a second listing beside it.
  fs::rename(listing_path(), drive.path("ZEL/UNPOP.TXT.tmp"));
  fs::rename(drive.path("ZEL/UNPOP.TXT.tmp"), drive.path("ZEL/UNPOP.TXT"));
  // The limit is one above the highest number allowed, so with 0, 1 and 2 in use a limit of 4
  // leaves one descriptor for the run and 5 leaves two. The shortage then strikes at different
  // points.
  for (auto [program, descriptors] : {std::pair{TALLYRPT_EXE, 4}, {TALLYRPT_EXE, 5}, {RANKLST_EXE, 4}}) {
    ChildSetup setup;
    setup.limits[RLIMIT_NOFILE] = static_cast<rlim_t>(descriptors);
    EXPECT_EQ(run_child(program, setup), 67) << program << " with " << descriptors << " descriptors: Too many files";
    EXPECT_EQ(listing(), kOld) << program;
    EXPECT_TRUE(nothing_left_behind()) << program;
  }
}

TEST_F(EnvironmentTest, ALinkThatAnotherUserPlantedIsNotFollowedToAnInput) {
  if (!is_root() || nobody() == nullptr) GTEST_SKIP() << "making another user's link needs the superuser";
  fs::create_directory(drive.path("secret"));
  // Only the superuser can read this. If the run followed the link, the name would end up in the
  // listing.
  drive.write("secret/ROOT.TXT", "TOP-SECRET.ZIP      1 x\r\n");
  fs::permissions(drive.path("secret"), fs::perms::owner_all);
  // A link made by the superuser would belong to the superuser, so it is handed to nobody
  // afterwards. An ASSERT in here leaves the lambda only, and the test goes on.
  auto plant = [&](const fs::path& target, const fs::path& link) {
    fs::create_symlink(target, link);
    ASSERT_EQ(lchown(link.c_str(), nobody()->pw_uid, nobody()->pw_gid), 0);
  };
  // The file list as the link.
  fs::remove(drive.path("ZEL/ZELFILES.LST"));
  plant(drive.path("secret/ROOT.TXT"), drive.path("ZEL/ZELFILES.LST"));
  EXPECT_EQ(run_child(TALLYRPT_EXE), 75);
  EXPECT_EQ(listing(), kOld);
  // The folder of the path as the link: the listing it names is not replaced either.
  fs::create_directory(drive.path("root-only"));
  // The folder behind the link holds all three files and would give a complete run, so status 75
  // can only come from the link.
  drive.write("root-only/DOWNLOAD.TXT", drive.read("ZEL/DOWNLOAD.TXT"));
  drive.write("root-only/ZELFILES.LST", "A.ZIP               1 a\r\n");
  drive.write("root-only/UNPOP.TXT", kOld);
  fs::remove_all(drive.path("ZEL"));
  plant(drive.path("root-only"), drive.path("ZEL"));
  EXPECT_EQ(run_child(TALLYRPT_EXE), 75);
  EXPECT_EQ(drive.read("root-only/UNPOP.TXT"), kOld);
  EXPECT_EQ(drive.entries("root-only"), 3u);
}

TEST_F(EnvironmentTest, AFolderSwappedDuringTheFlushLeavesNothingBehind) {
  // The release link ZEL names rel1 when the run starts and rel2 from its flush on: the run
  // replaces the listing that it locked, in rel1, and leaves nothing in either.
  fs::create_directory(drive.path("rel2"));
  fs::rename(drive.path("ZEL"), drive.path("rel1"));
  fs::create_directory_symlink("rel1", drive.path("ZEL"));
  HeldChild tallyrpt(TALLYRPT_EXE, "fsync", kNewFile);
  ASSERT_TRUE(tallyrpt.reached());
  // The new link is made under another name and renamed over ZEL, so ZEL exists at every moment
  // and simply changes its target.
  fs::create_directory_symlink("rel2", drive.path("ZEL.new"));
  fs::rename(drive.path("ZEL.new"), drive.path("ZEL"));
  EXPECT_EQ(tallyrpt.finish(), 0);
  EXPECT_EQ(drive.read("rel1/UNPOP.TXT"), kTallied);
  EXPECT_EQ(drive.entries("rel1"), 3u);
  EXPECT_EQ(drive.entries("rel2"), 0u);

  // A folder renamed away meanwhile: the commit is refused, and the new file goes all the same.
  fs::remove(drive.path("ZEL"));
  fs::rename(drive.path("rel1"), drive.path("ZEL"));
  SetUp();
  HeldChild moved(TALLYRPT_EXE, "fsync", kNewFile);
  ASSERT_TRUE(moved.reached());
  // The path now leads to a new, empty folder while the run's new file lies in the moved one.
  // Removing that file by its path would miss it, and the count of three in "moved" would show it.
  fs::rename(drive.path("ZEL"), drive.path("moved"));
  fs::create_directory(drive.path("ZEL"));
  EXPECT_EQ(moved.finish(), 75);
  EXPECT_EQ(drive.read("moved/UNPOP.TXT"), kOld);
  EXPECT_EQ(drive.entries("moved"), 3u);
  EXPECT_EQ(drive.entries("ZEL"), 0u);
}

TEST_F(EnvironmentTest, AProcessorFaultSignalDuringTheFlushLeavesNothingBehind) {
#ifdef ZEL_SANITIZE
  GTEST_SKIP() << "the sanitizers take SIGFPE for a fault of their own";
#endif
  ChildSetup setup;
  setup.output = drive.path("stdout").string();
  HeldChild tallyrpt(TALLYRPT_EXE, "fsync", kNewFile, setup);
  ASSERT_TRUE(tallyrpt.reached());
  // Sent from outside, with no division involved. The run must still end as for the fault, with
  // status 11 and the report, not with 136, which is 128 plus SIGFPE.
  kill(tallyrpt.pid(), SIGFPE);
  EXPECT_EQ(tallyrpt.finish(), 11) << "Division by zero";
  EXPECT_NE(drive.read("stdout").find("\r\nDivision by zero in module TALLYRPT at address "), std::string::npos)
      << "a sent SIGFPE is reported as the fault is";
  EXPECT_EQ(listing(), kOld);
  EXPECT_TRUE(nothing_left_behind());
}

// Before any listing is begun, a sent SIGFPE has nothing to remove: the report and the status
// alone.
TEST_F(EnvironmentTest, AProcessorFaultSignalWhileTheLogIsReadEndsTheRunAsTheFaultDoes) {
#ifdef ZEL_SANITIZE
  GTEST_SKIP() << "the sanitizers take SIGFPE for a fault of their own";
#endif
  ChildSetup setup;
  setup.output = drive.path("stdout").string();
  // The log's lock comes before any new listing is made, which sets this apart from the test that
  // holds the run at its fsync.
  HeldChild tallyrpt(TALLYRPT_EXE, "flock", "/ZEL/DOWNLOAD.TXT", setup);
  ASSERT_TRUE(tallyrpt.reached());
  kill(tallyrpt.pid(), SIGFPE);
  EXPECT_EQ(tallyrpt.finish(), 11) << "Division by zero";
  EXPECT_NE(drive.read("stdout").find("\r\nDivision by zero in module TALLYRPT at address "), std::string::npos);
  EXPECT_EQ(listing(), kOld);
  EXPECT_TRUE(nothing_left_behind());
}

// ranklst reads the listing before it writes one, so it must look at the kind of file first: a
// FIFO would block it, and /dev/zero would never come to an end.
TEST_F(EnvironmentTest, RanklstRefusesAListingThatCanNeverBeReplacedBeforeReadingIt) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"a FIFO, which would wait for a writer", [&] { ASSERT_EQ(mkfifo(listing_path().c_str(), 0644), 0); }},
      {"a device that never ends", [&] { fs::create_symlink("/dev/zero", listing_path()); }},
      {"a device of random bytes", [&] { fs::create_symlink("/dev/urandom", listing_path()); }},
      {"a socket",
       [&] {
         int listener = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The address was zeroed and the copy stops one byte short, so the path stays terminated.
         std::strncpy(address.sun_path, listing_path().c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         // Closing the descriptor does not remove the socket's entry, which bind made in the
         // folder.
         close(listener);
       }},
  };
  for (const Case& c : cases) {
    // Only the listing changes from case to case, so SetUp is not needed again. remove takes away
    // a link itself and never the device it names.
    fs::remove(listing_path());
    c.arrange();
    EXPECT_EQ(Child(RANKLST_EXE, {}).finish(5), 75) << c.what;
    EXPECT_EQ(drive.entries("ZEL"), 3u) << c.what;
  }
}

TEST_F(EnvironmentTest, DrivesAndReadOnlyListingsAsTheDocumentsSay) {
  ChildSetup empty_mapping;
  empty_mapping.directory = drive.root().string();  // where the start folder would serve
  empty_mapping.env["DOS_DRIVE_C"] = "";
  // An empty value must not count as an unset variable, for which the start folder would serve as
  // drive C: and the run would succeed.
  EXPECT_EQ(run_child(TALLYRPT_EXE, empty_mapping), 68) << "an empty mapping is Device unavailable";
  EXPECT_EQ(listing(), kOld);

  // A listing without its owner's write bit is read-only for every user, the superuser too.
  ASSERT_EQ(chmod(listing_path().c_str(), 0444), 0);
  // The system lets the superuser write in spite of the mode, and a rename asks only for rights on
  // the folder. The refusal therefore has to come from the program's own look at the mode.
  EXPECT_EQ(run_child(TALLYRPT_EXE), 75);
  EXPECT_EQ(run_child(RANKLST_EXE), 75);
  EXPECT_EQ(listing(), kOld);
  EXPECT_TRUE(nothing_left_behind());
}

TEST_F(EnvironmentTest, AClosedPipeForTheOutputDoesNotStopTheRun) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // With no reader left, each write to the pipe fails and raises SIGPIPE, which by default would
  // end the run before it made the listing.
  close(ends[0]);
  ChildSetup setup;
  setup.output_fd = ends[1];
  EXPECT_EQ(run_child(TALLYRPT_EXE, setup), 0);
  close(ends[1]);
  EXPECT_EQ(listing(), kTallied);
}

TEST_F(EnvironmentTest, RanklstMemoryStaysFlatOnAListingOfEmptyLines) {
#ifdef ZEL_SANITIZE
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
#endif
  constexpr std::size_t kEmptyLines = 3'000'000;
  std::string listing_bytes = " 12 B.ZIP\r\n";
  for (std::size_t i = 0; i < kEmptyLines; ++i) listing_bytes += "\r\n";
  listing_bytes += " 5 A.ZIP\r\n";
  drive.write("ZEL/UNPOP.TXT", listing_bytes);
  ChildSetup setup;
  // 64 MiB shared among three million entries is about 22 bytes each, before the program itself is
  // counted.
  setup.limits[RLIMIT_AS] = 64 << 20;  // a table of three million entries would need more
  EXPECT_EQ(run_child(RANKLST_EXE, setup), 0);
  // The two entries change places and the empty lines stay between them. The order is by number:
  // as text, "12" would come before "5".
  std::string expected = "5 A.ZIP\r\n";
  for (std::size_t i = 0; i < kEmptyLines; ++i) expected += "\r\n";
  expected += "12 B.ZIP\r\n";
  // Compared as a truth value, since EXPECT_EQ would print both texts of some six million bytes on
  // a failure.
  EXPECT_TRUE(listing() == expected) << "the same listing as with every line in the table";
}

// The walk from the drive's folder to a file, in this process's own host: a fault on the way
// names its cause, and a link on the way is followed as far as it leads.
TEST_F(EnvironmentTest, TheWalkToAFileNamesWhatStoppedIt) {
  drive.write("ZEL/A.TXT", "one,two\r\n");
  struct Case {
    const char* what;
    const char* path;
    std::function<void(SystemCalls&)> arrange;
    int status;  // of the opening: 0 reads "one"
  } cases[] = {
      {"the drive's folder is gone", "c:\\zel\\a.txt",
       [](SystemCalls& calls) { calls.fail<&PosixCalls::opendir>(ENOENT); }, kPathNotFound},
      {"the folder cannot be listed", "c:\\zel\\a.txt",
       [](SystemCalls& calls) { calls.fail<&PosixCalls::opendir>(EIO, 1, 1, "/ZEL"); }, kDeviceIOError},
      {"the listing breaks off", "c:\\zel\\a.txt",
       [](SystemCalls& calls) { calls.fail<&PosixCalls::readdir>(EIO, 2); }, kDeviceIOError},
      {"the file cannot be looked at", "c:\\zel\\a.txt",
       [](SystemCalls& calls) { calls.fail<&PosixCalls::lstat>(EIO, 1, 1, "/ZEL/A.TXT"); }, kDeviceIOError},
      // The first stat of the folder tells its kind in the listing; the second is the walk's.
      {"the folder may not be searched", "c:\\zel\\a.txt",
       [](SystemCalls& calls) { calls.fail<&PosixCalls::stat>(EACCES, 2, 1, "/ZEL"); }, kPathFileAccessError},
      {"the folder vanished on the way", "c:\\zel\\a.txt",
       [](SystemCalls& calls) { calls.fail<&PosixCalls::stat>(ENOENT, 2, 1, "/ZEL"); }, kPathNotFound},
      {"a link that cannot be read", "c:\\zel\\link.txt",
       [](SystemCalls& calls) { calls.fail<&PosixCalls::readlink>(EIO); }, kPathFileAccessError},
      {"a link to itself", "c:\\zel\\loop.txt", [](SystemCalls&) {}, kPathFileAccessError},
      {"a link through . and ..", "c:\\zel\\up.txt", [](SystemCalls&) {}, 0},
      {"a link from the top", "c:\\zel\\top.txt", [](SystemCalls&) {}, 0},
      {"a link up past the top", "c:\\zel\\above.txt", [](SystemCalls&) {}, 0},
      {"a link to nothing", "c:\\zel\\gone.txt", [](SystemCalls&) {}, kFileNotFound},
      {"a link into a missing folder", "c:\\zel\\astray.txt", [](SystemCalls&) {}, kPathNotFound},
      // Run as another user: the superuser's links are followed, any other user's refused.
      {"a link of this user's, for another user", "c:\\zel\\link.txt",
       [](SystemCalls& calls) { calls.replace<&PosixCalls::geteuid>([] { return uid_t{65534}; }); },
       is_root() ? 0 : kPathFileAccessError},
  };
  // A relative target counts from the link's own folder, ZEL, so this one leads to the A.TXT
  // beside it.
  fs::create_symlink("A.TXT", drive.path("ZEL/LINK.TXT"));
  fs::create_symlink("LOOP.TXT", drive.path("ZEL/LOOP.TXT"));
  // Goes out of ZEL and in again, so the walk has to handle both "." and ".." on its way to the
  // same file.
  fs::create_symlink("./../ZEL/A.TXT", drive.path("ZEL/UP.TXT"));
  fs::create_symlink(drive.path("ZEL/A.TXT"), drive.path("ZEL/TOP.TXT"));
  // Climbs ten folders, more than the drive is expected to lie deep, and then names the file from
  // the top. The parent of the root folder is the root itself, so the extra steps change nothing.
  fs::create_symlink("../../../../../../../../../../" + drive.path("ZEL/A.TXT").relative_path().string(),
                     drive.path("ZEL/ABOVE.TXT"));
  fs::create_symlink("NONE.TXT", drive.path("ZEL/GONE.TXT"));
  // Here the folder on the way is missing, where for GONE.TXT only the last name is. The two must
  // raise different errors: path not found and file not found.
  fs::create_symlink("NONE/A.TXT", drive.path("ZEL/ASTRAY.TXT"));
  for (const Case& c : cases) {
    // Each case starts with empty text storage, so nothing read in an earlier case counts against
    // it.
    fresh_pool();
    SystemCalls calls;
    std::unique_ptr<Host> host = make_posix_host();
    FileTable files(*host);
    // Comes after the host is made, so the faults and their call counts apply to the walk alone
    // and not to the host's own start.
    c.arrange(calls);
    Text item;
    // Gives the status that the opening or the reading raised, and 0 if neither raised one. A
    // refused opening leaves the lambda at once, so nothing is read from a file that is not open.
    int status = raised_by([&] {
      files.open_text_file(c.path, 1, FileMode::Input);
      ListInputReader reader(files);
      reader.begin_read(1);
      reader.read_text_item(item);
    });
    // The real calls are back before the files are closed, so a planned fault cannot disturb the
    // clean-up.
    calls.restore();
    while (files.any_open()) raised_by([&] { files.close_all_files(CallSite()); });
    EXPECT_EQ(status, c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(item.view(), "one") << c.what;
    }
  }
}

}  // namespace
}  // namespace zel::testing
