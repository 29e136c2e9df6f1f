// The host: every service of the operating system that the programs use, behind one
// interface, so that a test can put a host of its own in place and make any call fail.
//
// Files are named by DOS paths already made absolute (dos_path.h). The POSIX host maps a
// drive letter L to the directory named by the environment variable DOS_DRIVE_L, or for
// drive C, when that is unset, to the directory the program started in; a drive with no
// directory does not exist. Each path component is looked up without regard to letter
// case: an entry spelled exactly as the path spells it wins, then the first match in byte
// order; a file that does not exist is created with the name as the path spells it.
//
// Every opening takes a non-blocking advisory lock, shared for reading and exclusive for
// writing, and checks that the path still names the file it locked; a conflict with another
// process is a sharing violation (HostError::locked). An input's lock is kept after its
// close until the next opening for output, which makes it exclusive when it replaces that
// same file: a program that reads a file and then replaces it holds it all the while.
//
// Writing never touches the target in place: open_output makes a new file beside the
// target, close commits it (flushed, synced, renamed over the target) and discard drops it.
// The target must be a regular file (or none yet); a link to it is followed when it belongs
// to this user or to the superuser, and the file it names is replaced in its own directory.
// The new file has the target's mode, owner and group, as far as the process may give them.
// New files that a killed run left beside a target are removed at the next opening of it.
//
// How the POSIX host reports errno values:
//   ENOENT for the file itself                  not_found
//   a missing directory, ENOTDIR                path_not_found
//   lock held by another process, EWOULDBLOCK   locked
//   EACCES, EPERM, EISDIR, EROFS, ETXTBSY       access_denied
//   ENOSPC, EDQUOT while making a new entry     directory_full
//   ENOSPC, EDQUOT, EFBIG while writing data    a short write (or disk_full at the commit)
//   EIO                                         device_failed, DeviceFailure::general
//   ENXIO, ENODEV                               device_failed, DeviceFailure::unknown_unit
//   EMFILE, ENFILE                              too_many_files
//   ENOMEM                                      out_of_memory
//   anything else                               other
// A failing directory search is the failure of the lookup, never a name not found.
//
// The Windows host names drive L by the directory DOS_DRIVE_L names, or else by the
// system's own drive L:, and leaves the matching of names to the file system, which ignores
// case. Its locks are share modes: an input shares reading, an output shares nothing, and
// the target of an output is held open, sharing nothing, from the opening to the commit.
// An input's hold outlives its close as above. The target is found by the name it is stored
// under (and a link's by its own). The new file is made with the old one's attributes, DACL
// and, where the process may give it, owner; it is held from its creation to its commit,
// shared with no one, and marked for deletion until then, so that it goes with the process
// whatever ends it. The commit flushes it (FlushFileBuffers) and renames it over the target
// by its own handle in one step (SetFileInformationByHandle, with POSIX semantics where the
// system has them), or to the target's name only while it is free, where there was none.
//
// How the Windows host reports the system's error codes:
//   ERROR_FILE_NOT_FOUND                                 not_found
//   ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME,
//     ERROR_DIRECTORY, ERROR_BAD_PATHNAME                path_not_found
//   ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
//     ERROR_DELETE_PENDING, ERROR_USER_MAPPED_FILE       locked
//   ERROR_ACCESS_DENIED, ERROR_CURRENT_DIRECTORY         access_denied
//   ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL              directory_full while making an entry,
//                                                        a short write (or disk_full at the
//                                                        commit) while writing data
//   ERROR_WRITE_PROTECT                                  device_failed, write_protected
//   ERROR_NOT_READY                                      device_failed, not_ready
//   ERROR_BAD_UNIT, ERROR_DEV_NOT_EXIST                  device_failed, unknown_unit
//   ERROR_OUT_OF_PAPER                                   device_failed, out_of_paper
//   ERROR_WRITE_FAULT                                    device_failed, write_fault
//   ERROR_NOT_DOS_DISK, ERROR_UNRECOGNIZED_MEDIA         device_failed, unknown_media
//   ERROR_CRC, ERROR_SEEK, ERROR_SECTOR_NOT_FOUND,
//     ERROR_READ_FAULT, ERROR_GEN_FAILURE, ERROR_IO_DEVICE  device_failed, general
//   ERROR_TOO_MANY_OPEN_FILES                            too_many_files
//   ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY           out_of_memory
//   anything else                                        access_denied
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cursor.h"
#include "device_failure.h"

namespace zel {

enum class HostError {
  none,
  not_found,       // the file does not exist
  path_not_found,  // a directory of the path does not exist
  locked,          // access refused by a sharing or lock violation
  access_denied,   // access refused for any other reason
  directory_full,  // no room in the directory for another entry
  disk_full,       // no room on the disk for the data
  device_failed,   // the disk or device itself failed
  too_many_files,  // no descriptor or handle left, in the process or the system
  out_of_memory,   // the system had no memory for the call
  other,
};

struct HostStatus {
  HostError error = HostError::none;
  DeviceFailure device = DeviceFailure::none;
  bool on_character_device = false;
  int system_code = 0;  // the system's own error code (errno, GetLastError), 0 when none

