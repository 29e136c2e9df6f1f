/*
 * Gives error numbers their text, turns device failures into numbers to raise, and prints a call
 * site as a short address. Number and site travel together in the exception, so text and address
 * can be worked out when the error is reported rather than where it is thrown.
 */
#include "errors.h"

#include <cstdio>

namespace zel {

std::string_view message_text(int error_number) {
  switch (error_number) {
    case kIllegalFunctionCall: return "Illegal function call";
    case kOverflow: return "Overflow";
    case kOutOfMemory: return "Out of memory";
    case kDivisionByZero: return "Division by zero";
    case kOutOfStringSpace: return "Out of string space";
    case kStringFormulaTooComplex: return "String formula too complex";
    case kDeviceTimeout: return "Device timeout";
    case kDeviceFault: return "Device fault";
    case kOutOfPaper: return "Out of paper";
    case kBadFileNameOrNumber: return "Bad file name or number";
    case kFileNotFound: return "File not found";
    case kBadFileMode: return "Bad file mode";
    case kFileAlreadyOpen: return "File already open";
    case kDeviceIOError: return "Device I/O error";
    case kDiskFull: return "Disk full";
    case kInputPastEndOfFile: return "Input past end of file";
    case kBadFileName: return "Bad file name";
    case kTooManyFiles: return "Too many files";
    case kDeviceUnavailable: return "Device unavailable";
    case kPermissionDenied: return "Permission denied";
    case kDiskNotReady: return "Disk not ready";
    case kDiskMediaError: return "Disk-media error";
    case kPathFileAccessError: return "Path/File access error";
    case kPathNotFound: return "Path not found";
    default: return "Unprintable error";
  }
}

void on_device_failure(DeviceFailure kind, bool on_character_device, CallSite at) {
  // raise_error throws and never returns, so no case runs into the next; a break leads to the
  // general device error at the end.
  switch (kind) {
    case DeviceFailure::sharing_violation:
    case DeviceFailure::write_protected: raise_error(kPermissionDenied, at);
    case DeviceFailure::unknown_unit: raise_error(kDeviceUnavailable, at);
    case DeviceFailure::out_of_paper: raise_error(kOutOfPaper, at);
    case DeviceFailure::write_fault: raise_error(kDeviceFault, at);
    case DeviceFailure::not_ready: raise_error(on_character_device ? kDeviceTimeout : kDiskNotReady, at);
    case DeviceFailure::unknown_media:
      // Only a disk gets the media error; on a character device the same failure ends as error 57.
      if (!on_character_device) raise_error(kDiskMediaError, at);
      break;
    case DeviceFailure::none:
    case DeviceFailure::general: break;
  }
  raise_error(kDeviceIOError, at);
}

std::string CallSite::address() const {
  std::string_view path(file_);
  // Cuts off the directories, so "common/files.cpp" is hashed as "files.cpp"; a path without a
  // slash is hashed whole.
  if (auto slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;  // FNV-1a, folded to 16 bits
  for (unsigned char c : path) hash = (hash ^ c) * 16777619u;
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>((hash ^ (hash >> 16)) & 0xFFFF),
                static_cast<unsigned>(line_ & 0xFFFF));
  return text;
}

}  // namespace zel
