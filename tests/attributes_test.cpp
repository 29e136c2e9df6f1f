// The new listing keeps the old one's ACL and extended attributes: the real programs on a
// file system that holds them, and the host meeting refused attribute calls, where the new
// listing must still be no more open than the old.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "child.h"
#include "drive.h"
#include "files.h"
#include "raises.h"
#include "system_calls.h"

namespace zel::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr char kOrigin[] = "user.zel.origin";

// An entry of an ACL: its tag, its permissions (0 to 7) and, for a named user or group, the id.
constexpr std::uint32_t kNoId = 0xFFFFFFFF;
enum AclTag : std::uint16_t { kOwner = 1, kUser = 2, kOwningGroup = 4, kGroup = 8, kMask = 0x10, kOthers = 0x20 };
struct AclEntry {
  AclTag tag;
  std::uint16_t permissions;
  std::uint32_t id = kNoId;
};
// www-data's id on Debian; an ACL may name any id.
constexpr std::uint32_t kWebServer = 33;

// The ACL as its attribute holds it: version 2, then each entry, little-endian.
std::string acl_bytes(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  put(2, 4);
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return bytes;
}

// rw- for the owner, r-- for the web server, the group `group` under the mask `mask`, --- for the others.
std::string web_server_acl(std::uint16_t group, std::uint16_t mask) {
  return acl_bytes({{kOwner, 6}, {kUser, 4, kWebServer}, {kOwningGroup, group}, {kMask, mask}, {kOthers, 0}});
}

bool set_attribute(const fs::path& path, const char* name, const std::string& value) {
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}
// A directory's default ACL that gives the web server everything the mask allows.
std::string default_web_server_acl() {
  return acl_bytes({{kOwner, 7}, {kUser, 7, kWebServer}, {kOwningGroup, 5}, {kMask, 7}, {kOthers, 0}});
}

// The attribute's value; nullopt where the file has none.
std::optional<std::string> attribute_of(const fs::path& path, const char* name) {
  char value[1024];
  ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A drive on a file system that holds user attributes and ACLs: under the temp directory,
// or else under /tmp; the test is skipped where neither holds them.
class AttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drive = std::make_unique<TempDrive>();
    std::string refusal = refusal_of_drive();
    if (!refusal.empty() && fs::temp_directory_path() != "/tmp") {
      const char* temp = std::getenv("TMPDIR");
      std::optional<std::string> old_temp = temp ? std::optional<std::string>(temp) : std::nullopt;
      drive.reset();
      set_variable("TMPDIR", "/tmp");
      drive = std::make_unique<TempDrive>();
      old_temp ? set_variable("TMPDIR", *old_temp) : unset_variable("TMPDIR");
      std::string refusal_under_tmp = refusal_of_drive();
      if (refusal_under_tmp.empty()) std::cout << "[ note ] " << refusal << "; the drive is under /tmp instead\n";
      refusal = refusal_under_tmp;
    }
    if (!refusal.empty()) GTEST_SKIP() << refusal << " (TMPDIR may name a directory on one that holds them)";
  }

  // Why the drive's file system cannot hold what the tests set, or "" where it can.
  std::string refusal_of_drive() const {
    fs::path probe = drive->path("ZEL/PROBE");
    drive->write("ZEL/PROBE", "");
    std::string refusal, where = "the file system under " + drive->root().parent_path().string();
    if (!set_attribute(probe, kOrigin, "probe"))
      refusal = where + " refuses user attributes (" + std::strerror(errno) + ")";
    else if (!set_attribute(probe, kAcl, web_server_acl(0, 4)))
      refusal = where + " refuses ACLs (" + std::strerror(errno) + ")";
    fs::remove(probe);
    return refusal;
  }

  std::unique_ptr<TempDrive> drive;
};

