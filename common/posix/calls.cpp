// The table of the POSIX host's system calls, filled with the system's own.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "posix_calls.h"

namespace zel {

// Every call returns the same table, built on the first one, so it is ready even for code that
// runs before main, and a change made to an entry through the reference is seen by all who use it.
// The entries add no retries or error handling: a call cut short by a signal returns with errno
// EINTR, and loops such as the one in Files::read repeat it.
PosixCalls& posix_calls() {
  // Designated initialisers must follow the order in which PosixCalls declares its members. open,
  // fcntl and ioctl take variable arguments, so lambdas give them a fixed signature; fcntl_getfd
  // and window_size also fix the request.
  static PosixCalls calls = {
      .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      .read = ::read,
      .write = ::write,
      .close = ::close,
      .fsync = ::fsync,
      .fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); },
      .stat = [](const char* path, struct stat* info) { return ::stat(path, info); },
      .lstat = [](const char* path, struct stat* info) { return ::lstat(path, info); },
      .faccessat = ::faccessat,
      .readlink = ::readlink,
      .rename = ::rename,
      .renameat2 = ::renameat2,
      .unlink = ::unlink,
      .flock = ::flock,
      .fchmod = ::fchmod,
      .fchown = ::fchown,
      .fcntl_getfd = [](int fd) { return ::fcntl(fd, F_GETFD); },
      .opendir = ::opendir,
      .readdir = ::readdir,
      .closedir = ::closedir,
      .unlinkat = ::unlinkat,
      .fstatat = ::fstatat,
      .ftruncate = ::ftruncate,
      .fstatvfs = ::fstatvfs,
      .umask = ::umask,
      .geteuid = ::geteuid,
      .window_size = [](int fd, winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); },
      .tcgetattr = ::tcgetattr,
      .tcsetattr = ::tcsetattr,
      .tcflush = ::tcflush,
      .tcgetpgrp = ::tcgetpgrp,
      .tcgetsid = ::tcgetsid,
      .isatty = ::isatty,
      .getcwd = ::getcwd,
      .flistxattr = ::flistxattr,
      .fgetxattr = ::fgetxattr,
      .fsetxattr = ::fsetxattr,
      .fremovexattr = ::fremovexattr,
      .sigaction = ::sigaction,
      .sigprocmask = ::sigprocmask,
      .signal = ::signal,
      .raise = ::raise,
      .getpgrp = ::getpgrp,
      .getsid = ::getsid,
      .usleep = ::usleep,
      .getenv = ::getenv,
      .clock_gettime = ::clock_gettime,
      .exit_at_once = ::_exit,
  };
  return calls;
}

}  // namespace zel
