// errno as a host status.
#include "posix/system.h"

#include <cstring>

namespace zel::posix {

// Sorts errno values into the host's error kinds, keeping the raw code in each status; lock
// failures are screened first and then share the general mapping.
HostStatus from_errno(int error, bool on_character_device) {
  switch (error) {
    case ENOENT: return failed(HostError::not_found, error);
    case ENOTDIR: return failed(HostError::path_not_found, error);
    case EWOULDBLOCK: return failed(HostError::locked, error);
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: case ELOOP:
      return failed(HostError::access_denied, error);
    // Lack of room counts here as a full directory, so a caller reporting a failed write has to
    // ask is_disk_full first.
    case ENOSPC: case EDQUOT: return failed(HostError::directory_full, error);
    case EIO: return device_failed(DeviceFailure::general, on_character_device, error);
    case ENXIO: case ENODEV: return device_failed(DeviceFailure::unknown_unit, on_character_device, error);
    case EMFILE: case ENFILE: return failed(HostError::too_many_files, error);
    case ENOMEM: return failed(HostError::out_of_memory, error);
    default: return failed(HostError::other, error);
  }
}

HostStatus from_lock_errno(int error) {
  // Left to from_errno, these four would come out as HostError::other; a held lock, EWOULDBLOCK,
  // passes through and becomes locked.
  if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL)
    return failed(HostError::access_denied, error);
  return from_errno(error);
}

// Returning a string copies the text out of strerror's buffer, which a later call may overwrite.
std::string errno_text(int error) { return std::strerror(error); }

// EFBIG counts only here; from_errno gives it HostError::other.
bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace zel::posix
