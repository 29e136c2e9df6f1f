// The host of a Windows machine: its files by their own drive letters, and the console.
#include <windows.h>

#include <csetjmp>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "errors.h"
#include "host.h"
#include "host_parts.h"
#include "win32_calls.h"

namespace zel {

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
  };
  return calls;
}

namespace {

Win32Calls& sys = win32_calls();

// A new file beside a target is named `.TARGET.`, random letters and digits and an end mark.
constexpr std::wstring_view kLetters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLetters = 8;
constexpr wchar_t kNewFileEnd = L'~';

HostStatus from_error(DWORD error, bool on_character_device = false) {
  int code = static_cast<int>(error);  // kept for the report
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return failed(HostError::not_found, code);
    case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_NAME: case ERROR_DIRECTORY: case ERROR_BAD_PATHNAME:
      return failed(HostError::path_not_found, code);
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_DELETE_PENDING: case ERROR_USER_MAPPED_FILE:
      return failed(HostError::locked, code);
    case ERROR_ACCESS_DENIED: case ERROR_CURRENT_DIRECTORY: return failed(HostError::access_denied, code);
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
HostStatus last_error(bool on_character_device = false) { return from_error(GetLastError(), on_character_device); }

bool is_disk_full(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// DOS names are bytes of the OEM code page.
std::wstring widen(std::string_view bytes) {
  if (bytes.empty()) return {};
  int size = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
  return wide;
}

std::wstring directory_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }
std::wstring base_name_of(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// Whether a file is to be deleted when its last handle closes: set on a new file from its
// creation, so that a run that is killed leaves nothing behind, and cleared at its commit.
bool mark_for_deletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked;
  return sys.set_file_information(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

struct OpenEntry {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool on_character_device = false;
  bool may_wait = true;  // not a disk file
  ReadAhead ahead;  // Input
  // Output: the new file, the target it replaces at the commit, and the target held open
  // with no sharing (INVALID_HANDLE_VALUE when there was none to replace).
  bool output = false;
  std::wstring temp_path, target_path;
  HANDLE target = INVALID_HANDLE_VALUE;
};

// The console settings a run changed, put back at its end and when the console is closed
// (the system then ends the process from another thread, so they are kept here).
struct RunSettings {
  HANDLE input = INVALID_HANDLE_VALUE, display = INVALID_HANDLE_VALUE;
  DWORD old_input_mode = 0, old_display_mode = 0;
  volatile LONG input_to_restore = 0, display_to_restore = 0;
};
RunSettings the_run;

void restore_console() {
  if (InterlockedExchange(&the_run.input_to_restore, 0)) sys.set_console_mode(the_run.input, the_run.old_input_mode);
  if (InterlockedExchange(&the_run.display_to_restore, 0))
    sys.set_console_mode(the_run.display, the_run.old_display_mode);
}

// A break key does nothing during a run; a closed console window, a logoff or a shutdown
// ends the process once the console is put back. A new file not yet committed goes with the
// process, as it is marked for deletion.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  restore_console();
  return FALSE;
}

// Where a divide fault returns to: the run's trap (Win32Host::trap_divide_faults). The buffer
// is filled with no frame named, so that the jump back restores every register it saved and
// unwinds nothing on its way.
jmp_buf divide_fault_return;
[[noreturn]] void return_from_divide_fault() { longjmp(divide_fault_return, 1); }

// The system is left to end its handling of the fault, and the thread resumes in a call that
// jumps back to the trap, on the stack below the fault's, aligned as for a call.
LONG WINAPI on_divide_fault(EXCEPTION_POINTERS* fault) {
  DWORD code = fault->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_INT_DIVIDE_BY_ZERO && code != EXCEPTION_INT_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT& context = *fault->ContextRecord;
#if defined(__x86_64__)
  context.Rsp = ((context.Rsp - 256) & ~DWORD64{15}) - 8;
  context.Rip = reinterpret_cast<DWORD64>(&return_from_divide_fault);
#elif defined(__aarch64__)
  context.Sp = (context.Sp - 256) & ~DWORD64{15};
  context.Pc = reinterpret_cast<DWORD64>(&return_from_divide_fault);
#else
#error "no way to resume after a divide fault on this processor"
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

class Win32Host final : public Host {
 public:
  ~Win32Host() override {
    release_holds();
    if (display_ != INVALID_HANDLE_VALUE) sys.close_handle(display_);
  }

  bool drive_exists(char drive) override {
    DWORD attributes = sys.get_file_attributes((drive_root(drive) + L"\\").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  char current_drive() override { return 'C'; }
  std::string current_directory(char) override { return "\\"; }

  HostStatus open_input(const HostPath& path, InputUse use, HostHandle& handle) override {
    std::wstring file = resolve(path);
    HANDLE opened = sys.create_file(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return last_error();
    DWORD type = sys.get_file_type(opened);
    // A file to be replaced afterwards must be a disk file: nothing is read from another.
    if (use == InputUse::read_then_replace && type != FILE_TYPE_DISK) {
      sys.close_handle(opened);
      return failed(HostError::access_denied);
    }
    OpenEntry& entry = open_.add(handle);
    entry.file = opened;
    entry.on_character_device = type == FILE_TYPE_CHAR;
    entry.may_wait = type != FILE_TYPE_DISK;
    return {};
  }

  HostStatus open_output(const HostPath& path, HostHandle& handle) override {
    std::wstring target = resolve(path);
    DWORD attributes = sys.get_file_attributes(target.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) return last_error();
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
      return failed(HostError::access_denied);

    // The holds of this run's inputs end here; the target is then held, shared with no one
    // but the rename that replaces it, so that no other program reads or replaces it until
    // the commit.
    release_holds();
    HANDLE held = INVALID_HANDLE_VALUE;
    if (exists) {
      held = sys.create_file(target.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             0, nullptr);
      if (held == INVALID_HANDLE_VALUE) {
        // Gone since it was looked at: another program is replacing it.
        DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? failed(HostError::locked, static_cast<int>(error)) : from_error(error);
      }
      HostStatus named =
          sys.get_file_type(held) == FILE_TYPE_DISK ? own_name(held, target) : failed(HostError::access_denied);
      if (!named.ok()) {
        sys.close_handle(held);
        return named;
      }
    }

    std::wstring prefix = directory_of(target) + L"\\." + base_name_of(target) + L".";
    remove_abandoned_files(prefix);
    HANDLE made = INVALID_HANDLE_VALUE;
    std::wstring temp_path;
    if (HostStatus created = create_new_file(prefix, held, attributes, made, temp_path); !created.ok()) {
      if (held != INVALID_HANDLE_VALUE) sys.close_handle(held);
      return created.error == HostError::not_found ? failed(HostError::path_not_found, created.system_code) : created;
    }
    OpenEntry& entry = open_.add(handle);
    entry.file = made;
    entry.output = true;
    entry.temp_path = std::move(temp_path);
    entry.target_path = std::move(target);
    entry.target = held;
    return {};
  }

  HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read) override {
    OpenEntry& entry = open_[handle];
    bytes_read = 0;
    if (entry.ahead.used_up()) {
      bool straight = ReadAhead::reads_straight(size);
      DWORD got = 0;
      if (!sys.read_file(entry.file, straight ? buffer : entry.ahead.room(),
                         static_cast<DWORD>(straight ? size : kHostPiece), &got, nullptr)) {
        DWORD error = GetLastError();
        if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) return from_error(error, entry.on_character_device);
        got = 0;  // the other end of a pipe is closed: the end of the file
      }
      if (straight) {
        bytes_read = got;
        return {};
      }
      entry.ahead.filled(got);
    }
    bytes_read = entry.ahead.take(buffer, size);
    return {};
  }
  bool input_may_wait(HostHandle handle) override { return open_[handle].may_wait; }

  HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written) override {
    OpenEntry& entry = open_[handle];
    bytes_written = 0;
    while (bytes_written < size) {
      DWORD put = 0;
      if (!sys.write_file(entry.file, bytes + bytes_written, static_cast<DWORD>(size - bytes_written), &put, nullptr)) {
        DWORD error = GetLastError();
        if (is_disk_full(error)) break;
        return from_error(error, entry.on_character_device);
      }
      if (put == 0) break;
      bytes_written += put;
    }
    return {};
  }

  // An input stays open, shared for reading only, after its close: until the next opening
  // for output, no other program can replace what this run has read.
  HostStatus close(HostHandle handle) override {
    OpenEntry entry = open_.take(handle);
    if (!entry.output) {
      holds_.push_back(entry.file);
      return {};
    }
    return commit(entry);
  }

  void discard(HostHandle handle) override {
    OpenEntry entry = open_.take(handle);
    sys.close_handle(entry.file);  // a new file goes with its handle
    if (entry.target != INVALID_HANDLE_VALUE) sys.close_handle(entry.target);
  }

  bool output_is_console() override { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }
  bool input_is_console() override { return is_console(GetStdHandle(STD_INPUT_HANDLE)); }

  void write_output(std::string_view bytes) override { write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

  int display_columns() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (display() == INVALID_HANDLE_VALUE || !sys.get_screen_buffer_info(display(), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
  }

  // The display takes escape sequences where the console can be put in its virtual-terminal
  // mode; that is only tried here, and set for the run by begin_run.
  bool display_is_teletype() override {
    DWORD mode;
    if (display() == INVALID_HANDLE_VALUE || !sys.get_console_mode(display(), &mode)) return true;
    if (!sys.set_console_mode(display(), mode | kDisplayMode)) return true;
    sys.set_console_mode(display(), mode);
    return false;
  }

  Cursor display_cursor() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (display() == INVALID_HANDLE_VALUE || !sys.get_screen_buffer_info(display(), &info)) return {};
    return {info.dwCursorPosition.Y - info.srWindow.Top + 1, info.dwCursorPosition.X - info.srWindow.Left + 1};
  }

  void write_display(std::string_view bytes) override {
    if (display() != INVALID_HANDLE_VALUE) write_all(display(), bytes);
  }

  void begin_run() override {
    SetConsoleCtrlHandler(on_console_event, TRUE);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (sys.get_console_mode(input, &mode)) {
      the_run.input = input;
      the_run.old_input_mode = mode;
      InterlockedExchange(&the_run.input_to_restore, 1);
      sys.set_console_mode(input, mode & ~ENABLE_ECHO_INPUT);
    }
    if (display() != INVALID_HANDLE_VALUE && sys.get_console_mode(display(), &mode)) {
      the_run.display = display();
      the_run.old_display_mode = mode;
      InterlockedExchange(&the_run.display_to_restore, 1);
      sys.set_console_mode(display(), mode | kDisplayMode);
    }
  }

  void end_run() override {
    restore_console();
    SetConsoleCtrlHandler(on_console_event, FALSE);
    release_holds();
  }

  void wait_for_key() override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD settled;
    if (!sys.get_console_mode(input, &settled)) return;
    // The pause lets a key that ended the run come up before the typed keys are discarded.
    Sleep(50);
    sys.flush_console_input(input);
    sys.set_console_mode(input, settled & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
    for (;;) {
      INPUT_RECORD record;
      DWORD got = 0;
      if (!sys.read_console_input(input, &record, 1, &got)) break;
      if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    }
    sys.set_console_mode(input, settled);
  }

  void trap_divide_faults(const std::function<void()>& body) override {
    struct Trap {
      PVOID handler = AddVectoredExceptionHandler(1, on_divide_fault);
      ~Trap() { RemoveVectoredExceptionHandler(handler); }
    } trap;
    // A fault jumps back here from the middle of the operation, which is not resumed.
    if (_setjmp(divide_fault_return, nullptr) != 0) raise_error(kDivisionByZero, CallSite());
    body();
  }

 private:
  static constexpr DWORD kDisplayMode = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;

  // The console's screen buffer, opened at its first use; INVALID_HANDLE_VALUE when the
  // program has no console.
  HANDLE display() {
    if (!display_opened_) {
      display_opened_ = true;
      display_ = sys.create_file(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    }
    return display_;
  }
  static bool is_console(HANDLE stream) {
    DWORD mode;
    return stream != INVALID_HANDLE_VALUE && stream != nullptr && sys.get_console_mode(stream, &mode);
  }

  static void write_all(HANDLE stream, std::string_view bytes) {
    while (!bytes.empty()) {
      DWORD put = 0;
      if (!sys.write_file(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put == 0)
        return;  // a lost console, as on DOS, is not an error of the program
      bytes.remove_prefix(put);
    }
  }

  // A drive is the directory that DOS_DRIVE_L names, or else the system's own drive L.
  static std::wstring drive_root(char drive) {
    std::wstring variable = L"DOS_DRIVE_";
    variable.push_back(static_cast<wchar_t>(drive));
    DWORD size = GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
    if (size > 1) {
      std::wstring root(size, L'\0');
      root.resize(GetEnvironmentVariableW(variable.c_str(), root.data(), size));
      while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
      return root;
    }
    return std::wstring{static_cast<wchar_t>(drive), L':'};
  }
  // The file system matches names without regard to case.
  static std::wstring resolve(const HostPath& path) {
    std::wstring file = drive_root(path.drive);
    for (const std::string& name : path.names) file += L"\\" + widen(name);
    if (path.names.empty()) file += L"\\";
    return file;
  }

  void release_holds() {
    for (HANDLE held : holds_) sys.close_handle(held);
    holds_.clear();
  }

  // The path of the file open at `file`, as the system names it: a link's own target, and the
  // name spelled as it is stored, so that a listing stored as UNPOP.TXT stays UNPOP.TXT.
  static HostStatus own_name(HANDLE file, std::wstring& path) {
    std::wstring named(MAX_PATH, L'\0');
    for (;;) {
      DWORD length = sys.get_final_path(file, named.data(), static_cast<DWORD>(named.size()), FILE_NAME_NORMALIZED);
      if (length == 0) return last_error();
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

  // Whether `name` is one this host gives a new file beside a target: `prefix` in any letter
  // case, random letters and digits, and the end mark; or the backup name through which an
  // earlier version of this program replaced a listing, `.NAME~` and six capitals or digits.
  // No person names a copy so.
  static bool is_new_file_name(std::wstring_view name, std::wstring_view prefix) {
    auto letters_only = [](std::wstring_view letters, std::wstring_view alphabet) {
      return letters.find_first_not_of(alphabet) == std::wstring_view::npos;
    };
    if (name.size() < prefix.size() || CompareStringOrdinal(name.data(), static_cast<int>(prefix.size()), prefix.data(),
                                                            static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
      return false;
    std::wstring_view rest = name.substr(prefix.size());
    if (rest.size() == kRandomLetters + 1 && rest.back() == kNewFileEnd)
      return letters_only(rest.substr(0, kRandomLetters), kLetters);
    return false;
  }
  static bool is_old_backup_name(std::wstring_view name, std::wstring_view backup_prefix) {
    if (name.size() != backup_prefix.size() + 6 ||
        CompareStringOrdinal(name.data(), static_cast<int>(backup_prefix.size()), backup_prefix.data(),
                             static_cast<int>(backup_prefix.size()), TRUE) != CSTR_EQUAL)
      return false;
    return name.substr(backup_prefix.size()).find_first_not_of(L"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ==
           std::wstring_view::npos;
  }

  // Removes what a run left beside a target when it died between its commit's steps, and only
  // that: files named as new files are (or as an earlier version's backups were) that no
  // running program has open: a running program's new file is shared with no one.
  static void remove_abandoned_files(const std::wstring& prefix) {
    std::wstring directory = directory_of(prefix);
    std::wstring own_prefix = base_name_of(prefix);  // ".NAME."
    std::wstring backup_prefix = own_prefix.substr(0, own_prefix.size() - 1) + L"~";
    WIN32_FIND_DATAW found;
    std::wstring pattern = directory + L"\\" + own_prefix.substr(0, own_prefix.size() - 1) + L"?*";
    HANDLE search = sys.find_first_file(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
          (is_new_file_name(found.cFileName, own_prefix) || is_old_backup_name(found.cFileName, backup_prefix)))
        sys.delete_file((directory + L"\\" + found.cFileName).c_str());
    } while (sys.find_next_file(search, &found));
    sys.find_close(search);
  }

  // Makes the new file `prefix`, random letters and the end mark, shared with no one from its
  // creation to its commit, marked for deletion until then, and with what a user sees of the
  // old file `old` (when there is one): its attributes but read-only, its DACL, and its owner
  // where this process may give it.
  static HostStatus create_new_file(const std::wstring& prefix, HANDLE old, DWORD old_attributes, HANDLE& made,
                                    std::wstring& path) {
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    DWORD attributes = old == INVALID_HANDLE_VALUE ? FILE_ATTRIBUTE_NORMAL : (old_attributes & kKept);
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    Security security;
    if (old != INVALID_HANDLE_VALUE)
      if (HostStatus read = security.read(old); !read.ok()) return read;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path = prefix + random_letters() + kNewFileEnd;
      made = create_with(path, attributes, security.with_owner());
      if (made == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_OWNER)
        made = create_with(path, attributes, security.without_owner());
      if (made == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
      if (made == INVALID_HANDLE_VALUE) return last_error();
      if (!mark_for_deletion(made, true)) {
        HostStatus status = last_error();
        sys.close_handle(made);
        sys.delete_file(path.c_str());
        return status;
      }
      return {};
    }
    return failed(HostError::directory_full);
  }
  static HANDLE create_with(const std::wstring& path, DWORD attributes, SECURITY_ATTRIBUTES* security) {
    return sys.create_file(path.c_str(), GENERIC_WRITE | DELETE, 0, security, CREATE_NEW, attributes, nullptr);
  }

  // The security of an old file, for its replacement: its owner and DACL as the system gives
  // them, or the DACL alone, for a process that may not give the owner.
  class Security {
   public:
    Security() = default;
    ~Security() {
      if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;

    HostStatus read(HANDLE file) {
      PSID owner = nullptr;
      DWORD error = sys.get_security_info(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          &owner, nullptr, &dacl_, nullptr, &descriptor_);
      // A file system without security (FAT) has none to keep.
      if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return {};
      if (error != ERROR_SUCCESS) return from_error(error);
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      if (!GetSecurityDescriptorControl(descriptor_, &control, &revision) ||
          !InitializeSecurityDescriptor(&dacl_only_, SECURITY_DESCRIPTOR_REVISION) ||
          !SetSecurityDescriptorDacl(&dacl_only_, dacl_ != nullptr, dacl_, FALSE) ||
          !SetSecurityDescriptorControl(&dacl_only_, SE_DACL_PROTECTED, control & SE_DACL_PROTECTED))
        return last_error();
      read_ = true;
      return {};
    }
    SECURITY_ATTRIBUTES* with_owner() { return attributes(descriptor_); }
    SECURITY_ATTRIBUTES* without_owner() { return attributes(&dacl_only_); }

   private:
    SECURITY_ATTRIBUTES* attributes(PSECURITY_DESCRIPTOR descriptor) {
      if (!read_) return nullptr;
      attributes_ = {sizeof attributes_, descriptor, FALSE};
      return &attributes_;
    }

    PSECURITY_DESCRIPTOR descriptor_ = nullptr;  // the system's, owner and DACL
    PACL dacl_ = nullptr;                        // inside descriptor_
    SECURITY_DESCRIPTOR dacl_only_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool read_ = false;
  };

  // Flushes the new file and renames it over the target by its own handle, in one step, so
  // that the target's name names the old file or the new one at every moment; on any failure
  // the new file goes with its handle and the target stays as it was.
  static HostStatus commit(OpenEntry& entry) {
    HostStatus status;
    if (!sys.flush_file_buffers(entry.file))
      status = is_disk_full(GetLastError()) ? failed(HostError::disk_full, static_cast<int>(GetLastError()))
                                            : last_error();
    if (status.ok() && !mark_for_deletion(entry.file, false)) status = last_error();
    if (status.ok()) status = rename_over(entry);
    if (!status.ok()) mark_for_deletion(entry.file, true);
    sys.close_handle(entry.file);  // where it is still marked, the new file goes here
    if (entry.target != INVALID_HANDLE_VALUE) sys.close_handle(entry.target);
    return status;
  }

  // Renames the new file over its target, or, where there was none, to a name that is still
  // free: a file another program made meanwhile is not overwritten. POSIX semantics replace
  // the target while it is held (shared for deletion); a system without them needs the
  // hold closed first, the moment before the rename.
  static HostStatus rename_over(OpenEntry& entry) {
    bool replaces = entry.target != INVALID_HANDLE_VALUE;
    constexpr DWORD kReplace = 0x1, kPosixSemantics = 0x2;  // FILE_RENAME_FLAG_...
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
    if (rename_by_handle(entry.file, entry.target_path, kRenameInfoEx, kPosixSemantics | (replaces ? kReplace : 0)))
      return {};
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
      if (replaces) {
        sys.close_handle(entry.target);
        entry.target = INVALID_HANDLE_VALUE;
      }
      if (rename_by_handle(entry.file, entry.target_path, FileRenameInfo, replaces ? 1 : 0)) return {};
      error = GetLastError();
    }
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
      return failed(HostError::locked, static_cast<int>(error));
    return from_error(error);
  }
  // `first` is the structure's first field: ReplaceIfExists for FileRenameInfo, the flags for
  // FileRenameInfoEx.
  static bool rename_by_handle(HANDLE file, const std::wstring& to, FILE_INFO_BY_HANDLE_CLASS kind, DWORD first) {
    DWORD name_bytes = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    std::memcpy(info, &first, sizeof first);
    info->RootDirectory = nullptr;
    info->FileNameLength = name_bytes;
    std::memcpy(info->FileName, to.data(), name_bytes);
    return sys.set_file_information(file, kind, info, static_cast<DWORD>(buffer.size())) != 0;
  }

  static std::wstring random_letters() {
    std::random_device random;
    std::wstring letters;
    for (std::size_t i = 0; i < kRandomLetters; ++i) letters.push_back(kLetters[random() % kLetters.size()]);
    return letters;
  }

  OpenFiles<OpenEntry> open_;
  std::vector<HANDLE> holds_;  // inputs closed, still open for reading
  bool display_opened_ = false;
  HANDLE display_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<Host> make_win32_host() { return std::make_unique<Win32Host>(); }

}  // namespace zel
