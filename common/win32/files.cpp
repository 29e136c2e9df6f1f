#include "win32/files.h"

#include <string>
#include <utility>

#include "win32/names.h"
#include "win32/system_errors.h"
#include "win32_calls.h"

namespace zel::win32 {
namespace {

Win32Calls& sys = win32_calls();

}  // namespace

bool Files::drive_exists(char drive) {
  DWORD attributes = sys.get_file_attributes((drive_root(drive) + L"\\").c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HostStatus Files::open_input(const HostPath& path, InputUse use, HostHandle& handle) {
  std::wstring file = system_path(path);
  UniqueHandle opened(sys.create_file(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!opened.valid()) return last_error();
  DWORD type = sys.get_file_type(opened.get());
  // A file to be replaced afterwards must be a disk file: nothing is read from another.
  if (use == InputUse::read_then_replace && type != FILE_TYPE_DISK) return failed(HostError::access_denied);
  OpenEntry& entry = open_.add(handle);
  entry.input = std::move(opened);
  entry.on_character_device = type == FILE_TYPE_CHAR;
  entry.may_wait = type != FILE_TYPE_DISK;
  return {};
}

HostStatus Files::open_output(const HostPath& path, HostHandle& handle) {
  NewFile made;
  made.target_path = system_path(path);
  DWORD attributes = sys.get_file_attributes(made.target_path.c_str());
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
  if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
    return failed(HostError::access_denied);

  // The holds of this run's inputs end here; the target is then held, shared with no one
  // but the rename that replaces it, so that no other program reads or replaces it until
  // the commit.
  release_holds();
  if (exists) {
    made.target = UniqueHandle(sys.create_file(made.target_path.c_str(), GENERIC_READ | READ_CONTROL,
                                               FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!made.target.valid()) {
      // Gone since it was looked at: another program is replacing it.
      DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? failed(HostError::locked, static_cast<int>(error)) : from_error(error);
    }
    HostStatus named = sys.get_file_type(made.target.get()) == FILE_TYPE_DISK
                           ? stored_path(made.target.get(), made.target_path)
                           : failed(HostError::access_denied);
    if (!named.ok()) return named;
  }
  if (HostStatus created = make_new_file(made, attributes); !created.ok()) return created;
  open_.add(handle).output = std::move(made);
  return {};
}

HostStatus Files::read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read) {
  OpenEntry& entry = open_[handle];
  return entry.ahead.read(buffer, size, bytes_read, [&](char* to, std::size_t wanted, std::size_t& got) {
    DWORD read = 0;
    if (!sys.read_file(entry.file(), to, static_cast<DWORD>(wanted), &read, nullptr)) {
      DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) return from_error(error, entry.on_character_device);
      read = 0;  // the other end of a pipe is closed: the end of the file
    }
    got = read;
    return HostStatus{};
  });
}

HostStatus Files::write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written) {
  OpenEntry& entry = open_[handle];
  return write_until_done(bytes, size, bytes_written, [&](const char* from, std::size_t wanted) {
    DWORD put = 0;
    if (sys.write_file(entry.file(), from, static_cast<DWORD>(wanted), &put, nullptr)) return WriteStep{put, {}};
    DWORD error = GetLastError();
    if (is_disk_full(error)) return write_refused(static_cast<int>(error));  // a short write
    return WriteStep{0, from_error(error, entry.on_character_device)};
  });
}

HostStatus Files::close(HostHandle handle) {
  OpenEntry entry = open_.take(handle);
  if (!entry.output) {
    holds_.push_back(std::move(entry.input));
    return {};
  }
  return commit(*entry.output);
}

}  // namespace zel::win32
