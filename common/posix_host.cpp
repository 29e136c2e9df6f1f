// The host of this machine: POSIX files and the controlling terminal.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <tuple>

#include "errors.h"
#include "host.h"
#include "host_parts.h"
#include "posix_attributes.h"
#include "posix_calls.h"

#ifdef ZEL_COVERAGE
extern "C" void __gcov_dump();
#endif

namespace zel {

PosixCalls& posix_calls() {
  static PosixCalls calls = {
      [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      ::read,
      ::write,
      ::close,
      ::fsync,
      [](int fd, struct stat* info) { return ::fstat(fd, info); },
      [](const char* path, struct stat* info) { return ::stat(path, info); },
      [](const char* path, struct stat* info) { return ::lstat(path, info); },
      ::faccessat,
      ::readlink,
      ::rename,
      ::renameat2,
      ::unlink,
      ::flock,
      ::fchmod,
      ::fchown,
      [](int fd) { return ::fcntl(fd, F_GETFD); },
      ::opendir,
      ::readdir,
      ::closedir,
      ::unlinkat,
      ::fstatat,
      ::ftruncate,
      ::fstatvfs,
      ::umask,
      ::geteuid,
      [](int fd, winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); },
      ::tcgetattr,
      ::tcsetattr,
      ::tcflush,
      ::tcgetpgrp,
      ::tcgetsid,
      ::isatty,
      ::getcwd,
      ::flistxattr,
      ::fgetxattr,
      ::fsetxattr,
      ::fremovexattr,
  };
  return calls;
}

namespace {

// The system, as the table gives it.
PosixCalls& sys = posix_calls();

// How many links a path may pass through before it counts as a loop.
constexpr int kMaxLinks = 40;

// A new file beside a target is named `.TARGET.`, random letters and digits and an end mark,
// and has this mode until its commit gives it the target's.
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLetters = 8;
constexpr char kNewFileEnd = '~';
constexpr mode_t kNewFileMode = 0600;
// A new file left unchanged this long is no running program's, on any machine.
constexpr std::chrono::hours kAbandonedAfter{1};

// Where a divide fault returns to: the run's trap (PosixHost::trap_divide_faults).
sigjmp_buf divide_fault_return;

HostStatus from_errno(int error, bool on_character_device = false) {
  switch (error) {
    case ENOENT: return failed(HostError::not_found, error);
    case ENOTDIR: return failed(HostError::path_not_found, error);
    case EWOULDBLOCK: return failed(HostError::locked, error);
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: case ELOOP:
      return failed(HostError::access_denied, error);
    case ENOSPC: case EDQUOT: return failed(HostError::directory_full, error);
    case EIO: return device_failed(DeviceFailure::general, on_character_device, error);
    case ENXIO: case ENODEV: return device_failed(DeviceFailure::unknown_unit, on_character_device, error);
    case EMFILE: case ENFILE: return failed(HostError::too_many_files, error);
    case ENOMEM: return failed(HostError::out_of_memory, error);
    default: return failed(HostError::other, error);
  }
}

// A lock that the file system cannot take (no lock daemon, no support) refuses the access:
// the file is there, and reading or replacing it unlocked would break the locks' promise.
HostStatus from_lock_errno(int error) {
  if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL)
    return failed(HostError::access_denied, error);
  return from_errno(error);
}

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string directory_of(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
std::string base_name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A directory stream, closed with its owner.
class DirectoryStream {
 public:
  explicit DirectoryStream(const std::string& path) : listing_(sys.opendir(path.c_str())) {}
  ~DirectoryStream() {
    if (listing_ != nullptr) sys.closedir(listing_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  bool is_open() const { return listing_ != nullptr; }
  // The next entry; nullptr at the end, or at a failure, which leaves errno set (not 0).
  const dirent* next() {
    errno = 0;
    return sys.readdir(listing_);
  }

 private:
  DIR* listing_;
};

// Finds the entry of `directory` that `name` names: among the entries that differ from it
// only in letter case, one of the kind asked for (a directory, or anything else) before one
// of the other kind, then the exact spelling, then the first in byte order; `name` itself
// when there is none. A directory that may be searched but not listed is searched for
// `name` as spelled. A directory that cannot be read is a failure, never a name not found:
// the name as spelled could make a second file beside the real one.
HostStatus find_entry(const std::string& directory, const std::string& name, bool want_directory,
                      std::string& found_name) {
  DirectoryStream listing(directory);
  if (!listing.is_open()) {
    if (errno != EACCES) return errno == ENOENT ? failed(HostError::path_not_found, errno) : from_errno(errno);
    found_name = name;
    return {};
  }
  std::optional<std::tuple<bool, bool, std::string>> best;  // wrong kind, not exact, name
  while (const dirent* entry = listing.next()) {
    std::string_view found = entry->d_name;
    if (!same_ignoring_case(found, name)) continue;
    struct stat info;
    bool is_directory = sys.stat((directory + "/" + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    std::tuple<bool, bool, std::string> rank{is_directory != want_directory, found != name, std::string(found)};
    if (!best || rank < *best) best = std::move(rank);
  }
  if (errno != 0) return from_errno(errno);
  found_name = best ? std::get<2>(*best) : name;
  return {};
}

int retry(auto call) {
  int result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

using FileId = std::pair<dev_t, ino_t>;  // device and inode
FileId id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// Takes a non-blocking lock on the file open at `fd` and checks that `path` still names it,
// since a file replaced after it was opened is no longer the one the lock guards. Returns 0,
// EWOULDBLOCK when another process holds a lock, ESTALE when the file was replaced, or the
// error of a failing call.
int lock_named(int fd, const std::string& path, int kind, bool follow_link) {
  if (retry([&] { return sys.flock(fd, kind | LOCK_NB); }) != 0) return errno;
  struct stat opened, named;
  if (sys.fstat(fd, &opened) != 0) return errno;
  if ((follow_link ? sys.stat(path.c_str(), &named) : sys.lstat(path.c_str(), &named)) != 0) return ESTALE;
  return id_of(opened) == id_of(named) ? 0 : ESTALE;
}

// Blocks every signal that can be blocked while it lives, so that a step and the record of
// it (a new file and its registration for removal) are never seen apart.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Opens any of the standard descriptors 0, 1 and 2 that is closed on the null device, so
// that no file the program opens later takes its number and receives console output. An
// opening takes the lowest free number, which is the one being filled.
void fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (sys.fcntl_getfd(fd) < 0 && errno == EBADF && sys.open("/dev/null", O_RDWR | O_NOCTTY, 0) < 0)
      sys.open("/", O_RDONLY | O_DIRECTORY, 0);  // takes the number all the same
}

// The signals whose default action ends the process and that a run catches to put the
// terminal back and remove its uncommitted file. SIGINT, SIGPIPE and SIGXFSZ are ignored
// during a run instead, and SIGFPE is the divide-fault trap's.
constexpr int kEndingSignals[] = {SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGSEGV,
                                  SIGUSR1, SIGUSR2, SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF,
                                  SIGIO,   SIGPWR,  SIGSYS,    SIGSTKFLT};
// Ignored during a run: a break key does nothing; output to a closed pipe fails as a write
// instead of ending the run; a file-size limit makes a write fail (a full disk); a run in
// the background is not stopped for its output.
constexpr int kIgnoredSignals[] = {SIGINT, SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN};

struct OpenEntry {
  int fd = -1;
  bool on_character_device = false;
  bool may_wait = true;  // not a regular file
  // Input: the read-ahead and the file's identity.
  ReadAhead ahead;
  FileId id;
  // Output: the new file, the target it replaces at the commit, and the locked target (-1
  // when there was none to replace).
  bool output = false;
  std::string temp_path, target_path;
  int target_fd = -1;
  int temp_directory = -1;  // where the new file is, whatever becomes of its path
  std::optional<struct stat> old;  // the target replaced, when there is one
};

// What an ending signal puts back (the run's settings) and removes (the new file of an
// output not yet committed; these programs write one file at a time), and what a run
// continued in the foreground sets again. The handlers only read it, and every change is
// made with the signals of the handlers that read it blocked.
struct RunSettings {
  std::vector<std::pair<int, struct sigaction>> saved;  // the actions the run replaced
  termios old_input{};  // as the run found them
  volatile sig_atomic_t input_to_restore = false;
  // As the run has them now; the shell puts its own in place while the run is stopped.
  termios input_in_use{};
  volatile sig_atomic_t input_in_use_set = false;
  int terminal = -1;
  // The new file: its directory's descriptor, its name there and its own descriptor.
  int new_file_directory = -1;
  std::string new_file_name;
  int new_file_fd = -1;
  volatile sig_atomic_t new_file_pending = false;
};
RunSettings the_run;

// Holds back a stop (SIGTSTP, as Ctrl-Z sends) and the handler of SIGCONT while it lives, so
// that a change of the terminal found due in the foreground is made before the program can
// be stopped and continued in the background.
class StopsHeld {
 public:
  StopsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGCONT);
    sigprocmask(SIG_BLOCK, &stops, &old_);
  }
  ~StopsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;

 private:
  sigset_t old_;
};

// Unlinks the new file `name` of `directory`, open at `fd`; false when it could not. A full
// disk may refuse to unlink a file that still has data, so an emptied one is unlinked once
// more. Safe in a signal handler.
bool unlink_new_file(int directory, const char* name, int fd) {
  if (sys.unlinkat(directory, name, 0) == 0 || errno == ENOENT) return true;
  return sys.ftruncate(fd, 0) == 0 && sys.unlinkat(directory, name, 0) == 0;
}

// Removes the new file and closes it. A FUSE file system unlinks an open file by renaming it
// aside, which a full disk refuses (ntfs-3g does): the file is then unlinked once closed.
void remove_new_file(int directory, const char* name, int fd) {
  bool unlinked = unlink_new_file(directory, name, fd);
  sys.close(fd);
  if (!unlinked) sys.unlinkat(directory, name, 0);
}

class PosixHost final : public Host {
 public:
  PosixHost() {
    fill_standard_descriptors();
    if (char* here = sys.getcwd(nullptr, 0)) {
      start_directory_ = here;
      std::free(here);
    } else if (errno == ENOMEM) {
      throw std::bad_alloc();  // "Out of memory", not a drive C: that is missing
    }
  }
  ~PosixHost() override {
    release_holds();
    if (terminal_ >= 0) sys.close(terminal_);
  }

  bool drive_exists(char drive) override {
    std::optional<std::string> root = drive_root(drive);
    struct stat info;
    return root && sys.stat(root->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  char current_drive() override { return 'C'; }
  std::string current_directory(char) override { return "\\"; }

  HostStatus open_input(const HostPath& path, InputUse use, HostHandle& handle) override {
    std::string file;
    if (HostStatus found = resolve(path, file); !found.ok()) return found;
    // A file to be replaced later must be one that can be: a FIFO or a device is refused
    // before it is opened, since opening or reading one may wait or never end.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    if (use == InputUse::read_then_replace) {
      struct stat info;
      if (sys.lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return failed(HostError::access_denied);
      flags |= O_NONBLOCK;  // no wait, should it become a FIFO meanwhile
    }
    // A file replaced between its opening and its lock is opened again: the new one is the
    // file to read.
    for (int attempt = 1;; ++attempt) {
      int fd = retry([&] { return sys.open(file.c_str(), flags, 0); });
      if (fd < 0) return from_errno(errno);
      struct stat info;
      if (sys.fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
          (use == InputUse::read_then_replace && !S_ISREG(info.st_mode))) {
        int error = errno;
        sys.close(fd);
        return failed(HostError::access_denied, error);
      }
      int locked = lock_named(fd, file, LOCK_SH, true);
      if (locked == 0) {
        OpenEntry& entry = open_.add(handle);
        entry.fd = fd;
        entry.on_character_device = S_ISCHR(info.st_mode);
        entry.may_wait = !S_ISREG(info.st_mode);
        entry.id = id_of(info);
        return {};
      }
      sys.close(fd);
      if (locked != ESTALE) return from_lock_errno(locked);
      if (attempt == 3) return failed(HostError::locked);
    }
  }

  HostStatus open_output(const HostPath& path, HostHandle& handle) override {
    std::string target;
    if (HostStatus found = resolve(path, target); !found.ok()) return found;
    struct stat old;
    bool exists = sys.lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return from_errno(errno);
    if (exists && !S_ISREG(old.st_mode)) return failed(HostError::access_denied);
    // A file without its owner's write bit is read-only, for every user: the superuser too.
    if (exists && (old.st_mode & S_IWUSR) == 0) return failed(HostError::access_denied, EACCES);
    if (exists && sys.faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return from_errno(errno);

    // A file this run has read is still locked (see close): that lock, made exclusive, spans
    // the read and the commit; the holds of other inputs end here.
    int target_fd = exists ? take_hold(id_of(old)) : -1;
    release_holds();
    if (exists) {
      if (target_fd < 0) target_fd = open_to_lock(target);
      if (target_fd < 0) return errno == ENOENT ? failed(HostError::locked, errno) : from_errno(errno);
      if (int locked = lock_named(target_fd, target, LOCK_EX, false); locked != 0) {
        sys.close(target_fd);
        return locked == ESTALE ? failed(HostError::locked) : from_lock_errno(locked);
      }
    }

    std::string directory = directory_of(target);
    std::string prefix = '.' + base_name_of(target);
    prefix.push_back('.');
    NewFile made;
    if (HostStatus created = create_new_file(directory, prefix, made); !created.ok()) {
      if (target_fd >= 0) sys.close(target_fd);
      return created.error == HostError::not_found ? failed(HostError::path_not_found, created.system_code)
                                                   : created;
    }
    remove_abandoned_files(directory, prefix, made);
    OpenEntry& entry = open_.add(handle);
    entry.fd = made.fd;
    entry.output = true;
    entry.temp_path = directory + "/" + made.name;
    entry.temp_directory = made.directory;
    entry.target_path = std::move(target);
    entry.target_fd = target_fd;
    if (exists) entry.old = old;
    return {};
  }

  HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read) override {
    OpenEntry& entry = open_[handle];
    bytes_read = 0;
    if (entry.ahead.used_up()) {
      bool straight = ReadAhead::reads_straight(size);
      ssize_t got;
      do got = sys.read(entry.fd, straight ? buffer : entry.ahead.room(), straight ? size : kHostPiece);
      while (got < 0 && errno == EINTR);
      if (got < 0) return from_errno(errno, entry.on_character_device);
      if (straight) {
        bytes_read = static_cast<std::size_t>(got);
        return {};
      }
      entry.ahead.filled(static_cast<std::size_t>(got));
    }
    bytes_read = entry.ahead.take(buffer, size);
    return {};
  }

  bool input_may_wait(HostHandle handle) override { return open_[handle].may_wait; }

  HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written) override {
    OpenEntry& entry = open_[handle];
    bytes_written = 0;
    while (bytes_written < size) {
      ssize_t put = sys.write(entry.fd, bytes + bytes_written, size - bytes_written);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && is_disk_full(errno)) break;
      if (put < 0) return from_errno(errno, entry.on_character_device);
      if (put == 0) break;
      bytes_written += static_cast<std::size_t>(put);
    }
    return {};
  }

  // An input's lock outlives its close: it is held until the next opening for output, so a
  // program that reads a file and then replaces it holds the file from its read to its
  // commit, and no other program can commit in between.
  HostStatus close(HostHandle handle) override {
    OpenEntry entry = open_.take(handle);
    if (!entry.output) {
      if (!holds_.emplace(entry.id, entry.fd).second) sys.close(entry.fd);  // held already
      return {};
    }
    HostStatus status = commit(entry);
    if (entry.target_fd >= 0) sys.close(entry.target_fd);
    sys.close(entry.temp_directory);
    return status;
  }

  void discard(HostHandle handle) override {
    OpenEntry entry = open_.take(handle);
    if (entry.output) {
      SignalsHeld held;
      remove_new_file(entry.temp_directory, base_name_of(entry.temp_path).c_str(), entry.fd);
      forget_new_file();
      sys.close(entry.temp_directory);
    } else {
      sys.close(entry.fd);
    }
    if (entry.target_fd >= 0) sys.close(entry.target_fd);
  }

  bool output_is_console() override { return is_own_terminal(STDOUT_FILENO); }
  bool input_is_console() override { return is_own_terminal(STDIN_FILENO); }

  void write_output(std::string_view bytes) override { write_all(STDOUT_FILENO, bytes); }

  int display_columns() override {
    if (terminal() < 0) return 0;
    winsize size{};
    if (sys.window_size(terminal(), &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
  }

  bool display_is_teletype() override {
    const char* type = std::getenv("TERM");
    return type == nullptr || *type == '\0' || std::strcmp(type, "dumb") == 0;
  }

  Cursor display_cursor() override {
    // Asks the terminal for a cursor position report, ESC [ line ; column R: one exchange in
    // the foreground.
    StopsHeld held;
    termios saved;
    if (terminal() < 0 || !in_foreground(terminal()) || sys.tcgetattr(terminal(), &saved) != 0) return {};
    termios quiet = saved;
    quiet.c_lflag &= ~(ICANON | ECHO);
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 3;  // tenths of a second
    sys.tcsetattr(terminal(), TCSANOW, &quiet);
    write_all(terminal(), "\x1b[6n");
    std::string answer;
    for (char byte; answer.size() < 32 && sys.read(terminal(), &byte, 1) == 1;) {
      answer.push_back(byte);
      if (byte == 'R') break;
    }
    sys.tcsetattr(terminal(), TCSANOW, &saved);
    Cursor at;
    std::size_t start = answer.rfind("\x1b[");
    if (start == std::string::npos || std::sscanf(answer.c_str() + start, "\x1b[%d;%dR", &at.line, &at.column) != 2)
      return {};
    return at;
  }

  void write_display(std::string_view bytes) override {
    StopsHeld held;
    if (terminal() >= 0 && in_foreground(terminal())) write_all(terminal(), bytes);
  }

  void begin_run() override {
    the_run.saved.clear();
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal_number : kIgnoredSignals) change_action(signal_number, ignore);
    struct sigaction resume{};
    resume.sa_handler = set_input_again;
    resume.sa_flags = SA_RESTART;  // the run goes on where it was stopped
    sigfillset(&resume.sa_mask);
    change_action(SIGCONT, resume);
    the_run.input_to_restore = false;
    the_run.input_in_use_set = false;
    if (input_is_console() && sys.tcgetattr(STDIN_FILENO, &the_run.old_input) == 0) {
      termios quiet = the_run.old_input;
      quiet.c_lflag &= ~ECHO;
      the_run.input_to_restore = true;  // from here on an ending signal restores the input
      use_input_settings(quiet);
    }
    the_run.terminal = terminal();
    struct sigaction restore{};
    restore.sa_handler = restore_and_end;
    sigfillset(&restore.sa_mask);
    auto catch_unless_ignored = [&](int signal_number) {
      struct sigaction old{};
      // A signal the program was started with ignored (nohup) stays ignored.
      if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
        change_action(signal_number, restore);
    };
    for (int signal_number : kEndingSignals) catch_unless_ignored(signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) catch_unless_ignored(signal_number);
  }

  void end_run() override {
    {
      StopsHeld held;
      the_run.input_in_use_set = false;
      // In the background the settings are the shell's.
      if (the_run.input_to_restore && in_foreground(STDIN_FILENO))
        sys.tcsetattr(STDIN_FILENO, TCSANOW, &the_run.old_input);
    }
    the_run.input_to_restore = false;
    for (auto& [signal_number, old] : the_run.saved) sigaction(signal_number, &old, nullptr);
    the_run.saved.clear();
    release_holds();
    // A new file still noted is one that memory refused while it was being opened left
    // without an open entry: no one can commit or discard it any more.
    if (the_run.new_file_pending) {
      SignalsHeld held;
      remove_new_file(the_run.new_file_directory, the_run.new_file_name.c_str(), the_run.new_file_fd);
      forget_new_file();
    }
  }

  void wait_for_key() override {
    termios settled;
    // A run in the background cannot read the terminal: it ends without waiting. Sent there
    // during the wait, its read fails (SIGTTIN is ignored), which ends the wait too.
    if (!in_foreground(STDIN_FILENO) || sys.tcgetattr(STDIN_FILENO, &settled) != 0) return;
    // The pause lets a key that ended the run come up before the typed keys are discarded.
    usleep(50 * 1000);
    {
      StopsHeld held;
      if (in_foreground(STDIN_FILENO)) sys.tcflush(STDIN_FILENO, TCIFLUSH);
    }
    termios one_key = settled;
    one_key.c_lflag &= ~(ICANON | ECHO | ISIG);
    one_key.c_cc[VMIN] = 1;
    one_key.c_cc[VTIME] = 0;
    use_input_settings(one_key);
    char key;
    while (sys.read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    use_input_settings(settled);
  }

  void trap_divide_faults(const std::function<void()>& body) override {
    struct sigaction trap{}, old{};
    trap.sa_handler = [](int) {
      // The jump leaves behind the frames that would drop a new file being written or
      // committed: it goes first.
      if (the_run.new_file_pending) {
        unlink_new_file(the_run.new_file_directory, the_run.new_file_name.c_str(), the_run.new_file_fd);
        the_run.new_file_pending = false;
      }
      siglongjmp(divide_fault_return, 1);
    };
    sigemptyset(&trap.sa_mask);
    sigaction(SIGFPE, &trap, &old);
    // A fault jumps back here from the middle of the operation, which is not resumed.
    if (sigsetjmp(divide_fault_return, 1) != 0) {
      sigaction(SIGFPE, &old, nullptr);
      raise_error(kDivisionByZero, CallSite());
    }
    try {
      body();
    } catch (...) {
      sigaction(SIGFPE, &old, nullptr);
      throw;
    }
    sigaction(SIGFPE, &old, nullptr);
  }

 private:
  static void change_action(int signal_number, const struct sigaction& action) {
    struct sigaction old{};
    sigaction(signal_number, &action, &old);
    the_run.saved.emplace_back(signal_number, old);
  }
  // Called with signals blocked, so that a signal handler never sees a half-made record.
  static void note_new_file(int directory, const std::string& name, int fd) {
    the_run.new_file_directory = directory;
    the_run.new_file_name = name;
    the_run.new_file_fd = fd;
    the_run.new_file_pending = true;
  }
  static void forget_new_file() { the_run.new_file_pending = false; }
  // Makes `settings` the run's input settings: set now when the program is in the
  // foreground, and again whenever it is continued there.
  static void use_input_settings(const termios& settings) {
    StopsHeld held;
    the_run.input_in_use = settings;
    the_run.input_in_use_set = true;
    if (in_foreground(STDIN_FILENO)) sys.tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  }
  // SIGCONT: continued in the foreground, the run finds the shell's settings there and makes
  // its own again.
  static void set_input_again(int) {
    int saved_errno = errno;
    if (the_run.input_in_use_set && in_foreground(STDIN_FILENO))
      sys.tcsetattr(STDIN_FILENO, TCSANOW, &the_run.input_in_use);
    errno = saved_errno;
  }
  // An ending signal in the background leaves the terminal to the shell.
  static void restore_and_end(int signal_number) {
    if (the_run.input_to_restore && in_foreground(STDIN_FILENO))
      sys.tcsetattr(STDIN_FILENO, TCSANOW, &the_run.old_input);
    if (the_run.terminal >= 0 && in_foreground(the_run.terminal)) {
      static constexpr char kResetAttribute[] = "\x1b[0m";
      [[maybe_unused]] ssize_t ignored = sys.write(the_run.terminal, kResetAttribute, sizeof kResetAttribute - 1);
    }
    if (the_run.new_file_pending)
      remove_new_file(the_run.new_file_directory, the_run.new_file_name.c_str(), the_run.new_file_fd);
#ifdef ZEL_COVERAGE
    __gcov_dump();
#endif
    // Delivered with its default action once the handler returns, as the signal is blocked
    // until then.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }

  // The controlling terminal, opened at its first use; -1 when the program has none, or
  // when it starts in the background, where it leaves the terminal's settings and screen
  // alone to its end. A run that starts in the foreground may be stopped and continued in
  // the background and back (job control): it asks at each use (in_foreground).
  int terminal() {
    if (!terminal_opened_) {
      terminal_opened_ = true;
      terminal_ = sys.open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY, 0);
      if (terminal_ >= 0 && !in_foreground(terminal_)) {
        sys.close(terminal_);
        terminal_ = -1;
      }
    }
    return terminal_;
  }
  // A stream is the console when it is the controlling terminal of this session and the
  // program runs in that terminal's foreground.
  static bool is_own_terminal(int fd) {
    return sys.isatty(fd) == 1 && sys.tcgetsid(fd) == getsid(0) && in_foreground(fd);
  }
  // Safe in a signal handler.
  static bool in_foreground(int fd) { return sys.tcgetpgrp(fd) == getpgrp(); }

  static void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t put = sys.write(fd, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;  // a lost console, as on DOS, is not an error of the program
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

  std::optional<std::string> drive_root(char drive) {
    std::string variable = std::string("DOS_DRIVE_") + drive;
    // A variable that is set names the drive's folder, or none when it is empty (a cron
    // line's variable that was never given a value); only an absent one means the start folder.
    if (const char* root = std::getenv(variable.c_str())) {
      if (*root == '\0') return std::nullopt;
      // Made absolute, as the walk through the path's links needs it.
      if (*root != '/' && !start_directory_.empty()) return start_directory_ + "/" + root;
      return root;
    }
    if (drive == 'C' && !start_directory_.empty()) return start_directory_;
    return std::nullopt;
  }

  // The machine path of a DOS path, with no link in it below the drive's folder: each
  // directory component is looked up as a directory, the last as a file (which need not
  // exist yet), and every link on the way is followed as expand_links says.
  HostStatus resolve(const HostPath& path, std::string& file) {
    std::optional<std::string> root = drive_root(path.drive);
    if (!root) return failed(HostError::path_not_found);
    std::string directory = *root;
    for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
      std::string name;
      if (HostStatus found = find_entry(directory, path.names[i], true, name); !found.ok()) return found;
      std::string next = directory;
      if (HostStatus followed = expand_links(next, name, false); !followed.ok())
        return followed.error == HostError::not_found ? failed(HostError::path_not_found, followed.system_code)
                                                      : followed;
      struct stat info;
      if (sys.stat(next.c_str(), &info) != 0)
        return failed(errno == EACCES ? HostError::access_denied : HostError::path_not_found, errno);
      if (!S_ISDIR(info.st_mode)) return failed(HostError::path_not_found, ENOTDIR);
      directory = std::move(next);
    }
    if (path.names.empty()) {
      file = directory;
      return {};
    }
    std::string name;
    if (HostStatus found = find_entry(directory, path.names.back(), false, name); !found.ok()) return found;
    file = directory;
    HostStatus followed = expand_links(file, name, true);
    return followed.error == HostError::not_found ? failed(HostError::path_not_found, followed.system_code)
                                                  : followed;
  }

  // Walks `names` from the directory `path`, which has no link in it, and leaves in `path`
  // the file they name, with every link on the way replaced by what it names. A link is
  // followed only when it belongs to this user or to the superuser, so that a link planted
  // by another user cannot turn the run against a file elsewhere; any other is refused
  // (access_denied). With `may_be_missing`, the last name need not exist (a file to be
  // made); a missing directory on the way is not_found.
  static HostStatus expand_links(std::string& path, std::string_view names, bool may_be_missing) {
    std::vector<std::string> pending;  // the names still to walk, the next one last
    auto push_names = [&](std::string_view names) {
      std::vector<std::string> in_order;
      for (std::size_t start = 0; start <= names.size();) {
        std::size_t end = std::min(names.find('/', start), names.size());
        if (end > start) in_order.emplace_back(names.substr(start, end - start));
        start = end + 1;
      }
      pending.insert(pending.end(), in_order.rbegin(), in_order.rend());
    };
    std::string walked = path;
    push_names(names);
    int links = 0;
    while (!pending.empty()) {
      std::string name = std::move(pending.back());
      pending.pop_back();
      if (name == ".") continue;
      if (name == "..") {
        std::size_t slash = walked.find_last_of('/');
        walked = slash == std::string::npos ? "." : walked.substr(0, std::max<std::size_t>(slash, 1));
        continue;
      }
      std::string next = (walked == "/" ? "" : walked) + "/" + name;
      struct stat info;
      if (sys.lstat(next.c_str(), &info) != 0) {
        if (errno == ENOENT && may_be_missing && pending.empty()) {
          walked = std::move(next);
          break;
        }
        return from_errno(errno);
      }
      if (!S_ISLNK(info.st_mode)) {
        walked = std::move(next);
        continue;
      }
      if (++links > kMaxLinks) return failed(HostError::access_denied, ELOOP);
      if (info.st_uid != sys.geteuid() && info.st_uid != 0) return failed(HostError::access_denied, EACCES);
      std::string named(static_cast<std::size_t>(info.st_size) + 1, '\0');
      ssize_t length = sys.readlink(next.c_str(), named.data(), named.size());
      if (length < 0) return failed(HostError::access_denied, errno);
      if (static_cast<std::size_t>(length) >= named.size()) return failed(HostError::access_denied);
      named.resize(static_cast<std::size_t>(length));
      if (named.starts_with('/')) walked.assign(1, '/');
      push_names(named);
    }
    path = std::move(walked);
    return {};
  }

  // A descriptor of a regular file to hold its lock; it never blocks (a file swapped for a
  // FIFO meanwhile) and never writes.
  static int open_to_lock(const std::string& path) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = retry([&] { return sys.open(path.c_str(), O_RDONLY | kFlags, 0); });
    if (fd < 0 && errno == EACCES) fd = retry([&] { return sys.open(path.c_str(), O_WRONLY | kFlags, 0); });
    struct stat info;
    if (fd >= 0 && (sys.fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
      sys.close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }

  int take_hold(FileId id) {
    auto held = holds_.find(id);
    if (held == holds_.end()) return -1;
    int fd = held->second;
    holds_.erase(held);
    return fd;
  }
  void release_holds() {
    for (auto& [id, fd] : holds_) sys.close(fd);
    holds_.clear();
  }

  // A run's new file beside its target.
  struct NewFile {
    int fd = -1;
    int directory = -1;  // the directory's descriptor, which finds the file wherever it goes
    std::string name;
  };

  // Whether `name` is one this host gives a new file beside a target: `prefix` in any letter
  // case, random letters and digits, and the end mark. No person names a copy so.
  static bool is_new_file_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kRandomLetters + 1 || name.back() != kNewFileEnd ||
        !same_ignoring_case(name.substr(0, prefix.size()), prefix))
      return false;
    std::string_view random = name.substr(prefix.size(), kRandomLetters);
    return random.find_first_not_of(kLetters) == std::string_view::npos;
  }

  // Removes what a killed run left beside a target, and only that: a file named as new files
  // are, a regular file of one link, owned by this user, still in the mode a new file has
  // until its commit, unchanged for longer than a run lasts (a run on another machine that
  // shares the folder holds locks that this machine does not see) and locked by no program.
  // A file system that keeps no modes (FAT, exFAT, NTFS without them) shows its own for every
  // file: the mode a new file has is what this run's own new file `ours` shows.
  static void remove_abandoned_files(const std::string& directory, const std::string& prefix, const NewFile& ours) {
    struct stat own;
    if (sys.fstat(ours.fd, &own) != 0) return;
    DirectoryStream listing(directory);
    if (!listing.is_open()) return;
    auto now = std::chrono::system_clock::now();
    while (const dirent* entry = listing.next()) {
      if (!is_new_file_name(entry->d_name, prefix) || entry->d_name == ours.name) continue;
      std::string path = directory + "/" + entry->d_name;
      struct stat info;
      if (sys.lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
          info.st_uid != own.st_uid || (info.st_mode & 07777) != (own.st_mode & 07777) ||
          now - std::chrono::system_clock::from_time_t(info.st_mtime) < kAbandonedAfter)
        continue;
      int fd = open_to_lock(path);
      if (fd < 0) continue;
      if (lock_named(fd, path, LOCK_EX, false) == 0) sys.unlink(path.c_str());
      sys.close(fd);
    }
  }

  // Makes the new file in `directory`: `prefix`, random letters and the end mark, in the mode
  // kNewFileMode until its commit, locked and registered for removal by an ending signal.
  static HostStatus create_new_file(const std::string& directory, const std::string& prefix, NewFile& made) {
    int folder = sys.open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder < 0) return from_errno(errno);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      for (std::size_t i = 0; i < kRandomLetters; ++i) name.push_back(kLetters[random() % kLetters.size()]);
      name.push_back(kNewFileEnd);
      std::string path = directory + "/" + name;
      the_run.new_file_name.reserve(name.size());  // so that noting the file needs no memory
      SignalsHeld held;
      int fd = sys.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kNewFileMode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        HostStatus status = creation_failure(folder, errno);
        sys.close(folder);
        return status;
      }
      // The directory's descriptor must find this file: the path may have been turned
      // elsewhere between the two.
      struct stat opened, there;
      if (sys.fstat(fd, &opened) != 0 || sys.fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
          id_of(opened) != id_of(there)) {
        sys.close(fd);
        sys.close(folder);
        return failed(HostError::access_denied, ESTALE);
      }
      // A run that removes abandoned files may have taken it between the creation and the lock.
      if (lock_named(fd, path, LOCK_EX, false) != 0) {
        remove_new_file(folder, name.c_str(), fd);
        continue;
      }
      note_new_file(folder, name, fd);
      made = {fd, folder, std::move(name)};
      return {};
    }
    sys.close(folder);
    return failed(HostError::directory_full, EEXIST);
  }

  // A creation refused for want of room is a full directory where no file can be made any
  // more (no free inodes), and a full disk where the data has no room.
  static HostStatus creation_failure(int folder, int error) {
    struct statvfs room;
    if (error == ENOSPC && sys.fstatvfs(folder, &room) == 0 && room.f_favail > 0)
      return failed(HostError::disk_full, error);
    return from_errno(error);
  }

  // Gives the new file what the old one had: its owner and group where this process may give
  // them (where it may not, no set-user-ID or set-group-ID bit, as `cp -p` does), then its
  // mode, after the last write, which clears the set-ID bits when anyone but the superuser
  // writes. A file with no old one gets the mode a new file has here. A file system that keeps
  // no mode (the new file does not show the one it was made with) takes none.
  static HostStatus give_ownership(int fd, const std::optional<struct stat>& old) {
    mode_t mode;
    if (old) {
      mode = old->st_mode & 07777;
      struct stat now;
      bool same_owner = sys.fstat(fd, &now) == 0 && now.st_uid == old->st_uid && now.st_gid == old->st_gid;
      if (!same_owner && sys.fchown(fd, old->st_uid, old->st_gid) != 0) mode &= ~(S_ISUID | S_ISGID);
    } else {
      mode_t mask = sys.umask(0);
      sys.umask(mask);
      mode = 0666 & ~mask;
    }
    if (sys.fchmod(fd, mode) == 0) return {};
    int error = errno;
    struct stat now;
    if (sys.fstat(fd, &now) == 0 && (now.st_mode & 07777) != kNewFileMode) return {};
    return from_errno(error);
  }

  // Flushes the new file, gives it what the old one had, puts it in the target's place and
  // syncs the directory; on any failure before the rename the new file is removed and the
  // target stays as it was. A failing sync after the rename is reported: the new listing is
  // in place, but whether it would outlive a crash is not known.
  HostStatus commit(OpenEntry& entry) {
    HostStatus status;
    if (sys.fsync(entry.fd) != 0)
      status = is_disk_full(errno) ? failed(HostError::disk_full, errno) : from_errno(errno);
    {
      SignalsHeld held;
      if (status.ok()) status = give_ownership(entry.fd, entry.old);
      // After the mode, which would widen again group bits narrowed for an ACL not copied.
      if (status.ok() && entry.target_fd >= 0) copy_extended_attributes(entry.target_fd, entry.fd);
      if (status.ok()) status = put_in_place(entry.temp_path, entry.target_path, entry.target_fd >= 0);
      if (!status.ok()) remove_new_file(entry.temp_directory, base_name_of(entry.temp_path).c_str(), entry.fd);
      forget_new_file();
    }
    if (!status.ok()) return status;
    // The new file's data is on the disk (fsync): a close cannot lose it any more.
    sys.close(entry.fd);
    return sync_directory(directory_of(entry.target_path));
  }

  // A file system that cannot sync a directory (EINVAL) has nothing more to do.
  static HostStatus sync_directory(const std::string& directory) {
    int fd = sys.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return from_errno(errno);
    int synced = sys.fsync(fd);
    int error = errno;
    sys.close(fd);
    return synced == 0 || error == EINVAL ? HostStatus{} : from_errno(error);
  }

  // Renames `from` over `to`; where `to` did not exist at the opening, only while it still
  // does not, so that a file another program made meanwhile is not overwritten. A file system
  // without a rename that refuses to replace (exFAT, FAT) has the name claimed by a new empty
  // file first, which the rename then replaces.
  static HostStatus put_in_place(const std::string& from, const std::string& to, bool replaces) {
    if (replaces) return sys.rename(from.c_str(), to.c_str()) == 0 ? HostStatus{} : from_errno(errno);
    if (sys.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return failed(HostError::locked, errno);
    if (errno != EINVAL) return from_errno(errno);
    int claim = sys.open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kNewFileMode);
    if (claim < 0) return errno == EEXIST ? failed(HostError::locked, errno) : from_errno(errno);
    sys.close(claim);
    if (sys.rename(from.c_str(), to.c_str()) == 0) return {};
    int error = errno;
    sys.unlink(to.c_str());  // the empty file just made
    if (error != EEXIST) return from_errno(error);
    // A file system whose rename never replaces (a FAT driver's): with the claim gone, the
    // rename is the one that refuses to replace.
    if (sys.rename(from.c_str(), to.c_str()) == 0) return {};
    return errno == EEXIST ? failed(HostError::locked, errno) : from_errno(errno);
  }

  std::string start_directory_;
  OpenFiles<OpenEntry> open_;
  std::map<FileId, int> holds_;  // inputs closed, still locked
  bool terminal_opened_ = false;
  int terminal_ = -1;
};

}  // namespace

std::unique_ptr<Host> make_posix_host() { return std::make_unique<PosixHost>(); }

}  // namespace zel
