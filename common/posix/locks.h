// The POSIX host's locks: advisory (flock), taken without waiting, and counted only while
// the path still names the file locked, since a file replaced after its opening is no
// longer the one the lock guards.
#pragma once

#include <string>

#include "posix/system.h"

namespace zel::posix {

// Takes a lock of `kind` (LOCK_SH, LOCK_EX) on the file open at `fd` and checks that `path`
// (followed where it is a link, with `follow_link`) still names it. Returns 0, EWOULDBLOCK
// when another process holds a lock, ESTALE when the file was replaced, or the error of a
// failing call.
int lock_named(int fd, const std::string& path, int kind, bool follow_link);

// A descriptor of the regular file at `path` to hold its lock; it never blocks (a file
// swapped for a FIFO meanwhile) and never writes. None, errno set, where it cannot be had
// (EACCES for a file that is not a regular one).
UniqueFd open_to_lock(const std::string& path);

}  // namespace zel::posix
