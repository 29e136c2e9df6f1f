// The names of the POSIX host: a DOS path made a machine path. A drive letter L is the
// directory that DOS_DRIVE_L names (made absolute from the start directory), or for drive C,
// when that is unset, the directory the program started in; a variable set but empty names
// no drive. Each component is found without regard to letter case (one of the right kind
// wins, then the exact spelling, then the first in byte order), and a link on the way below
// the drive's directory is followed only when it belongs to this user or to the superuser.
// A directory that cannot be listed fails the look-up with its cause, never passes for a
// name not there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host.h"

namespace zel::posix {

class DosNames {
 public:
  // Notes the start directory; where memory refuses it, throws std::bad_alloc ("Out of
  // memory", not a drive C: that is missing).
  DosNames();

  bool drive_exists(char drive);
  // The machine path of `path`, with no link in it below the drive's directory: each
  // directory component is looked up as a directory, the last as a file (which need not
  // exist yet).
  HostStatus resolve(const HostPath& path, std::string& file);
  // The machine path of `path` for a person to read: each name as found in its directory
  // (links left as they are), or as spelled where it is not found; empty where the drive
  // has no directory.
  std::string machine_path(const HostPath& path);

 private:
  std::optional<std::string> drive_root(char drive);

  std::string start_directory_;
};

std::string directory_of(const std::string& path);
std::string base_name_of(const std::string& path);

}  // namespace zel::posix
