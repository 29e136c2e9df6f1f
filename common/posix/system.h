// What every part of the POSIX host stands on: the call table in use, errno as a host
// status, and the owners of what the host opens (a descriptor, a directory stream) and of
// the signal mask (signals held back while a step and its record must be seen together).
// An owner closes what it holds when it goes, so that a throw anywhere frees everything; no
// part of the host closes a descriptor by hand.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "host_parts.h"
#include "posix_calls.h"

namespace zel::posix {

// The system, as the table gives it: a test may put failing calls in its place.
inline PosixCalls& sys = posix_calls();

// The status of a call that failed with `error`, as host.h lists them.
HostStatus from_errno(int error, bool on_character_device = false);
// A lock that the file system cannot take (no lock daemon, no support) refuses the access:
// the file is there, and reading or replacing it unlocked would break the locks' promise.
HostStatus from_lock_errno(int error);
// The system's words for an errno value.
std::string errno_text(int error);
// Whether a write failed for want of room: a full disk, a quota, a file-size limit.
bool is_disk_full(int error);

// The call, made again as long as a signal interrupts it.
int retry(auto call) {
  int result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

using FileId = std::pair<dev_t, ino_t>;  // device and inode
inline FileId id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// A descriptor, closed with its owner; -1 holds none. Closing keeps errno, so that an owner
// that goes on the way out of a failure leaves the failure's code for the caller.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }
  void reset() {
    if (fd_ < 0) return;
    int saved_errno = errno;
    sys.close(std::exchange(fd_, -1));
    errno = saved_errno;
  }

 private:
  int fd_ = -1;
};

// A directory stream, closed with its owner.
class DirectoryStream {
 public:
  explicit DirectoryStream(const std::string& path) : listing_(sys.opendir(path.c_str())) {}
  ~DirectoryStream() {
    if (listing_ != nullptr) sys.closedir(listing_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  bool is_open() const { return listing_ != nullptr; }
  // The next entry; nullptr at the end, or at a failure, which leaves errno set (not 0).
  const dirent* next() {
    errno = 0;
    return sys.readdir(listing_);
  }

 private:
  DIR* listing_;
};

// Blocks the signals of `held` while it lives and puts the mask back when it goes.
class SignalMask {
 public:
  explicit SignalMask(const sigset_t& held) { sys.sigprocmask(SIG_BLOCK, &held, &old_); }
  ~SignalMask() { sys.sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalMask(const SignalMask&) = delete;
  SignalMask& operator=(const SignalMask&) = delete;

 private:
  sigset_t old_;
};

// Every signal that can be blocked, while it lives, so that a step and the record of it (a
// new file and its registration for removal) are never seen apart.
class SignalsHeld : SignalMask {
 public:
  SignalsHeld() : SignalMask(all()) {}

 private:
  static sigset_t all() {
    sigset_t all;
    sigfillset(&all);
    return all;
  }
};

// A stop (SIGTSTP, as Ctrl-Z sends) and the handler of SIGCONT held back while it lives, so
// that a change of the terminal found due in the foreground is made before the program can
// be stopped and continued in the background.
class StopsHeld : SignalMask {
 public:
  StopsHeld() : SignalMask(stops()) {}

 private:
  static sigset_t stops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGCONT);
    return stops;
  }
};

}  // namespace zel::posix
