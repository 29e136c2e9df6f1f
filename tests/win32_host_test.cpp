// The Windows host on real files, with system calls made to fail through its call table.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <new>
#include <set>
#include <string>
#include <vector>

#include "drive.h"
#include "host_reads.h"
#include "program.h"
#include "tally.h"
#include "tallyrpt.h"
#include "test_host.h"
#include "win32_calls.h"

namespace zel::testing {
namespace {

// Puts the system's own calls back at the end of a test.
class Win32CallsRestored {
 public:
  // Copies the whole table, so a test may replace any of its entries without noting which.
  Win32CallsRestored() : saved_(win32_calls()) {}
  ~Win32CallsRestored() { win32_calls() = saved_; }
  Win32CallsRestored(const Win32CallsRestored&) = delete;
  Win32CallsRestored& operator=(const Win32CallsRestored&) = delete;

 private:
  Win32Calls saved_;
};

// The calls a fake hands on to, and what it was given: the fakes are plain functions.
Win32Calls real_calls;
// A lambda that captures nothing can become a plain function pointer, but it can reach only
// globals and statics. This is why the values for the fakes live here or in static locals.
DWORD fake_error = 0;
std::wstring target_of_fake;
std::vector<DWORD> modes_set;

// Fails as system calls do, with the reason in the thread's last error. FALSE is 0, so it also
// serves for a fake whose call reports failure by a zero DWORD.
BOOL fail_with(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Both kinds count as a rename, because the host may try one and then the other. A fake that
// watched for a single kind would let the second attempt through.
bool is_rename(FILE_INFO_BY_HANDLE_CLASS kind) {
  return kind == FileRenameInfo || kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // ...Ex
}
// Renames by handle fail with `error`; every other change of a file's information is made.
template <DWORD error>
BOOL WINAPI fail_renames(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
  // The error is a template argument because the table holds plain function pointers, which cannot
  // carry a value along. Each error thus gets a function of its own.
  if (is_rename(kind)) return fail_with(error);
  return real_calls.set_file_information(file, kind, info, size);
}

// Gives each test a drive with the two inputs of a run and a host to run on. Tests change the
// table of system calls in place, run the program or call a host directly, and then look at the
// files on the drive.
class Win32HostTest : public ::testing::Test {
 protected:
  Win32HostTest() {
    // Must come before any test puts in a fake: the fakes hand on through real_calls, and a fake
    // copied into it would call itself without end.
    real_calls = win32_calls();
    modes_set.clear();
    // These two files and the listing UNPOP.TXT make the 3 entries that the tests count in ZEL
    // after a run. A fourth would be a new file left behind.
    drive.write("ZEL/DOWNLOAD.TXT", "(D),1,2,3,GAMES.ZIP,5,6,7\r\n");
    drive.write("ZEL/ZELFILES.LST", "GAMES.ZIP           1024 11-20-90 Games\r\n");
  }
  int run_tallyrpt() {
    // A new Program each time lets a test run it repeatedly on the same host. The call below needs
    // zel:: because this method hides the function of the same name.
    Program program(kTallyrptModule, kTallyrptPool, host);
    return program.run(zel::run_tallyrpt);
  }
  // A handle on a file of the drive, as another program would hold it.
  HANDLE hold(const std::string& relative, DWORD access, DWORD sharing) const {
    // Opens only a file that exists and gives INVALID_HANDLE_VALUE on failure. The caller closes
    // the handle, and what it shares decides what the host can still open meanwhile.
    return CreateFileW(drive.path(relative).wstring().c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // Declared first, so it is destroyed last: the table is put back after the host and the drive
  // are gone, and fakes stay in force while these clean up.
  Win32CallsRestored restored;
  TempDrive drive;
  TestHost host;
};

TEST_F(Win32HostTest, TheListingIsReplacedWholeAndNothingIsLeftBeside) {
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  EXPECT_EQ(run_tallyrpt(), 0) << host.output;
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 1 GAMES.ZIP\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 3u);
  // Without an old listing the host has nothing to hold or to copy from, which is a different path
  // to the same result.
  std::filesystem::remove(drive.path("ZEL/UNPOP.TXT"));
  EXPECT_EQ(run_tallyrpt(), 0) << "a first listing, with no old one to replace";
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 1 GAMES.ZIP\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 3u);
}

TEST_F(Win32HostTest, ADriveIsTheSystemsOwnUnlessAFolderIsNamed) {
  std::unique_ptr<Host> windows = make_win32_host();
  // With the variable unset the letter means the machine's own drive, so this check needs a
  // machine that has a drive C:.
  unset_variable("DOS_DRIVE_C");
  EXPECT_TRUE(windows->drive_exists('C')) << "the system's drive C:";
  set_variable("DOS_DRIVE_Q", drive.path("ZEL").string());
  EXPECT_TRUE(windows->drive_exists('Q'));
  HostHandle handle;
  ASSERT_TRUE(windows->open_input(HostPath{'Q', {"download.txt"}}, InputUse::read, handle).ok())
      << "names are matched without case";
  EXPECT_FALSE(windows->input_may_wait(handle)) << "a disk file's reads never wait";
  windows->discard(handle);
  // A variable that names a missing folder means no drive. It does not fall back to the system's
  // own drive of that letter.
  set_variable("DOS_DRIVE_Q", drive.path("NONE").string());
  EXPECT_FALSE(windows->drive_exists('Q'));
  unset_variable("DOS_DRIVE_Q");
}

TEST_F(Win32HostTest, AFileToBeReplacedMustBeADiskFile) {
  // Every file now looks like a device, though a real disk file is opened. The use asked for
  // decides: reading in order to replace is refused, plain reading is not.
  win32_calls().get_file_type = [](HANDLE) WINAPI -> DWORD { return FILE_TYPE_CHAR; };  // a device
  std::unique_ptr<Host> windows = make_win32_host();
  HostHandle handle;
  EXPECT_EQ(windows->open_input(HostPath{'C', {"ZEL", "DOWNLOAD.TXT"}}, InputUse::read_then_replace, handle).error,
            HostError::access_denied);
  ASSERT_TRUE(windows->open_input(HostPath{'C', {"ZEL", "DOWNLOAD.TXT"}}, InputUse::read, handle).ok())
      << "a device is read as any input";
  windows->discard(handle);
}

// Reads of any size, through the system's own reads.
TEST_F(Win32HostTest, ReadsOfAnySizeGiveTheFileInOrder) {
  drive.write("ZEL/A.TXT", three_pieces_and_more());
  static std::vector<const void*> system_reads;
  // The list is static so that the lambda can reach it, and so it outlives the test. It is emptied
  // here in case the test is repeated in the same process.
  system_reads.clear();
  win32_calls().read_file = [](HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) WINAPI {
    // The read is made for real; only the address it fills is noted, for expect_reads_in_order to
    // check.
    system_reads.push_back(buffer);
    return real_calls.read_file(file, buffer, size, got, overlapped);
  };
  std::unique_ptr<Host> windows = make_win32_host();
  HostHandle handle;
  ASSERT_TRUE(windows->open_input(HostPath{'C', {"ZEL", "A.TXT"}}, InputUse::read, handle).ok());
  expect_reads_in_order(*windows, handle, system_reads);
  windows->discard(handle);
}

// Whatever call fails, from the first read to the commit.
TEST_F(Win32HostTest, AFailingCallLeavesTheOldListing) {
  // Each row puts a fake into the table through inject and names the status that the program must
  // end with. The rows go through reading, writing, flushing, keeping the new file and renaming
  // it.
  struct Case {
    const char* name;
    void (*inject)();
    int status;
  } cases[] = {
      {"flush, disk full",
       [] { win32_calls().flush_file_buffers = [](HANDLE) WINAPI { return fail_with(ERROR_DISK_FULL); }; }, kDiskFull},
      {"flush, device",
       [] { win32_calls().flush_file_buffers = [](HANDLE) WINAPI { return fail_with(ERROR_NOT_READY); }; },
       kDiskNotReady},
      {"keeping the new file",
       [] {
         win32_calls().set_file_information = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
             WINAPI {
               // DeleteFile is false when the mark for deletion is taken off. Setting the mark
               // still works, so the failure comes only when the finished file is to be kept.
               if (!static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile) return fail_with(ERROR_ACCESS_DENIED);
               return real_calls.set_file_information(file, kind, info, size);
             };
       },
       kPathFileAccessError},
      {"renaming, refused",
       [] { win32_calls().set_file_information = fail_renames<ERROR_ACCESS_DENIED>; }, kPathFileAccessError},
      {"renaming, the listing opened meanwhile",
       [] { win32_calls().set_file_information = fail_renames<ERROR_SHARING_VIOLATION>; }, kPermissionDenied},
      // Without POSIX semantics the hold ends the moment before the rename; a program that
      // opens the listing in that moment keeps it.
      {"renaming without POSIX semantics, the listing opened in the moment between",
       [] {
         win32_calls().set_file_information = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
             WINAPI {
               // The other kind of rename fails with ERROR_INVALID_PARAMETER, as on a system that
               // does not know it, which sends the host to this one. A refusal here then counts as
               // another program's hold and gives kPermissionDenied, whereas access denied from
               // both kinds gives kPathFileAccessError.
               if (kind == FileRenameInfo) return fail_with(ERROR_ACCESS_DENIED);
               if (is_rename(kind)) return fail_with(ERROR_INVALID_PARAMETER);
               return real_calls.set_file_information(file, kind, info, size);
             };
       },
       kPermissionDenied},
      {"renaming, the listing being deleted by another program",
       [] { win32_calls().set_file_information = fail_renames<ERROR_DELETE_PENDING>; }, kPermissionDenied},
      {"a full disk",
       [] {
         win32_calls().write_file = [](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) WINAPI {
           return fail_with(ERROR_DISK_FULL);
         };
       },
       kDiskFull},
      {"a write fault",
       [] {
         win32_calls().write_file = [](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) WINAPI {
           return fail_with(ERROR_WRITE_FAULT);
         };
       },
       kDeviceFault},
      {"a bad sector",
       [] {
         win32_calls().read_file = [](HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) WINAPI {
           return fail_with(ERROR_CRC);
         };
       },
       kDeviceIOError},
  };
  for (const Case& c : cases) {
    // Written anew for each row, so that every case starts with an old listing whose bytes can be
    // recognised afterwards.
    drive.write("ZEL/UNPOP.TXT", "old\r\n");
    c.inject();
    EXPECT_EQ(run_tallyrpt(), c.status) << c.name;
    // Puts all the calls back, since a row sets only the entry it needs and would otherwise run
    // with the fakes of the rows before it.
    win32_calls() = real_calls;
    EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n") << c.name;
    EXPECT_EQ(drive.entries("ZEL"), 3u) << c.name << ": no new file is left";
  }
}

TEST_F(Win32HostTest, AFileMadeMeanwhileIsNotOverwritten) {
  // No old listing is written in this test, so the host has none to hold and the name is free
  // until the fake takes it.
  target_of_fake = drive.path("ZEL/unpop.txt").wstring();
  win32_calls().set_file_information = [](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size)
      WINAPI {
        // Makes the file at the moment of the rename, the latest point at which another program
        // could come in between. The check for existence keeps a second attempt at renaming from
        // making it again.
        if (is_rename(kind) && !std::filesystem::exists(target_of_fake)) {
          HANDLE theirs = CreateFileW(target_of_fake.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
          DWORD written;
          WriteFile(theirs, "theirs", 6, &written, nullptr);
          // Closed before the rename goes on, so it is the file's presence that stops the rename
          // and not an open handle.
          CloseHandle(theirs);
        }
        return real_calls.set_file_information(file, kind, info, size);
      };
  EXPECT_EQ(run_tallyrpt(), kPermissionDenied);
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "theirs");
  EXPECT_EQ(drive.entries("ZEL"), 3u);
}

// The listing keeps the name it is stored under and what a user sees of it.
// An explicit DACL of the listing, one entry: everyone may read.
struct ListingDacl {
  // The descriptor is the one block the system allocates, and the destructor frees it. The DACL
  // points into it and must not be freed itself or used after this object is gone. Read once per
  // object, as a second read would overwrite the pointer to the first block.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  ~ListingDacl() { LocalFree(descriptor); }
  bool read(const std::wstring& path) {
    return GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                 nullptr, &descriptor) == ERROR_SUCCESS;
  }
  // The rights of its only entry, or 0 where it has not exactly one.
  DWORD only_entry_mask() const {
    ACL_SIZE_INFORMATION size{};
    void* entry = nullptr;
    // A null DACL is tested first, because a file may have none and the calls after it need a real
    // list. Exactly one entry is required so that entries inherited from the folder show up as a
    // 0.
    if (dacl == nullptr || !GetAclInformation(dacl, &size, sizeof size, AclSizeInformation) || size.AceCount != 1 ||
        !GetAce(dacl, 0, &entry))
      return 0;
    return static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask;
  }
};
// Builds a list with one entry and sets it on the file; false means that this system or file
// system does not take it.
bool give_everyone_read_only(const std::wstring& path) {
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = FILE_GENERIC_READ;
  access.grfAccessMode = SET_ACCESS;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.ptstrName = const_cast<LPWSTR>(L"EVERYONE");
  PACL dacl = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &dacl) != ERROR_SUCCESS) return false;
  // PROTECTED_DACL_SECURITY_INFORMATION keeps the folder's inheritable entries out, so the list
  // stays at the one entry that only_entry_mask expects.
  DWORD set = SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr);
  // SetEntriesInAclW allocated the list and the caller must free it, whether or not setting it
  // worked.
  LocalFree(dacl);
  return set == ERROR_SUCCESS;
}

