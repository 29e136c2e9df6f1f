// The security of a file that is replaced, for the new file made to replace it: its owner and
// DACL as the system gives them, or its DACL alone, for a process that may not give the owner.
// A file system without security (FAT) has none to keep, and a new file then gets the folder's.
#pragma once

#include <windows.h>

#include "host.h"

namespace zel::win32 {

class OldFileSecurity {
 public:
  OldFileSecurity() = default;
  ~OldFileSecurity();
  OldFileSecurity(const OldFileSecurity&) = delete;
  OldFileSecurity& operator=(const OldFileSecurity&) = delete;

  // Reads the security of the file open at `file` (with READ_CONTROL).
  HostStatus read(HANDLE file);
  // The attributes to create the new file with: null where none was read.
  SECURITY_ATTRIBUTES* with_owner() { return attributes(descriptor_); }
  SECURITY_ATTRIBUTES* without_owner() { return attributes(&dacl_only_); }

 private:
  SECURITY_ATTRIBUTES* attributes(PSECURITY_DESCRIPTOR descriptor);

  PSECURITY_DESCRIPTOR descriptor_ = nullptr;  // the system's, owner and DACL, freed by LocalFree
  PACL dacl_ = nullptr;                        // inside descriptor_
  SECURITY_DESCRIPTOR dacl_only_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool read_ = false;
};

}  // namespace zel::win32