class AttributesRunTest : public AttributesTest {
 protected:
  void SetUp() override {
    AttributesTest::SetUp();
    if (IsSkipped()) return;
    drive->write("ZEL/DOWNLOAD.TXT", "(D),d,t,u,A.ZIP,1,2,3\r\n(D),d,t,u,A.ZIP,1,2,3\r\n");
    drive->write("ZEL/ZELFILES.LST", "A.ZIP               1 a\r\nB.ZIP               2 b\r\n");
  }
  fs::path listing_path() const { return drive->path("ZEL/UNPOP.TXT"); }
  ino_t listing_inode() const {
    struct stat info{};
    stat(listing_path().c_str(), &info);
    return info.st_ino;
  }
};

TEST_F(AttributesRunTest, TheListingKeepsItsAclAndAttributesThroughBothPrograms) {
  drive->write("ZEL/UNPOP.TXT", " 7 OLD.ZIP\r\n");
  ASSERT_EQ(chmod(listing_path().c_str(), 0640), 0);
  // The web server reads the listing through its own entry; the owning group may not.
  std::string acl = web_server_acl(0, 4);
  ASSERT_TRUE(set_attribute(listing_path(), kAcl, acl));
  ASSERT_TRUE(set_attribute(listing_path(), kOrigin, "nightly"));
  bool trusted = set_attribute(listing_path(), "trusted.zel", "kept");  // the superuser's only
  bool security = set_attribute(listing_path(), "security.zel", "kept");  // where no security module claims it
  struct Step {
    const char* program;
    std::string listing;
  } steps[] = {{TALLYRPT_EXE, " 2 A.ZIP\r\n 0 B.ZIP\r\n"}, {RANKLST_EXE, "0 B.ZIP\r\n2 A.ZIP\r\n"}};
  for (const Step& step : steps) {
    ino_t old_inode = listing_inode();
    ASSERT_EQ(run_child(step.program), 0) << step.program;
    EXPECT_EQ(drive->read("ZEL/UNPOP.TXT"), step.listing) << step.program;
    EXPECT_NE(listing_inode(), old_inode) << step.program << ": a new file took the listing's place";
    EXPECT_EQ(attribute_of(listing_path(), kAcl), acl) << step.program;
    EXPECT_EQ(attribute_of(listing_path(), kOrigin), "nightly") << step.program;
    EXPECT_EQ(attribute_of(listing_path(), "trusted.zel"), trusted ? std::optional<std::string>("kept") : std::nullopt)
        << step.program;
    EXPECT_EQ(attribute_of(listing_path(), "security.zel"), security ? std::optional<std::string>("kept") : std::nullopt)
        << step.program;
    EXPECT_EQ(mode_of(listing_path()), 0640u) << step.program;
  }
  EXPECT_EQ(drive->entries("ZEL"), 3u) << "nothing left beside the listing";
}

// A new file takes its directory's default ACL, which here lets the web server in: the
// replacing listing drops it, and only a listing made where there was none keeps it.
TEST_F(AttributesRunTest, TheDirectorysDefaultAclOpensOnlyAListingThatIsNew) {
  struct Case {
    const char* what;
    bool listing_exists;
    bool has_acl;
  } cases[] = {
      {"a listing without an ACL is replaced by one without", true, false},
      {"a listing made where there was none takes the default ACL", false, true},
  };
  ASSERT_TRUE(set_attribute(drive->path("ZEL"), kDefaultAcl, default_web_server_acl()));
  for (const Case& c : cases) {
    // A listing made where there was none is named as the program spells it.
    fs::path listing = drive->path(c.listing_exists ? "ZEL/UNPOP.TXT" : "ZEL/unpop.txt");
    fs::remove(drive->path("ZEL/UNPOP.TXT"));
    fs::remove(drive->path("ZEL/unpop.txt"));
    if (c.listing_exists) {
      drive->write("ZEL/UNPOP.TXT", " 7 OLD.ZIP\r\n");
      ASSERT_EQ(removexattr(listing.c_str(), kAcl), 0) << c.what << ": the ACL it took from the directory";
      ASSERT_EQ(chmod(listing.c_str(), 0640), 0) << c.what;
    }
    ASSERT_EQ(run_child(TALLYRPT_EXE), 0) << c.what;
    EXPECT_EQ(drive->read("ZEL/UNPOP.TXT"), " 2 A.ZIP\r\n 0 B.ZIP\r\n") << c.what;
    EXPECT_EQ(attribute_of(listing, kAcl).has_value(), c.has_acl) << c.what;
    if (c.listing_exists) {
      EXPECT_EQ(mode_of(listing), 0640u) << c.what;
    }
  }
}

