// The system's error codes as the host's errors, by the table in host.h: a code of a device
// fault names the fault, anything unknown refuses the access; the code itself is kept for
// the report.
#pragma once

#include <windows.h>

#include <string>

#include "host.h"

namespace zel::win32 {

HostStatus from_error(DWORD error, bool on_character_device = false);
// The error that the last failing call left (GetLastError).
HostStatus last_error(bool on_character_device = false);
bool is_disk_full(DWORD error);
// The system's words for an error code, without a line end.
std::string error_text(DWORD error);

}  // namespace zel::win32