TEST_F(Win32HostTest, TheNewListingTakesTheOldOnesDacl) {
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  std::wstring listing = drive.path("ZEL/UNPOP.TXT").wstring();
  ListingDacl before;
  // Skips where the file does not end up with exactly one entry. From here on the mask is not 0,
  // so the comparison at the end cannot pass merely because both lists were unreadable.
  if (!give_everyone_read_only(listing) || !before.read(listing) || before.only_entry_mask() == 0)
    GTEST_SKIP() << "this system keeps no DACL of its own for a file";
  EXPECT_EQ(run_tallyrpt(), 0) << host.output;
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 1 GAMES.ZIP\r\n");
  ListingDacl after;
  ASSERT_TRUE(after.read(listing));
  EXPECT_EQ(after.only_entry_mask(), before.only_entry_mask()) << "the folder's inherited entries instead";
}

TEST_F(Win32HostTest, AnOwnerThatCannotBeGivenLeavesTheDacl) {
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  static int refused;
  refused = 0;
  win32_calls().create_file = [](LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) WINAPI {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    // Refuses only the making of a new file with an owner in its security. Opening the listing, or
    // asking again without an owner, goes through to the system.
    if (disposition == CREATE_NEW && security != nullptr &&
        GetSecurityDescriptorOwner(security->lpSecurityDescriptor, &owner, &defaulted) && owner != nullptr) {
      ++refused;
      SetLastError(ERROR_INVALID_OWNER);
      return INVALID_HANDLE_VALUE;
    }
    return real_calls.create_file(path, access, sharing, security, disposition, flags, model);
  };
  EXPECT_EQ(run_tallyrpt(), 0) << host.output;
  // One refusal shows that the host did ask for the old owner first, then asked without it and
  // carried on to the end.
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 1 GAMES.ZIP\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 3u);
}

