/*
 * Turns Win32 error codes into HostStatus values and into words for a message. One switch sorts
 * them: file and resource errors become a HostError directly, while device faults go through
 * device_failed with a DeviceFailure and the caller's word on whether a character device was in
 * use. No code is stored here, so last_error has to run before another system call replaces the
 * thread's pending one.
 */
#include "win32/system_errors.h"

#include "host_parts.h"
#include "win32_calls.h"

namespace zel::win32 {

HostStatus from_error(DWORD error, bool on_character_device) {
  int code = static_cast<int>(error);  // kept for the report
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return failed(HostError::not_found, code);
    case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_DIRECTORY: case ERROR_BAD_PATHNAME:
      return failed(HostError::path_not_found, code);
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_DELETE_PENDING: case ERROR_USER_MAPPED_FILE:
      return failed(HostError::locked, code);
    case ERROR_ACCESS_DENIED: case ERROR_CURRENT_DIRECTORY: return failed(HostError::access_denied, code);
    // A full disk comes out as directory_full, so a caller that must report disk_full asks
    // is_disk_full first, as commit in new_file.cpp does after its flush.
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return failed(HostError::directory_full, code);
    case ERROR_TOO_MANY_OPEN_FILES: return failed(HostError::too_many_files, code);
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: return failed(HostError::out_of_memory, code);
    case ERROR_WRITE_PROTECT: return device_failed(DeviceFailure::write_protected, on_character_device, code);
    case ERROR_NOT_READY: return device_failed(DeviceFailure::not_ready, on_character_device, code);
    case ERROR_BAD_UNIT: case ERROR_DEV_NOT_EXIST:
      return device_failed(DeviceFailure::unknown_unit, on_character_device, code);
    case ERROR_OUT_OF_PAPER: return device_failed(DeviceFailure::out_of_paper, on_character_device, code);
    case ERROR_WRITE_FAULT: return device_failed(DeviceFailure::write_fault, on_character_device, code);
    case ERROR_NOT_DOS_DISK: case ERROR_UNRECOGNIZED_MEDIA:
      return device_failed(DeviceFailure::unknown_media, on_character_device, code);
    case ERROR_CRC: case ERROR_SEEK: case ERROR_SECTOR_NOT_FOUND: case ERROR_READ_FAULT: case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return device_failed(DeviceFailure::general, on_character_device, code);
    // Anything else refuses the access for a cause of its own (a special file, a link that
    // cannot be followed, a call the file system does not take), never for want of handles.
    default: return failed(HostError::access_denied, code);
  }
}

HostStatus last_error(bool on_character_device) { return from_error(GetLastError(), on_character_device); }

bool is_disk_full(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

std::string error_text(DWORD error) {
  char text[512];
  // Inserts are ignored because no arguments are passed to fill them. A failed call returns 0,
  // which leaves words empty.
  DWORD size = win32_calls().format_message(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                            0, text, sizeof text, nullptr);
  std::string words(text, size);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
  // A code without a message text still gives something to print: 12345 would become "system error
  // 12345".
  return words.empty() ? "system error " + std::to_string(error) : words;
}

}  // namespace zel::win32
