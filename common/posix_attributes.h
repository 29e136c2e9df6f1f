// The extended attributes that a new file takes over from the file it replaces, as an
// editor or `rsync -A -X` carries them over: the access ACL, the `user.` attributes, and the
// `trusted.` and `security.` attributes this process may set.
#pragma once

#include "host.h"

namespace zel {

// Gives the file open at `to_fd` the extended attributes of the file open at `from_fd`:
// its access ACL (`system.posix_acl_access`; where the old file has none, the new one
// keeps none, not even one its directory's default ACL gave it) and every `user.`,
// `trusted.` and `security.` attribute. An attribute that the file system or the process
// refuses is left out. But the new file is then no more open than the old: where the old
// ACL cannot be given, the new file's group bits (with an ACL, its mask) keep only what the
// old ACL's owning-group entry allowed, and none where that cannot be known; where even
// that narrowing fails, so does the copy, with the system's cause.
//
// Setting an ACL sets the group bits from its mask, and a later fchmod sets the mask from
// the group bits; the old file's mode, given before or after, comes to the same ACL. But a
// mode given afterwards undoes a narrowing of the group bits, and a change of owner
// afterwards drops `security.capability`: give the owner and the mode first, then call this.
HostStatus copy_extended_attributes(int from_fd, int to_fd);

}  // namespace zel