TEST_F(Win32HostTest, SecurityThatCannotBeReadIsAFailureUnlessTheFileSystemHasNone) {
  // A file system without security has nothing to carry over, so the run succeeds. Access denied
  // means that there is security which would be lost, so the run fails and the old listing stays.
  for (auto [error, status] :
       {std::pair{DWORD{ERROR_NOT_SUPPORTED}, 0}, std::pair{DWORD{ERROR_ACCESS_DENIED}, int{kPathFileAccessError}}}) {
    drive.write("ZEL/UNPOP.TXT", "old\r\n");
    fake_error = error;
    // This call returns its error as its result instead of setting the last error, so the fake
    // gives the code back directly.
    win32_calls().get_security_info = [](HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                                         PSECURITY_DESCRIPTOR*) WINAPI -> DWORD { return fake_error; };
    EXPECT_EQ(run_tallyrpt(), status) << error;
    win32_calls() = real_calls;
    EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), status == 0 ? " 1 GAMES.ZIP\r\n" : "old\r\n") << error;
    EXPECT_EQ(drive.entries("ZEL"), 3u) << error;
  }
}

TEST_F(Win32HostTest, TheListingKeepsItsSpellingAndAttributes) {
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  std::wstring listing = drive.path("ZEL/UNPOP.TXT").wstring();
  ASSERT_TRUE(SetFileAttributesW(listing.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(run_tallyrpt(), 0) << host.output;
  WIN32_FIND_DATAW found;
  // A search gives the name as the directory stores it, whatever spelling was asked for, so it can
  // show a change of case that opening the file would hide.
  HANDLE search = FindFirstFileW(listing.c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(std::wstring(found.cFileName), L"UNPOP.TXT") << "not respelled as the program spells it";
  // Masked to the two attributes in question, as the file may carry others, such as the archive
  // attribute.
  EXPECT_EQ(found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM});
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 1 GAMES.ZIP\r\n");
  EXPECT_EQ(drive.entries("ZEL"), 3u);
}

// Reading is shared; the listing, from its opening to its commit, is shared with no one.
TEST_F(Win32HostTest, ShareModesAreTheLocks) {
  // The other program's handle is opened first and the run must then live with it. The listing is
  // opened for the host alone, so any other open handle is in the way, even a reader's that shares
  // reading and writing. An input is shared for reading only, so a writer is in the way and a
  // reader is not.
  struct Case {
    const char* file;
    DWORD access, sharing;
    int status;
  } cases[] = {
      {"ZEL/UNPOP.TXT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, kPermissionDenied},
      {"ZEL/UNPOP.TXT", GENERIC_READ, 0, kPermissionDenied},
      {"ZEL/DOWNLOAD.TXT", GENERIC_WRITE, FILE_SHARE_READ, kPermissionDenied},
      {"ZEL/DOWNLOAD.TXT", GENERIC_READ, FILE_SHARE_READ, 0},
  };
  for (const Case& c : cases) {
    drive.write("ZEL/UNPOP.TXT", "old\r\n");
    HANDLE other = hold(c.file, c.access, c.sharing);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run_tallyrpt(), c.status) << c.file << " " << c.access << " " << c.sharing;
    // Closed before the listing is read back, because a handle that shares nothing would keep the
    // test itself out as well.
    CloseHandle(other);
    EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), c.status == 0 ? " 1 GAMES.ZIP\r\n" : "old\r\n") << c.file;
    EXPECT_EQ(drive.entries("ZEL"), 3u);
  }
}

