/*
 * Builds a Windows path from a drive letter and a list of names, and turns such a path back into
 * OEM bytes. The drive's root comes from an environment variable, or else from the letter itself,
 * and the converted names are appended to it. An open handle can also be asked for the path it is
 * stored under.
 */
#include "win32/names.h"

#include <string_view>

#include "win32/system_errors.h"
#include "win32_calls.h"

namespace zel::win32 {
namespace {

Win32Calls& sys = win32_calls();

// DOS names are bytes of the OEM code page.
std::wstring widen(std::string_view bytes) {
  if (bytes.empty()) return {};
  // This call only measures; the length is passed explicitly, so no terminating null is counted.
  int size = sys.multi_byte_to_wide_char(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  sys.multi_byte_to_wide_char(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = sys.wide_char_to_multi_byte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  sys.wide_char_to_multi_byte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), size, nullptr,
                              nullptr);
  return bytes;
}

}  // namespace

std::string system_path_bytes(const HostPath& path) { return narrow(system_path(path)); }

std::wstring drive_root(char drive) {
  std::wstring variable = L"DOS_DRIVE_";
  variable.push_back(static_cast<wchar_t>(drive));
  // The size counts the terminating null: 0 means unset and 1 empty, and both fall back to the
  // letter. A value of 6 characters gives 7, and the second call returns 6, which trims the null.
  DWORD size = sys.get_environment_variable(variable.c_str(), nullptr, 0);
  if (size > 1) {
    std::wstring root(size, L'\0');
    root.resize(sys.get_environment_variable(variable.c_str(), root.data(), size));
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    return root;
  }
  return std::wstring{static_cast<wchar_t>(drive), L':'};
}

std::wstring system_path(const HostPath& path) {
  std::wstring file = drive_root(path.drive);
  for (const std::string& name : path.names) file += L"\\" + widen(name);
  // A bare "C:" would mean the drive's current directory, so an empty list gives "C:\".
  if (path.names.empty()) file += L"\\";
  return file;
}

std::wstring directory_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }
// Without a backslash, npos + 1 wraps to 0 and the whole path is the name.
std::wstring base_name_of(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

HostStatus stored_path(HANDLE file, std::wstring& path) {
  std::wstring named(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = sys.get_final_path(file, named.data(), static_cast<DWORD>(named.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return last_error();
    // A length below the buffer's size is a success and excludes the null; otherwise it is the
    // size needed, and the loop asks again with that much room.
    if (length < named.size()) {
      named.resize(length);
      break;
    }
    named.resize(length);
  }
  // Without the prefix of a long path: "\\?\C:\..." is "C:\...", "\\?\UNC\host\..." is "\\host\...".
  if (named.starts_with(L"\\\\?\\UNC\\")) named = L"\\" + named.substr(7);
  else if (named.starts_with(L"\\\\?\\")) named.erase(0, 4);
  path = std::move(named);
  return {};
}

}  // namespace zel::win32
