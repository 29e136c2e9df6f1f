// Locks that guard the file a path names.
#include "posix/locks.h"

#include <fcntl.h>
#include <sys/file.h>

namespace zel::posix {

int lock_named(int fd, const std::string& path, int kind, bool follow_link) {
  // Locked before the comparison, since a file replaced between an earlier check and the lock
  // would go unnoticed; after ESTALE `fd` still holds the lock.
  if (retry([&] { return sys.flock(fd, kind | LOCK_NB); }) != 0) return errno;
  struct stat opened, named;
  if (sys.fstat(fd, &opened) != 0) return errno;
  // Any failed look-up counts as replaced, whatever its errno.
  if ((follow_link ? sys.stat(path.c_str(), &named) : sys.lstat(path.c_str(), &named)) != 0) return ESTALE;
  return id_of(opened) == id_of(named) ? 0 : ESTALE;
}

UniqueFd open_to_lock(const std::string& path) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd(retry([&] { return sys.open(path.c_str(), O_RDONLY | kFlags, 0); }));
  // flock works with any access mode, so a write-only file can be locked too.
  if (!fd.is_open() && errno == EACCES)
    fd = UniqueFd(retry([&] { return sys.open(path.c_str(), O_WRONLY | kFlags, 0); }));
  struct stat info;
  if (fd.is_open() && (sys.fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
    fd.reset();
    // Set after the close, which may change errno.
    errno = EACCES;
  }
  return fd;
}

}  // namespace zel::posix