TEST_F(Win32HostTest, TheNewFileGoesWithItsLastHandle) {
  static HANDLE made;
  win32_calls().create_file = [](LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) WINAPI {
    HANDLE opened = real_calls.create_file(path, access, sharing, security, disposition, flags, model);
    // CREATE_NEW marks the new file among the files the host opens, so this is the handle whose
    // closing must remove it.
    if (disposition == CREATE_NEW) made = opened;
    return opened;
  };
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  std::unique_ptr<Host> windows = make_win32_host();
  HostHandle handle;
  ASSERT_TRUE(windows->open_output(HostPath{'C', {"ZEL", "UNPOP.TXT"}}, handle).ok());
  // The two inputs, the old listing and the new file make 4.
  EXPECT_EQ(drive.entries("ZEL"), 4u) << "the new file is beside the listing";
  // As when the process is ended: the system closes its handles.
  CloseHandle(made);
  // The new file is marked for deletion while it is being written, so the system removes it when
  // the handle closes, with no help from the host.
  EXPECT_EQ(drive.entries("ZEL"), 3u);
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "") << "the listing is held, shared with no one";
  // Lets go of the listing, which can then be read again and has its old bytes.
  windows->discard(handle);
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "old\r\n");
}

// What a killed run left: a new file that no program has open goes at the next opening of
// the listing, and so does a backup that an earlier version left; one that a running program
// holds stays, and so does anything a person named.
TEST_F(Win32HostTest, FilesLeftBesideTheListingAreRemovedWhenTheyAreSurelyARunsAndNoOneHoldsThem) {
  drive.write("ZEL/UNPOP.TXT", "old\r\n");
  drive.write("ZEL/.UNPOP.TXT.abCD1234~", "abandoned");
  drive.write("ZEL/.unpop.txt.efGH5678~", "abandoned, spelled as the listing was then");
  drive.write("ZEL/.UNPOP.TXT~MNOPQR", "an earlier version's backup");
  drive.write("ZEL/.UNPOP.TXT.ijKL9012~", "another run's");
  drive.write("ZEL/.UNPOP.TXT.261230", "a person's dated copy");
  drive.write("ZEL/.UNPOP.TXT.Backup", "a person's backup");
  // Shares nothing, so the system refuses to delete the file while this handle is open. The host
  // needs no other sign that the file's run is still going.
  HANDLE running = hold("ZEL/.UNPOP.TXT.ijKL9012~", GENERIC_WRITE, 0);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  EXPECT_EQ(run_tallyrpt(), 0) << host.output;
  CloseHandle(running);
  // The three that must go had no open handle during the run. Of the three that must stay, one was
  // held and the other two lack the form of a name that a run gives.
  EXPECT_FALSE(drive.exists("ZEL/.UNPOP.TXT.abCD1234~"));
  EXPECT_FALSE(std::filesystem::exists(drive.path("ZEL/.unpop.txt.efGH5678~")));
  EXPECT_FALSE(drive.exists("ZEL/.UNPOP.TXT~MNOPQR"));
  EXPECT_TRUE(drive.exists("ZEL/.UNPOP.TXT.ijKL9012~"));
  EXPECT_TRUE(drive.exists("ZEL/.UNPOP.TXT.261230"));
  EXPECT_TRUE(drive.exists("ZEL/.UNPOP.TXT.Backup"));
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 1 GAMES.ZIP\r\n");
}

