// Errors end the program. An operation that fails raises its error number together with
// the place of the program's own call of that operation; nothing but the program frame
// (program.h) catches it, and the frame reports it and ends the run. No operation returns
// an error to its caller.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "device_failure.h"

namespace zel {

// Error numbers that these programs can raise.
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kDivisionByZero = 11,
  kOutOfStringSpace = 14,
  kStringFormulaTooComplex = 16,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIOError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// The text of an error number; "Unprintable error" for a number without one.
std::string_view message_text(int error_number);

// Where the program called the operation that failed. Public operations take one as their
// last argument, defaulted to the caller's position, and hand it on to what they call, so
// that a report names the program's own call and not the inside of the library.
class CallSite {
 public:
  // The compilers' built-ins, which std::source_location also rests on, work where that
  // header is missing (clang 14 with this standard library).
  constexpr CallSite(const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE())
      : file_(file), line_(line) {}

  // "XXXX:YYYY": a number for the source file (from its base name, so the same in every
  // checkout and every run) and the line of the call, in upper-case hexadecimal.
  std::string address() const;

 private:
  const char* file_;
  std::uint_least32_t line_;
};

class FatalError : public std::exception {
 public:
  FatalError(int number, CallSite at) : number_(number), at_(at) {}
  int number() const { return number_; }
  CallSite at() const { return at_; }
  const char* what() const noexcept override { return "fatal error"; }

 private:
  int number_;
  CallSite at_;
};

[[noreturn]] inline void raise_error(int number, CallSite at) { throw FatalError(number, at); }

// A disk or device failed during an operation: raises the error that the failure maps to,
// so that the operation is not resumed, retried or skipped.
[[noreturn]] void on_device_failure(DeviceFailure kind, bool on_character_device, CallSite at);

}  // namespace zel
