// The files of the Windows host: inputs and outputs by their system paths (names.h), and
// their locks, which are share modes. An input shares reading. An output is a new file
// (new_file.h), shared with no one, and its target is held from the opening to the commit,
// sharing nothing but the rename that replaces it. An input stays open, sharing reading only,
// after its close, until the next opening for output or the end of the run: no other program
// replaces what this run has read. The target of an output must be a disk file (or none yet),
// and is found by the name it is stored under (a link's by its own).
// Every handle is held by its owner (handles.h): whatever ends a call, nothing stays open.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "host.h"
#include "host_parts.h"
#include "win32/handles.h"
#include "win32/new_file.h"

namespace zel::win32 {

class Files {
 public:
  bool drive_exists(char drive);
  HostStatus open_input(const HostPath& path, InputUse use, HostHandle& handle);
  HostStatus open_output(const HostPath& path, HostHandle& handle);
  HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read);
  bool input_may_wait(HostHandle handle) { return open_[handle].may_wait; }
  HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written);
  // An input is held on; an output is committed.
  HostStatus close(HostHandle handle);
  // An output's new file goes, then the hold of its target.
  void discard(HostHandle handle) { open_.take(handle); }
  // Ends the holds of the inputs closed so far.
  void release_holds() { holds_.clear(); }

 private:
  struct OpenEntry {
    UniqueHandle input;
    std::optional<NewFile> output;
    bool on_character_device = false;
    bool may_wait = true;  // not a disk file
    ReadAhead ahead;

    HANDLE file() const { return output ? output->file.get() : input.get(); }
  };

  OpenFiles<OpenEntry> open_;
  std::vector<UniqueHandle> holds_;  // inputs closed, still open for reading
};

}  // namespace zel::win32