TEST_F(Win32HostTest, SystemErrorsAreTheHostsErrors) {
  // Gives the host's error for each system code, and the device's failure where the error is
  // device_failed; in the other rows that stays none. A full disk met while opening is
  // directory_full, unlike one met while writing, which ends a run with kDiskFull.
  struct Case {
    DWORD error;
    HostError host_error;
    DeviceFailure device;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, HostError::not_found, DeviceFailure::none},
      {ERROR_PATH_NOT_FOUND, HostError::path_not_found, DeviceFailure::none},
      {ERROR_SHARING_VIOLATION, HostError::locked, DeviceFailure::none},
      {ERROR_LOCK_VIOLATION, HostError::locked, DeviceFailure::none},
      {ERROR_ACCESS_DENIED, HostError::access_denied, DeviceFailure::none},
      {ERROR_DISK_FULL, HostError::directory_full, DeviceFailure::none},
      {ERROR_NOT_READY, HostError::device_failed, DeviceFailure::not_ready},
      {ERROR_WRITE_PROTECT, HostError::device_failed, DeviceFailure::write_protected},
      {ERROR_CRC, HostError::device_failed, DeviceFailure::general},
      {ERROR_NOT_ENOUGH_MEMORY, HostError::out_of_memory, DeviceFailure::none},
      {ERROR_TOO_MANY_OPEN_FILES, HostError::too_many_files, DeviceFailure::none},
      {ERROR_INVALID_FUNCTION, HostError::access_denied, DeviceFailure::none},
      {ERROR_DELETE_PENDING, HostError::locked, DeviceFailure::none},
  };
  std::unique_ptr<Host> windows = make_win32_host();
  for (const Case& c : cases) {
    fake_error = c.error;
    // Every opening fails with the row's code, so open_input never gets a handle and there is
    // nothing to discard.
    win32_calls().create_file = [](LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) WINAPI {
      SetLastError(fake_error);
      return INVALID_HANDLE_VALUE;
    };
    HostHandle handle;
    HostStatus status = windows->open_input(HostPath{'C', {"ZEL", "DOWNLOAD.TXT"}}, InputUse::read, handle);
    EXPECT_EQ(status.error, c.host_error) << c.error;
    EXPECT_EQ(status.device, c.device) << c.error;
    EXPECT_EQ(status.system_code, static_cast<int>(c.error)) << "the system's own code, kept for the report";
  }
}