// The host itself, replacing C:\ZEL\OUT.TXT while attribute calls are refused.
class AttributesHostTest : public AttributesTest {
 protected:
  void SetUp() override {
    AttributesTest::SetUp();
    if (IsSkipped()) return;
    fresh_pool();
    host = make_posix_host();
    files = std::make_unique<FileTable>(*host);
    console = std::make_unique<Console>(*host);
    writer = std::make_unique<LineWriter>(*files, *console);
  }
  fs::path out_path() const { return drive->path("ZEL/OUT.TXT"); }
  // An old listing with `mode`, the ACL `acl` (none where empty) and a user attribute.
  void make_old_listing(mode_t mode, const std::string& acl, const char* what) {
    drive->write("ZEL/OUT.TXT", "old\r\n");
    removexattr(out_path().c_str(), kAcl);
    ASSERT_EQ(chmod(out_path().c_str(), mode), 0) << what;
    if (!acl.empty()) {
      ASSERT_TRUE(set_attribute(out_path(), kAcl, acl)) << what;
    }
    ASSERT_TRUE(set_attribute(out_path(), kOrigin, "nightly")) << what;
  }
  // The new listing in its place, with `mode`, the ACL `acl` and the user attribute where
  // `attribute_copied`, and nothing beside it.
  void expect_new_listing(mode_t mode, const std::optional<std::string>& acl, bool attribute_copied,
                          const char* what) {
    EXPECT_EQ(drive->read("ZEL/OUT.TXT"), "12345678\r\n12345678\r\n12345678\r\n") << what;
    EXPECT_EQ(mode_of(out_path()), mode) << what;
    EXPECT_EQ(attribute_of(out_path(), kAcl), acl) << what;
    EXPECT_EQ(attribute_of(out_path(), kOrigin).has_value(), attribute_copied) << what;
    EXPECT_EQ(drive->entries("ZEL"), 1u) << what << ": nothing left beside the file";
  }
  // Writes three lines to C:\ZEL\OUT.TXT and closes it; the error, or 0.
  int write_out() {
    int error = raised_by([&] {
      files->open_text_file("c:\\zel\\out.txt", 1, FileMode::Output);
      for (int i = 0; i < 3; ++i) {
        writer->select_file(1);
        writer->write_line("12345678");
      }
      files->close_text_file(1);
    });
    files->abandon_output_files();
    return error;
  }

  SystemCalls calls;
  std::unique_ptr<Host> host;
  std::unique_ptr<FileTable> files;
  std::unique_ptr<Console> console;
  std::unique_ptr<LineWriter> writer;
};

// Fails the host's setting of one attribute, or of any whose name starts so.
template <const char* kName>
int refuse_setting(int fd, const char* name, const void* value, size_t size, int flags) {
  if (std::strncmp(name, kName, std::strlen(kName)) == 0) return errno = EOPNOTSUPP, -1;
  return SystemCalls::real().fsetxattr(fd, name, value, size, flags);
}
constexpr char kUserNamespace[] = "user.";

