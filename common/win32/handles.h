// Owners of what the system opens. Each holds its handle from the call that made it and
// closes it, through the call table, when it goes: on every way out of the host, a failure
// or a throw, nothing stays open. None is closed by hand anywhere else.
#pragma once

#include <windows.h>

#include <utility>

#include "win32_calls.h"

namespace zel::win32 {

using CloseCall = BOOL(WINAPI*)(HANDLE);

// A handle, or none (INVALID_HANDLE_VALUE, as the system's calls give for a failure), closed
// by the table's call `Close`. Move-only: one owner closes it once.
template <CloseCall Win32Calls::*Close>
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes it now (where the order of closes matters).
  void reset() {
    if (valid()) (win32_calls().*Close)(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A file, a console buffer: CloseHandle.
using UniqueHandle = OwnedHandle<&Win32Calls::close_handle>;
// A directory search: FindClose.
using FindHandle = OwnedHandle<&Win32Calls::find_close>;

}  // namespace zel::win32
