// The table of the Windows host's system calls (win32_calls.h), filled with the system's own.
#include <windows.h>

#include "win32_calls.h"

namespace zel {

// The table is built on the first call, so the file-scope references that other files bind to it
// at start-up can be initialised in any order. Entries match the members of Win32Calls by
// position, so a call added or moved here must be added or moved at the same place there.
Win32Calls& win32_calls() {
  static Win32Calls calls = {
      ::CreateFileW,
      ::ReadFile,
      ::WriteFile,
      ::CloseHandle,
      ::FlushFileBuffers,
      ::GetFileType,
      ::GetFileAttributesW,
      ::SetFileInformationByHandle,
      ::GetFinalPathNameByHandleW,
      ::GetSecurityInfo,
      ::DeleteFileW,
      ::FindFirstFileW,
      ::FindNextFileW,
      ::FindClose,
      ::GetConsoleMode,
      ::SetConsoleMode,
      ::GetConsoleScreenBufferInfo,
      ::FlushConsoleInputBuffer,
      ::ReadConsoleInputW,
      ::GetStdHandle,
      ::SetConsoleCtrlHandler,
      ::AddVectoredExceptionHandler,
      ::RemoveVectoredExceptionHandler,
      ::Sleep,
      ::GetCurrentProcess,
      ::TerminateProcess,
      ::GetEnvironmentVariableW,
      ::MultiByteToWideChar,
      ::WideCharToMultiByte,
      ::FormatMessageA,
      ::CompareStringOrdinal,
      ::GetSecurityDescriptorControl,
      ::InitializeSecurityDescriptor,
      ::SetSecurityDescriptorDacl,
      ::SetSecurityDescriptorControl,
      ::LocalFree,
  };
  // Callers share one writable table, so a changed entry takes effect through every reference.
  return calls;
}

}  // namespace zel