TEST_F(AttributesHostTest, ARefusedAttributeLeavesTheNewListingNoMoreOpenThanTheOld) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    mode_t old_mode;
    std::string old_acl;  // empty: none, and the directory's default ACL lets the web server in
    mode_t mode;
    std::optional<std::string> acl;
    bool attribute_copied;
  } cases[] = {
      {"the ACL is refused: the group may not read",
       [&] { calls.replace<&PosixCalls::fsetxattr>(refuse_setting<kAcl>); }, 0640, web_server_acl(0, 4), 0600,
       std::nullopt, true},
      {"the ACL is refused: the group keeps what its entry and the mask both allowed",
       [&] { calls.replace<&PosixCalls::fsetxattr>(refuse_setting<kAcl>); }, 0660, web_server_acl(4, 6), 0640,
       std::nullopt, true},
      {"the old ACL cannot be read: the group loses all",
       [&] {
         calls.replace<&PosixCalls::fgetxattr>([](int fd, const char* name, void* value, size_t size) -> ssize_t {
           if (std::strcmp(name, kAcl) == 0) return errno = EIO, -1;
           return SystemCalls::real().fgetxattr(fd, name, value, size);
         });
       },
       0640, web_server_acl(4, 4), 0600, std::nullopt, true},
      // The mask, cleared, bounds the web server's entry too.
      {"the default ACL cannot be taken off: the group loses all",
       [&] { calls.fail<&PosixCalls::fremovexattr>(EPERM); }, 0640, "", 0600,
       acl_bytes({{kOwner, 6}, {kUser, 7, kWebServer}, {kOwningGroup, 5}, {kMask, 0}, {kOthers, 0}}), true},
      {"a user attribute is refused: the ACL is still copied",
       [&] { calls.replace<&PosixCalls::fsetxattr>(refuse_setting<kUserNamespace>); }, 0640, web_server_acl(4, 4),
       0640, web_server_acl(4, 4), false},
      {"the names cannot be listed: the ACL is still copied", [&] { calls.fail<&PosixCalls::flistxattr>(EIO); },
       0640, web_server_acl(4, 4), 0640, web_server_acl(4, 4), false},
  };
  for (const Case& c : cases) {
    fs::remove(out_path());
    removexattr(drive->path("ZEL").c_str(), kDefaultAcl);
    if (c.old_acl.empty()) {
      ASSERT_TRUE(set_attribute(drive->path("ZEL"), kDefaultAcl, default_web_server_acl())) << c.what;
    }
    make_old_listing(c.old_mode, c.old_acl, c.what);
    c.arrange();
    EXPECT_EQ(write_out(), 0) << c.what;
    calls.restore();
    expect_new_listing(c.mode, c.acl, c.attribute_copied, c.what);
  }
}

// Where the ACL is refused and the narrowing of the group bits that makes up for it fails as
// well, the new listing would be more open than the old: the commit fails, the old one stays.
bool acl_refused = false;
TEST_F(AttributesHostTest, ANewListingThatCannotBeNarrowedIsNotCommitted) {
  for (bool stat_fails : {false, true}) {
    const char* what = stat_fails ? "the mode cannot be read" : "the mode cannot be given";
    acl_refused = false;
    make_old_listing(0640, web_server_acl(0, 4), what);
    calls.replace<&PosixCalls::fsetxattr>([](int fd, const char* name, const void* value, size_t size, int flags) {
      if (std::strcmp(name, kAcl) == 0) return acl_refused = true, errno = EOPNOTSUPP, -1;
      return SystemCalls::real().fsetxattr(fd, name, value, size, flags);
    });
    if (stat_fails)
      calls.replace<&PosixCalls::fstat>([](int fd, struct stat* info) {
        return acl_refused ? (errno = EIO, -1) : SystemCalls::real().fstat(fd, info);
      });
    else
      calls.replace<&PosixCalls::fchmod>([](int fd, mode_t mode) {
        return acl_refused ? (errno = EPERM, -1) : SystemCalls::real().fchmod(fd, mode);
      });
    EXPECT_EQ(write_out(), stat_fails ? kDeviceIOError : kPathFileAccessError) << what;
    calls.restore();
    EXPECT_EQ(drive->read("ZEL/OUT.TXT"), "old\r\n") << what;
    EXPECT_EQ(drive->entries("ZEL"), 1u) << what << ": nothing left beside the file";
  }
}

// The old ACL as the fgetxattr of a test answers it, whatever the file holds.
std::string answered_acl;
ssize_t answer_acl(int fd, const char* name, void* value, size_t size) {
  if (std::strcmp(name, kAcl) != 0) return SystemCalls::real().fgetxattr(fd, name, value, size);
  if (value == nullptr) return static_cast<ssize_t>(answered_acl.size());
  if (size < answered_acl.size()) return errno = ERANGE, -1;
  std::memcpy(value, answered_acl.data(), answered_acl.size());
  return static_cast<ssize_t>(answered_acl.size());
}

