// DOS paths: an optional drive letter and colon, directory names separated by backslashes
// (or slashes), and the file name, without regard to letter case. A path is made absolute
// against the current drive and its current directory, with "." and ".." resolved.
#pragma once

#include <string>
#include <string_view>

#include "errors.h"
#include "host.h"

namespace zel {

struct DosPath {
  std::string full;  // absolute and upper case: "C:\ZEL\UNPOP.TXT"
  HostPath host;     // the same, with the components as the path spells them
};

constexpr std::size_t kMaxFullPathLength = 129;

// Raises "Bad file name" (64) for a malformed path: a byte below 20h or one of
// " + , : ; < = > [ ] | * ? (a colon only as the drive's), a ".." above the root, or a full
// path of more than 129 characters. Whether the drive exists is the caller's test.
DosPath normalize_dos_path(std::string_view path, char current_drive, std::string_view current_directory,
                           CallSite at);

}  // namespace zel
