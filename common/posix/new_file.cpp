// The new file of an output: its creation, the sweep of what killed runs left, the commit.
#include "posix/new_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <time.h>

#include <chrono>
#include <random>

#include "posix/locks.h"
#include "posix/names.h"
#include "posix/run_record.h"
#include "posix_attributes.h"

namespace zel::posix {
namespace {

// A new file left unchanged this long is no running program's, on any machine.
constexpr std::chrono::hours kAbandonedAfter{1};

// Called with signals held, so that a signal handler never sees a half-made record.
void note_new_file(int directory, const std::string& name, int fd) {
  the_run.new_file_directory = directory;
  the_run.new_file_name = name;
  the_run.new_file_fd = fd;
  the_run.new_file_pending = true;
}
void forget_new_file() { the_run.new_file_pending = false; }

// A creation refused for want of room is a full directory where no file can be made any
// more (no free inodes), and a full disk where the data has no room.
HostStatus creation_failure(int folder, int error) {
  struct statvfs room;
  if (error == ENOSPC && sys.fstatvfs(folder, &room) == 0 && room.f_favail > 0)
    return failed(HostError::disk_full, error);
  return from_errno(error);
}

// Gives the new file what the old one had: its owner and group where this process may give
// them (where it may not, no set-user-ID or set-group-ID bit, as `cp -p` does), then its
// mode, after the last write, which clears the set-ID bits when anyone but the superuser
// writes. A file with no old one gets the mode a new file has here. A file system that keeps
// no mode (the new file does not show the one it was made with) takes none.
HostStatus give_ownership(int fd, const std::optional<struct stat>& old) {
  mode_t mode;
  if (old) {
    mode = old->st_mode & 07777;
    struct stat now;
    bool same_owner = sys.fstat(fd, &now) == 0 && now.st_uid == old->st_uid && now.st_gid == old->st_gid;
    if (!same_owner && sys.fchown(fd, old->st_uid, old->st_gid) != 0) mode &= ~(S_ISUID | S_ISGID);
  } else {
    mode_t mask = sys.umask(0);
    sys.umask(mask);
    mode = 0666 & ~mask;
  }
  if (sys.fchmod(fd, mode) == 0) return {};
  int error = errno;
  struct stat now;
  if (sys.fstat(fd, &now) == 0 && (now.st_mode & 07777) != kNewFileMode) return {};
  return from_errno(error);
}

// A file system that cannot sync a directory (EINVAL) has nothing more to do.
HostStatus sync_directory(const std::string& directory) {
  UniqueFd fd(sys.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd.is_open()) return from_errno(errno);
  int synced = sys.fsync(fd.get());
  int error = errno;
  return synced == 0 || error == EINVAL ? HostStatus{} : from_errno(error);
}

// Renames `from` over `to`; where `to` did not exist at the opening, only while it still
// does not, so that a file another program made meanwhile is not overwritten. A file system
// without a rename that refuses to replace (exFAT, FAT) has the name claimed by a new empty
// file first, which the rename then replaces.
HostStatus put_in_place(const std::string& from, const std::string& to, bool replaces) {
  if (replaces) return sys.rename(from.c_str(), to.c_str()) == 0 ? HostStatus{} : from_errno(errno);
  if (sys.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return failed(HostError::locked, errno);
  if (errno != EINVAL) return from_errno(errno);
  UniqueFd claim(sys.open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kNewFileMode));
  if (!claim.is_open()) return errno == EEXIST ? failed(HostError::locked, errno) : from_errno(errno);
  claim.reset();
  if (sys.rename(from.c_str(), to.c_str()) == 0) return {};
  int error = errno;
  sys.unlink(to.c_str());  // the empty file just made
  if (error != EEXIST) return from_errno(error);
  // A file system whose rename never replaces (a FAT driver's): with the claim gone, the
  // rename is the one that refuses to replace.
  if (sys.rename(from.c_str(), to.c_str()) == 0) return {};
  return errno == EEXIST ? failed(HostError::locked, errno) : from_errno(errno);
}

// The time of day, as the system's clock tells it.
std::chrono::system_clock::time_point now() {
  timespec time{};
  sys.clock_gettime(CLOCK_REALTIME, &time);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

bool unlink_new_file(int directory, const char* name, int fd) {
  if (sys.unlinkat(directory, name, 0) == 0 || errno == ENOENT) return true;
  return sys.ftruncate(fd, 0) == 0 && sys.unlinkat(directory, name, 0) == 0;
}

HostStatus NewFile::create(const std::string& directory, const std::string& prefix, std::optional<NewFile>& made) {
  NewFile file;
  file.directory_ = UniqueFd(sys.open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!file.directory_.is_open()) return from_errno(errno);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.name_ = NewFileName<char>::make(prefix, random);
    file.path_ = directory + "/" + file.name_;
    the_run.new_file_name.reserve(file.name_.size());  // so that noting the file needs no memory
    SignalsHeld held;
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    file.fd_ = UniqueFd(sys.open(file.path_.c_str(), kFlags, kNewFileMode));
    if (!file.fd_.is_open() && errno == EEXIST) continue;
    if (!file.fd_.is_open()) return creation_failure(file.directory_.get(), errno);
    // The directory's descriptor must find this file: the path may have been turned
    // elsewhere between the two, and what the directory holds under the name is then not
    // this run's to remove. Where the directory cannot be asked, the file is removed by its
    // path when that still names it.
    struct stat opened, there;
    if (sys.fstat(file.fd(), &opened) != 0) {
      int error = errno;
      file.fd_.reset();
      return from_errno(error);
    }
    if (sys.fstatat(file.directory_.get(), file.name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      int error = errno;
      struct stat named;
      if (sys.lstat(file.path_.c_str(), &named) == 0 && id_of(named) == id_of(opened)) sys.unlink(file.path_.c_str());
      file.fd_.reset();
      return from_errno(error);
    }
    if (id_of(opened) != id_of(there)) {
      file.fd_.reset();
      return failed(HostError::access_denied, ESTALE);
    }
    // A run that removes abandoned files may have taken it between the creation and the lock.
    if (lock_named(file.fd(), file.path_, LOCK_EX, false) != 0) {
      file.unlink_and_close();
      continue;
    }
    note_new_file(file.directory_.get(), file.name_, file.fd());
    made.emplace(std::move(file));
    return {};
  }
  return failed(HostError::directory_full, EEXIST);
}

void NewFile::remove_abandoned_beside(const std::string& directory, const std::string& prefix) const {
  struct stat own;
  if (sys.fstat(fd(), &own) != 0) return;
  DirectoryStream listing(directory);
  if (!listing.is_open()) return;
  auto time = now();
  while (const dirent* entry = listing.next()) {
    if (!NewFileName<char>::is_one(entry->d_name, prefix) || entry->d_name == name_) continue;
    std::string path = directory + "/" + entry->d_name;
    struct stat info;
    if (sys.lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != own.st_uid || (info.st_mode & 07777) != (own.st_mode & 07777) ||
        time - std::chrono::system_clock::from_time_t(info.st_mtime) < kAbandonedAfter)
      continue;
    UniqueFd held = open_to_lock(path);
    if (held.is_open() && lock_named(held.get(), path, LOCK_EX, false) == 0) sys.unlink(path.c_str());
  }
}

HostStatus NewFile::commit(const std::optional<struct stat>& old, int target_fd, const std::string& target_path) {
  HostStatus status;
  if (sys.fsync(fd()) != 0) status = is_disk_full(errno) ? failed(HostError::disk_full, errno) : from_errno(errno);
  {
    SignalsHeld held;
    if (status.ok()) status = give_ownership(fd(), old);
    // After the mode, which would widen again group bits narrowed for an ACL not copied.
    if (status.ok() && target_fd >= 0) status = copy_extended_attributes(target_fd, fd());
    if (status.ok()) status = put_in_place(path_, target_path, target_fd >= 0);
    if (!status.ok()) unlink_and_close();
    forget_new_file();
  }
  if (!status.ok()) return status;
  // The new file's data is on the disk (fsync): a close cannot lose it any more.
  fd_.reset();
  return sync_directory(directory_of(target_path));
}

void NewFile::remove() {
  SignalsHeld held;
  unlink_and_close();
  forget_new_file();
}

void NewFile::unlink_and_close() {
  remove_new_file(directory_.get(), name_.c_str(), fd(), [&] { fd_.reset(); });
}

}  // namespace zel::posix