  bool ok() const { return error == HostError::none; }
};

// An absolute DOS path: the drive letter (upper case) and the components as spelled.
struct HostPath {
  char drive = 'C';
  std::vector<std::string> names;
};

// The closing prompt, which waits for one key once shown; "\r\n" follows the key.
inline constexpr std::string_view kKeyPrompt = "\r\nHit any key to return to system";

// How a divide fault ends the run, made before it comes. The report's bytes must outlive
// the trap.
struct DivideFaultEnd {
  std::string_view report;        // the report line, as a fatal error writes it
  bool report_to_display = false;  // reports go to the display, else to the standard output
  bool wait_for_key = false;       // the prompt and one key follow
  std::string_view diagnostic;     // the line for the standard error, or none
};

using HostHandle = int;
// What an input is opened for: reading only, or reading a file that the program replaces
// afterwards, which must then be one that can be replaced (a regular file).
enum class InputUse { read, read_then_replace };
// The bytes an input's system reads ask for at once.
constexpr std::size_t kHostPiece = 64 * 1024;

class Host {
 public:
  virtual ~Host() = default;

  // --- Files
  virtual bool drive_exists(char drive) = 0;

  // An input to be replaced that is not a regular file (a FIFO, a device) is refused
  // (access_denied) before anything is read from it.
  virtual HostStatus open_input(const HostPath& path, InputUse use, HostHandle& handle) = 0;
  virtual HostStatus open_output(const HostPath& path, HostHandle& handle) = 0;
  // Reads up to `size` bytes; 0 bytes read is the end of the file. A read of kHostPiece
  // bytes or more, with nothing read ahead left, takes them from the system straight into
  // `buffer`; a smaller one is served from a piece read ahead.
  virtual HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read) = 0;
  // Whether a read of the input may wait for its bytes to come, as from a terminal or a
  // pipe; a disk file's reads never wait.
  virtual bool input_may_wait(HostHandle handle) = 0;
  // Writes the bytes; fewer written than asked, with no error, means the disk is full.
  virtual HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written) = 0;
  // Closes the file; an output file then takes the place of its target. The handle is
  // gone whatever the result.
  virtual HostStatus close(HostHandle handle) = 0;
  // Drops a file without committing it: an output file's target stays as it was.
  virtual void discard(HostHandle handle) = 0;

  // --- Console: the terminal the program runs in
  // Whether each standard stream is the console: the program's own terminal, with the
  // program in its foreground.
  virtual bool output_is_console() = 0;
  virtual bool input_is_console() = 0;
  // Bytes to the standard output, wherever it goes.
  virtual void write_output(std::string_view bytes) = 0;

  // The display, that terminal's screen: its width in columns, or 0 when there is none (or
  // the program runs in the terminal's background).
  virtual int display_columns() = 0;
  // Whether the terminal takes text and line ends only, no escape sequences (TERM is dumb
  // or unset).
  virtual bool display_is_teletype() = 0;
  // Where the display's cursor is (1-based), as the terminal tells; {1, 1} when it does not.
  virtual Cursor display_cursor() = 0;
  // Escape sequences and text for the display.
  virtual void write_display(std::string_view bytes) = 0;

  // --- Failures, for an operator's log: the diagnostic line of a fatal error
  // Whether the standard error is a terminal, whose screen a diagnostic would change.
  virtual bool error_is_terminal() = 0;
  // Bytes to the standard error, wherever it goes; a lost one is no error.
  virtual void write_error(std::string_view bytes) = 0;
  // The machine's name of a DOS path: the drive's directory and each name as found there
  // (spelled as the path spells it where nothing is found); empty where the drive has none.
  virtual std::string machine_path(const HostPath& path) = 0;
  // The system's own words for one of its error codes (HostStatus::system_code).
  virtual std::string system_reason(int system_code) = 0;

  // The run: from begin_run to end_run a break key (Ctrl-C) does nothing, and while the
  // standard input is the console, typed keys are not echoed. end_run puts every setting
  // back as it was; a signal that ends the program puts them back too and removes the
  // uncommitted new file of an output.
  virtual void begin_run() = 0;
  virtual void end_run() = 0;
  // After a short pause, discards the keys typed so far and waits for one key from the
  // standard input, not echoed and not checked for a break.
  virtual void wait_for_key() = 0;
  // Runs `body`; a processor divide fault in it, or SIGFPE on POSIX, ends the process at
  // once with "Division by zero" (11), as a fatal error ends a run: the report written, the
  // new file not yet committed removed, the prompt and its key where `end` asks for them,
  // every setting put back, exit status 11. The fault unwinds nothing, so `end` is made
  // before the body runs, and the fault only writes its bytes.
  virtual void trap_divide_faults(const DivideFaultEnd& end, const std::function<void()>& body) = 0;
};

// What the programs' help says of the system: how its drives are named (lines ended by LF),
// and where the manual of a program is; and how a line on the standard error ends.
#ifdef _WIN32
inline constexpr std::string_view kDrivesHelp =
    "Drive C: is the system's drive C:, or the directory that DOS_DRIVE_C names\n"
    "(DOS_DRIVE_D for D:, and so on); names are matched without regard to case.\n";
inline std::string manual_reference(std::string_view program) {
  return "See " + std::string(program) + ".txt and README.txt, beside the program.";
}
inline constexpr std::string_view kErrorLineEnd = "\r\n";
#else
inline constexpr std::string_view kDrivesHelp =
    "Drive C: is the directory the program starts in, or the one that DOS_DRIVE_C\n"
    "names (DOS_DRIVE_D for D:, and so on); names are matched without regard to case.\n";
inline std::string manual_reference(std::string_view program) { return "See " + std::string(program) + "(1)."; }
inline constexpr std::string_view kErrorLineEnd = "\n";
#endif

// The hosts, each built on its own system, and the one of this machine.
#ifdef _WIN32
std::unique_ptr<Host> make_win32_host();
inline std::unique_ptr<Host> make_system_host() { return make_win32_host(); }
#else
std::unique_ptr<Host> make_posix_host();
inline std::unique_ptr<Host> make_system_host() { return make_posix_host(); }
#endif

}  // namespace zel