// The console as the Console API reports it: a window of 100 columns on a taller buffer,
// scrolled down by 30 lines.
BOOL WINAPI console_mode(HANDLE, LPDWORD mode) {
  *mode = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  return TRUE;
}
BOOL WINAPI record_mode(HANDLE, DWORD mode) {
  // Only notes the mode, so the console that the tests run in is left alone and the order of the
  // settings can be checked.
  modes_set.push_back(mode);
  return TRUE;
}
BOOL WINAPI screen_info(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) {
  *info = {};
  // The edges are left, top, right and bottom, counted from 0 and inclusive, so the width is 99 -
  // 0 + 1 = 100. The cursor is given as column and row in the buffer: row 34 in a window that
  // starts at 30 is the window's row 34 - 30 + 1 = 5, and column 9 is column 10.
  info->srWindow = {0, 30, 99, 54};
  info->dwCursorPosition = {9, 34};
  return TRUE;
}
HANDLE WINAPI open_console(LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE model) {
  // A made-up handle is enough, as the console fakes do not look at theirs. Other paths are opened
  // for real.
  if (std::wstring(path) == L"CONOUT$") return reinterpret_cast<HANDLE>(0x4242);
  return real_calls.create_file(path, access, sharing, security, disposition, flags, model);
}

TEST_F(Win32HostTest, TheDisplayIsTheConsoleWindow) {
  win32_calls().create_file = open_console;
  win32_calls().get_console_mode = console_mode;
  win32_calls().get_screen_buffer_info = screen_info;
  win32_calls().set_console_mode = record_mode;
  std::unique_ptr<Host> windows = make_win32_host();
  EXPECT_EQ(windows->display_columns(), 100);
  EXPECT_EQ(windows->display_cursor(), (Cursor{5, 10}));
  EXPECT_FALSE(windows->display_is_teletype());
  // The same host is asked again and must now answer differently, so the answer must not be kept
  // from the first call.
  win32_calls().set_console_mode = [](HANDLE, DWORD) WINAPI { return fail_with(ERROR_INVALID_PARAMETER); };
  EXPECT_TRUE(windows->display_is_teletype()) << "a console without escape sequences";
  win32_calls().get_screen_buffer_info = [](HANDLE, PCONSOLE_SCREEN_BUFFER_INFO) WINAPI {
    return fail_with(ERROR_INVALID_HANDLE);
  };
  EXPECT_EQ(make_win32_host()->display_columns(), 0) << "no console";
}

