// The names of files. A drive L is the directory that DOS_DRIVE_L names, or else the
// system's own drive L:; a DOS path's names are the OEM code page's bytes, put after the
// drive's root as they are spelled, and the file system matches them without regard to case.
// A file already open is named by the path the system stores for it: a link's own target,
// spelled as it is stored.
#pragma once

#include <windows.h>

#include <string>

#include "host.h"

namespace zel::win32 {

// The root of drive `drive`, without a final separator: "C:", or the folder DOS_DRIVE_C names.
std::wstring drive_root(char drive);
// The system's path of a DOS path: "C:\ZEL\UNPOP.TXT", or "C:\" for the root itself.
std::wstring system_path(const HostPath& path);
// The same in the OEM code page's bytes, as the DOS path's names are.
std::string system_path_bytes(const HostPath& path);

std::wstring directory_of(const std::wstring& path);
std::wstring base_name_of(const std::wstring& path);

// Sets `path` to the path of the file open at `file` as the system stores it, without the
// prefix of a long path (so that a listing stored as UNPOP.TXT stays UNPOP.TXT).
HostStatus stored_path(HANDLE file, std::wstring& path);

}  // namespace zel::win32
