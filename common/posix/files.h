// The files of the POSIX host: inputs and outputs by handle, each opened under its lock
// (locks.h), and the holds that an input's lock keeps after its close. An output is a new
// file beside its target (new_file.h), committed at its close and removed at its discard;
// the target, where there is one, stays open and locked exclusively until then. What an
// entry opened is closed with it, a throw at any step included.
#pragma once

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "host_parts.h"
#include "posix/names.h"
#include "posix/new_file.h"
#include "posix/system.h"

namespace zel::posix {

class Files {
 public:
  explicit Files(DosNames& names) : names_(names) {}

  HostStatus open_input(const HostPath& path, InputUse use, HostHandle& handle);
  HostStatus open_output(const HostPath& path, HostHandle& handle);
  HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read);
  bool input_may_wait(HostHandle handle) { return open_[handle].may_wait; }
  HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written);
  // An input's lock outlives its close: it is held until the next opening for output, so a
  // program that reads a file and then replaces it holds the file from its read to its
  // commit, and no other program can commit in between.
  HostStatus close(HostHandle handle);
  void discard(HostHandle handle);
  // Ends the holds of the inputs closed.
  void release_holds() { holds_.clear(); }

 private:
  struct OpenEntry {
    // Input: the file, the read-ahead and the file's identity.
    UniqueFd input;
    bool on_character_device = false;
    bool may_wait = true;  // not a regular file
    ReadAhead ahead;
    FileId id;
    // Output: the new file, the target it replaces at the commit, the target held locked
    // (none where there was none to replace) and what it was.
    std::optional<NewFile> output;
    std::string target_path;
    UniqueFd target;
    std::optional<struct stat> old;
  };

  // The hold of the file `id`, which leaves the holds; none where it has none.
  UniqueFd take_hold(FileId id);

  DosNames& names_;
  OpenFiles<OpenEntry> open_;
  std::map<FileId, UniqueFd> holds_;  // inputs closed, still locked
};

}  // namespace zel::posix