// Attribute calls that answer otherwise than the copy asks: what the new listing keeps, and
// that it is never more open than the old.
TEST_F(AttributesHostTest, AttributesThatCannotBeReadAreLeftOutAndTheModeStaysNoMoreOpen) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string old_acl;  // empty: none
    mode_t mode;
    std::optional<std::string> acl;
    bool attribute_copied;
  } cases[] = {
      {"the ACL is refused where the group bits allow no more than it did",
       [&] { calls.replace<&PosixCalls::fsetxattr>(refuse_setting<kAcl>); }, web_server_acl(4, 4), 0640,
       std::nullopt, true},
      {"the old file's file system says it holds no ACLs",
       [&] {
         calls.replace<&PosixCalls::fgetxattr>([](int fd, const char* name, void* value, size_t size) -> ssize_t {
           if (std::strcmp(name, kAcl) == 0) return errno = ENOTSUP, -1;
           return SystemCalls::real().fgetxattr(fd, name, value, size);
         });
       },
       web_server_acl(4, 4), 0640, std::nullopt, true},
      {"no ACL on the old file and none from the directory", [] {}, "", 0640, std::nullopt, true},
      {"a user attribute's value cannot be read",
       [&] {
         calls.replace<&PosixCalls::fgetxattr>([](int fd, const char* name, void* value, size_t size) -> ssize_t {
           if (std::strncmp(name, kUserNamespace, std::strlen(kUserNamespace)) == 0) return errno = EIO, -1;
           return SystemCalls::real().fgetxattr(fd, name, value, size);
         });
       },
       web_server_acl(4, 4), 0640, web_server_acl(4, 4), false},
      {"a user attribute's value is gone between its size and its bytes",
       [&] {
         calls.replace<&PosixCalls::fgetxattr>([](int fd, const char* name, void* value, size_t size) -> ssize_t {
           if (value != nullptr && std::strncmp(name, kUserNamespace, std::strlen(kUserNamespace)) == 0)
             return errno = ENODATA, -1;
           return SystemCalls::real().fgetxattr(fd, name, value, size);
         });
       },
       web_server_acl(4, 4), 0640, web_server_acl(4, 4), false},
      {"the list of names grows at every asking",
       [&] {
         calls.replace<&PosixCalls::flistxattr>([](int fd, char* names, size_t size) -> ssize_t {
           if (names != nullptr) return errno = ERANGE, -1;
           return SystemCalls::real().flistxattr(fd, names, size);
         });
       },
       web_server_acl(4, 4), 0640, web_server_acl(4, 4), false},
  };
  // An old ACL read as bytes that the file system then refuses tells nothing of what its
  // group was allowed: the group loses all.
  const std::string malformed_acls[] = {
      std::string("\2\0\0", 3),                                   // shorter than its version
      acl_bytes({{kOwner, 6}, {kOwningGroup, 4}}).substr(0, 13),  // an entry cut short
      "\1" + acl_bytes({{kOwner, 6}, {kOwningGroup, 4}, {kOthers, 0}}).substr(1),  // another version
      acl_bytes({{kOwner, 6}, {kUser, 4, kWebServer}, {kMask, 4}, {kOthers, 0}}),  // no owning group
  };
  for (const std::string& acl : malformed_acls) {
    fs::remove(out_path());
    removexattr(drive->path("ZEL").c_str(), kDefaultAcl);
    make_old_listing(0640, web_server_acl(4, 4), "a malformed ACL");
    answered_acl = acl;
    calls.replace<&PosixCalls::fgetxattr>(answer_acl);
    EXPECT_EQ(write_out(), 0) << ::testing::PrintToString(acl);
    calls.restore();
    expect_new_listing(0600, std::nullopt, true, "a malformed ACL");
  }
  for (const Case& c : cases) {
    fs::remove(out_path());
    removexattr(drive->path("ZEL").c_str(), kDefaultAcl);
    make_old_listing(0640, c.old_acl, c.what);
    c.arrange();
    EXPECT_EQ(write_out(), 0) << c.what;
    calls.restore();
    expect_new_listing(c.mode, c.acl, c.attribute_copied, c.what);
  }
}

}  // namespace
}  // namespace zel::testing
