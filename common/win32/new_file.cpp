#include "win32/new_file.h"

#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "host_parts.h"
#include "win32/names.h"
#include "win32/security.h"
#include "win32/system_errors.h"
#include "win32_calls.h"

namespace zel::win32 {
namespace {

Win32Calls& sys = win32_calls();
using Name = NewFileName<wchar_t>;

// Whether a file is to be deleted when its last handle closes: set on a new file from its
// creation, so that a run that is killed leaves nothing behind, and cleared at its commit.
bool mark_for_deletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked;
  return sys.set_file_information(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Names compared as the file system compares them, without regard to case.
bool same_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return sys.compare_string_ordinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_EQUAL;
}

// The backup name through which an earlier version of this program replaced a listing,
// `.NAME~` and six capitals or digits.
bool is_old_backup_name(std::wstring_view name, std::wstring_view backup_prefix) {
  if (name.size() != backup_prefix.size() + 6 ||
      !same_ignoring_case(name.substr(0, backup_prefix.size()), backup_prefix))
    return false;
  return name.substr(backup_prefix.size()).find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ==
         std::wstring_view::npos;
}

// Removes what a run left beside a target when it died between its commit's steps, and only
// that: files named as new files are (or as an earlier version's backups were) that no
// running program has open: a running program's new file is shared with no one.
void remove_abandoned_files(const std::wstring& prefix) {
  std::wstring directory = directory_of(prefix);
  std::wstring own_prefix = base_name_of(prefix);  // ".NAME."
  std::wstring backup_prefix = own_prefix.substr(0, own_prefix.size() - 1) + L"~";
  WIN32_FIND_DATAW found;
  std::wstring pattern = directory + L"\\" + own_prefix.substr(0, own_prefix.size() - 1) + L"?*";
  FindHandle search(sys.find_first_file(pattern.c_str(), &found));
  if (!search.valid()) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (Name::is_one(found.cFileName, own_prefix, same_ignoring_case) ||
         is_old_backup_name(found.cFileName, backup_prefix)))
      sys.delete_file((directory + L"\\" + found.cFileName).c_str());
  } while (sys.find_next_file(search.get(), &found));
}

HANDLE create_with(const std::wstring& path, DWORD attributes, SECURITY_ATTRIBUTES* security) {
  return sys.create_file(path.c_str(), GENERIC_WRITE | DELETE, 0, security, CREATE_NEW, attributes, nullptr);
}

// Makes the new file `prefix`, random letters and the end mark, shared with no one from its
// creation to its commit, marked for deletion until then, and with what a user sees of the
// held target (when there is one): its attributes but read-only, its DACL, and its owner
// where this process may give it.
HostStatus create_new_file(const std::wstring& prefix, DWORD target_attributes, NewFile& made) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  bool replaces = made.target.valid();
  DWORD attributes = replaces ? (target_attributes & kKept) : FILE_ATTRIBUTE_NORMAL;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  OldFileSecurity security;
  if (replaces)
    if (HostStatus read = security.read(made.target.get()); !read.ok()) return read;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    made.path = Name::make(prefix, random);
    made.file = UniqueHandle(create_with(made.path, attributes, security.with_owner()));
    if (!made.file.valid() && GetLastError() == ERROR_INVALID_OWNER)
      made.file = UniqueHandle(create_with(made.path, attributes, security.without_owner()));
    if (!made.file.valid() && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (!made.file.valid()) return last_error();
    if (!mark_for_deletion(made.file.get(), true)) {
      HostStatus status = last_error();
      made.file.reset();
      sys.delete_file(made.path.c_str());
      return status;
    }
    return {};
  }
  return failed(HostError::directory_full);
}

// `first` is the structure's first field: ReplaceIfExists for FileRenameInfo, the flags for
// FileRenameInfoEx.
bool rename_by_handle(HANDLE file, const std::wstring& to, FILE_INFO_BY_HANDLE_CLASS kind, DWORD first) {
  DWORD name_bytes = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  std::memcpy(info, &first, sizeof first);
  info->RootDirectory = nullptr;
  info->FileNameLength = name_bytes;
  std::memcpy(info->FileName, to.data(), name_bytes);
  return sys.set_file_information(file, kind, info, static_cast<DWORD>(buffer.size())) != 0;
}

// Renames the new file over its target, or, where there was none, to a name that is still
// free: a file another program made meanwhile is not overwritten. POSIX semantics replace
// the target while it is held (shared for deletion); a system without them needs the
// hold closed first, the moment before the rename.
HostStatus rename_over(NewFile& made) {
  bool replaces = made.target.valid();
  constexpr DWORD kReplace = 0x1, kPosixSemantics = 0x2;  // FILE_RENAME_FLAG_...
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
  if (rename_by_handle(made.file.get(), made.target_path, kRenameInfoEx, kPosixSemantics | (replaces ? kReplace : 0)))
    return {};
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
    made.target.reset();
    if (rename_by_handle(made.file.get(), made.target_path, FileRenameInfo, replaces ? 1 : 0)) return {};
    error = GetLastError();
    // The listing, free for a moment, was opened by another program in it: the rename cannot
    // replace an open file, and the run may not wait for it, since its hold has ended.
    if (replaces && error == ERROR_ACCESS_DENIED) return failed(HostError::locked, static_cast<int>(error));
  }
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
    return failed(HostError::locked, static_cast<int>(error));
  return from_error(error);
}

}  // namespace

HostStatus make_new_file(NewFile& made, DWORD target_attributes) {
  std::wstring prefix = directory_of(made.target_path) + L"\\." + base_name_of(made.target_path) + L".";
  remove_abandoned_files(prefix);
  HostStatus created = create_new_file(prefix, target_attributes, made);
  return created.error == HostError::not_found ? failed(HostError::path_not_found, created.system_code) : created;
}

HostStatus commit(NewFile& made) {
  HostStatus status;
  if (!sys.flush_file_buffers(made.file.get()))
    status = is_disk_full(GetLastError()) ? failed(HostError::disk_full, static_cast<int>(GetLastError()))
                                          : last_error();
  if (status.ok() && !mark_for_deletion(made.file.get(), false)) status = last_error();
  if (status.ok()) status = rename_over(made);
  if (!status.ok()) mark_for_deletion(made.file.get(), true);
  made.file.reset();  // where it is still marked, the new file goes here
  made.target.reset();
  return status;
}

}  // namespace zel::win32