TEST_F(Win32HostTest, ARunPutsTheConsoleBackAsItWas) {
  // The mode that console_mode reports, for the keyboard and the display alike.
  constexpr DWORD kOld = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  win32_calls().create_file = open_console;
  win32_calls().get_console_mode = console_mode;
  win32_calls().set_console_mode = record_mode;
  std::unique_ptr<Host> windows = make_win32_host();
  windows->begin_run();
  // Beginning a run sets two modes: first the keyboard's, with echo off and the rest as it was,
  // then the display's, with escape sequences on.
  ASSERT_EQ(modes_set.size(), 2u);
  EXPECT_EQ(modes_set[0], kOld & ~ENABLE_ECHO_INPUT) << "typed keys are not echoed";
  EXPECT_TRUE(modes_set[1] & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  windows->end_run();
  ASSERT_EQ(modes_set.size(), 4u);
  // Both old modes are the same number here, so these two checks show that each was put back but
  // not which came first.
  EXPECT_EQ(modes_set[2], kOld);
  EXPECT_EQ(modes_set[3], kOld);
  windows->end_run();
  EXPECT_EQ(modes_set.size(), 4u) << "put back once";
}

TEST_F(Win32HostTest, TheClosingPromptWaitsForOneKeyPress) {
  static int reads;
  reads = 0;
  static bool flushed;
  flushed = false;
  win32_calls().get_console_mode = console_mode;
  win32_calls().set_console_mode = record_mode;
  win32_calls().flush_console_input = [](HANDLE) WINAPI {
    flushed = true;
    return TRUE;
  };
  // A key let go (from before the prompt), then one pressed.
  win32_calls().read_console_input = [](HANDLE, PINPUT_RECORD record, DWORD, LPDWORD got) WINAPI {
    *record = {};
    // The first record is a key let go and must be passed over; the second is a key pressed and
    // ends the wait. A count of 2 therefore means that neither was mistaken for the other.
    record->EventType = KEY_EVENT;
    record->Event.KeyEvent.bKeyDown = ++reads == 2;
    *got = 1;
    return TRUE;
  };
  make_win32_host()->wait_for_key();
  EXPECT_TRUE(flushed);
  EXPECT_EQ(reads, 2);
  ASSERT_EQ(modes_set.size(), 2u);
  // Without line input a key arrives without Enter, without echo it is not shown, and without
  // processed input Ctrl+C arrives as a key like any other.
  EXPECT_EQ(modes_set[0] & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT), 0u);
  EXPECT_EQ(modes_set[1], static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
}

// A break key does nothing in a run; a closed console window puts the console back before
// the system ends the process; after the run the break key is the system's again.
TEST_F(Win32HostTest, ABreakKeyDoesNothingInARunAndAClosedConsolePutsItBack) {
  constexpr DWORD kOld = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  static PHANDLER_ROUTINE handler;
  handler = nullptr;
  win32_calls().set_console_ctrl_handler = [](PHANDLER_ROUTINE routine, BOOL add) WINAPI {
    // Keeps the routine as the system would, so that the test can call it itself. Only taking off
    // the same routine clears it.
    if (add) handler = routine;
    else if (routine == handler) handler = nullptr;
    return TRUE;
  };
  win32_calls().create_file = open_console;
  win32_calls().get_console_mode = console_mode;
  win32_calls().set_console_mode = record_mode;
  std::unique_ptr<Host> windows = make_win32_host();
  windows->begin_run();
  ASSERT_NE(handler, nullptr);
  // TRUE tells the system that the event is dealt with, so it does not go on to the default
  // handler, which would end the process.
  EXPECT_TRUE(handler(CTRL_C_EVENT));
  EXPECT_TRUE(handler(CTRL_BREAK_EVENT));
  EXPECT_EQ(modes_set.size(), 2u) << "a break key changes nothing";
  // FALSE passes the event on and the process then ends, so the modes must already be back when
  // the routine returns: the count goes from 2 to 4 within this call.
  EXPECT_FALSE(handler(CTRL_CLOSE_EVENT)) << "the system's own handling ends the process";
  ASSERT_EQ(modes_set.size(), 4u);
  EXPECT_EQ(modes_set[2], kOld);
  EXPECT_EQ(modes_set[3], kOld);
  // The modes are already back, so ending the run must only take the routine off and set nothing a
  // second time.
  windows->end_run();
  EXPECT_EQ(modes_set.size(), 4u) << "put back once";
  EXPECT_EQ(handler, nullptr);
}

// The handles that the host's calls opened and have not closed, and closes of a handle that
// was not open; counted through the table.
std::multiset<HANDLE> handles_open;
int stray_closes = 0;
// Erasing through the iterator takes out one entry, so a value that is in the set twice needs two
// closes. A close with no entry counts as stray, which catches a handle closed twice.
void count_handle_closed(HANDLE handle) {
  auto found = handles_open.find(handle);
  if (found == handles_open.end()) ++stray_closes;
  else handles_open.erase(found);
}
// Marked noreturn so that the fakes which call it need no return statement, although they must be
// declared to give a value.
[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

// Whatever ends a call, a failure or a throw from any system call, every handle it opened is
// closed, once: an input's, a held listing's, a new file's, a directory search's.
TEST_F(Win32HostTest, EveryHandleOpenedIsClosedOnceWhateverEndsTheCall) {
  // The name is more than a label: a row whose name starts with "a throw" is expected to end in
  // std::bad_alloc, and any other row is expected not to.
  struct Case {
    const char* name;
    void (*inject)();
  } cases[] = {
      {"no failure", [] {}},
      {"the listing's stored name",
       [] {
         win32_calls().get_final_path = [](HANDLE, LPWSTR, DWORD, DWORD) WINAPI -> DWORD {
           return fail_with(ERROR_ACCESS_DENIED);
         };
       }},
      {"the listing's security",
       [] {
         win32_calls().get_security_info = [](HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                                              PSECURITY_DESCRIPTOR*) WINAPI -> DWORD { return ERROR_ACCESS_DENIED; };
       }},
      {"marking the new file for deletion",
       [] {
         win32_calls().set_file_information = [](HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) WINAPI {
           return fail_with(ERROR_ACCESS_DENIED);
         };
       }},
      {"the commit's rename", [] { win32_calls().set_file_information = fail_renames<ERROR_ACCESS_DENIED>; }},
      {"a throw from the input's type",
       [] { win32_calls().get_file_type = [](HANDLE) WINAPI -> DWORD { out_of_memory(); }; }},
      {"a throw from the listing's security",
       [] {
         win32_calls().get_security_info = [](HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
                                              PSECURITY_DESCRIPTOR*) WINAPI -> DWORD { out_of_memory(); };
       }},
      {"a throw amid the search for files left beside",
       [] { win32_calls().find_next_file = [](HANDLE, LPWIN32_FIND_DATAW) WINAPI -> BOOL { out_of_memory(); }; }},
      {"a throw from the write",
       [] {
         win32_calls().write_file = [](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) WINAPI -> BOOL {
           out_of_memory();
         };
       }},
  };
  for (const Case& c : cases) {
    drive.write("ZEL/UNPOP.TXT", "old\r\n");
    // Gives the directory search something to find, so that it goes on to the next file, where one
    // of the rows throws. It has to survive, so 4 entries are expected: the two inputs, the
    // listing and this file.
    drive.write("ZEL/.UNPOP.TXT.Backup", "a person's backup, which the search finds");
    handles_open.clear();
    stray_closes = 0;
    // The counting fakes go in anew for each row, because the table is put back at its end. They
    // must also come before inject, which adds the row's own failure on top.
    win32_calls().create_file = [](LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model) WINAPI {
      HANDLE opened = real_calls.create_file(path, access, sharing, security, disposition, flags, model);
      if (opened != INVALID_HANDLE_VALUE) handles_open.insert(opened);
      return opened;
    };
    win32_calls().close_handle = [](HANDLE handle) WINAPI {
      count_handle_closed(handle);
      return real_calls.close_handle(handle);
    };
    win32_calls().find_first_file = [](LPCWSTR pattern, LPWIN32_FIND_DATAW found) WINAPI {
      HANDLE search = real_calls.find_first_file(pattern, found);
      // A search has a handle of its own, closed by another call than a file's. Both go into the
      // same set, since the rule is the same, and a search that failed opened nothing.
      if (search != INVALID_HANDLE_VALUE) handles_open.insert(search);
      return search;
    };
    win32_calls().find_close = [](HANDLE search) WINAPI {
      count_handle_closed(search);
      return real_calls.find_close(search);
    };
    c.inject();
    bool thrown = false;
    try {
      // Made inside the try block, so that a throw destroys the host on the way out and it closes
      // what it still holds while the counting fakes are in place.
      std::unique_ptr<Host> windows = make_win32_host();
      HostHandle input, output;
      if (windows->open_input(HostPath{'C', {"ZEL", "DOWNLOAD.TXT"}}, InputUse::read, input).ok())
        windows->close(input);  // held until the opening of the listing
      // Where the opening itself fails there is no handle to write to or close, and the call must
      // already have closed whatever it opened on the way.
      if (windows->open_output(HostPath{'C', {"ZEL", "UNPOP.TXT"}}, output).ok()) {
        std::size_t written = 0;
        windows->write(output, "new\r\n", 5, written);
        windows->close(output);
      }
      // Checked while the host still exists, so its destructor cannot hide a handle that a call
      // forgot. After a throw this is skipped, and only the check below, made once the host is
      // gone, applies.
      EXPECT_TRUE(handles_open.empty()) << c.name << ": " << handles_open.size() << " left open by the calls";
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    // The host is gone by now, so the closes made by its destructor were counted too.
    win32_calls() = real_calls;
    EXPECT_EQ(thrown, std::string_view(c.name).starts_with("a throw")) << c.name;
    EXPECT_TRUE(handles_open.empty()) << c.name << ": " << handles_open.size() << " left open";
    EXPECT_EQ(stray_closes, 0) << c.name;
    EXPECT_EQ(drive.entries("ZEL"), 4u) << c.name << ": no new file is left";
  }
}

}  // namespace
}  // namespace zel::testing
