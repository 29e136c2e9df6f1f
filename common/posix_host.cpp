// The host of this machine: POSIX files and the controlling terminal.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <tuple>

#include "errors.h"
#include "host.h"
#include "host_parts.h"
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
      ::link,
      ::unlink,
      ::flock,
      ::fchmod,
      ::fchown,
      [](int fd) { return ::fcntl(fd, F_GETFD); },
      ::opendir,
      [](int fd, winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); },
      ::tcgetattr,
      ::tcsetattr,
      ::tcflush,
      ::tcgetpgrp,
      ::tcgetsid,
      ::isatty,
      ::getcwd,
  };
  return calls;
}

namespace {

// The system, as the table gives it.
PosixCalls& sys = posix_calls();

// How many links a path may pass through before it counts as a loop.
constexpr int kMaxLinks = 40;

// Where a divide fault returns to: the run's trap (PosixHost::trap_divide_faults).
sigjmp_buf divide_fault_return;

HostStatus from_errno(int error, bool on_character_device = false) {
  switch (error) {
    case ENOENT: return failed(HostError::not_found);
    case ENOTDIR: return failed(HostError::path_not_found);
    case EWOULDBLOCK: return failed(HostError::locked);
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: return failed(HostError::access_denied);
    case ENOSPC: case EDQUOT: return failed(HostError::directory_full);
    case EIO: return device_failed(DeviceFailure::general, on_character_device);
    case ENXIO: case ENODEV: return device_failed(DeviceFailure::unknown_unit, on_character_device);
    default: return failed(HostError::other);
  }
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

// The entry of `directory` that `name` names: among the entries that differ from it only
// in letter case, one of the kind asked for (a directory, or anything else) before one of
// the other kind, then the exact spelling, then the first in byte order; `name` itself
// when there is none.
std::string find_entry(const std::string& directory, const std::string& name, bool want_directory) {
  DIR* listing = sys.opendir(directory.c_str());
  if (listing == nullptr) return name;
  std::optional<std::tuple<bool, bool, std::string>> best;  // wrong kind, not exact, name
  while (const dirent* entry = readdir(listing)) {
    std::string_view found = entry->d_name;
    if (!same_ignoring_case(found, name)) continue;
    struct stat info;
    bool is_directory = sys.stat((directory + "/" + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    std::tuple<bool, bool, std::string> rank{is_directory != want_directory, found != name, std::string(found)};
    if (!best || rank < *best) best = std::move(rank);
  }
  closedir(listing);
  return best ? std::get<2>(*best) : name;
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
};

// What an ending signal puts back (the run's settings) and removes (the new file of an
// output not yet committed; these programs write one file at a time). The handler only
// reads it, and every change is made with signals blocked.
struct RunSettings {
  std::vector<std::pair<int, struct sigaction>> saved;  // the actions the run replaced
  termios old_input{};
  volatile sig_atomic_t input_to_restore = false;
  int terminal = -1;
  std::string new_file;
  volatile sig_atomic_t new_file_pending = false;
};
RunSettings the_run;

class PosixHost final : public Host {
 public:
  PosixHost() {
    fill_standard_descriptors();
    if (char* here = sys.getcwd(nullptr, 0)) {
      start_directory_ = here;
      std::free(here);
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

  HostStatus open_input(const HostPath& path, HostHandle& handle) override {
    std::string file;
    if (HostStatus found = resolve(path, file); !found.ok()) return found;
    // A file replaced between its opening and its lock is opened again: the new one is the
    // file to read.
    for (int attempt = 1;; ++attempt) {
      int fd = retry([&] { return sys.open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0); });
      if (fd < 0) return from_errno(errno);
      struct stat info;
      if (sys.fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        sys.close(fd);
        return failed(HostError::access_denied);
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
      if (locked != ESTALE) return from_errno(locked);
      if (attempt == 3) return failed(HostError::locked);
    }
  }

  HostStatus open_output(const HostPath& path, HostHandle& handle) override {
    std::string target;
    if (HostStatus found = resolve(path, target); !found.ok()) return found;
    if (HostStatus followed = follow_links(target); !followed.ok()) return followed;
    struct stat old;
    bool exists = sys.lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return from_errno(errno);
    if (exists && !S_ISREG(old.st_mode)) return failed(HostError::access_denied);
    if (exists && sys.faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return from_errno(errno);

    // A file this run has read is still locked (see close): that lock, made exclusive, spans
    // the read and the commit; the holds of other inputs end here.
    int target_fd = exists ? take_hold(id_of(old)) : -1;
    release_holds();
    if (exists) {
      if (target_fd < 0) target_fd = open_to_lock(target);
      if (target_fd < 0) return errno == ENOENT ? failed(HostError::locked) : from_errno(errno);
      if (int locked = lock_named(target_fd, target, LOCK_EX, false); locked != 0) {
        sys.close(target_fd);
        return locked == ESTALE ? failed(HostError::locked) : from_errno(locked);
      }
    }

    std::string directory = directory_of(target);
    std::string prefix = '.' + base_name_of(target);
    prefix.push_back('.');
    remove_abandoned_files(directory, prefix);
    NewFile made;
    if (HostStatus created = create_new_file(directory + "/" + prefix, exists ? &old : nullptr, made);
        !created.ok()) {
      if (target_fd >= 0) sys.close(target_fd);
      return created.error == HostError::not_found ? failed(HostError::path_not_found) : created;
    }
    OpenEntry& entry = open_.add(handle);
    entry.fd = made.fd;
    entry.output = true;
    entry.temp_path = std::move(made.path);
    entry.target_path = std::move(target);
    entry.target_fd = target_fd;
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
    return status;
  }

  void discard(HostHandle handle) override {
    OpenEntry entry = open_.take(handle);
    if (entry.output) {
      SignalsHeld held;
      sys.unlink(entry.temp_path.c_str());
      note_new_file("", false);
    }
    sys.close(entry.fd);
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
    // Asks the terminal for a cursor position report, ESC [ line ; column R.
    termios saved;
    if (terminal() < 0 || sys.tcgetattr(terminal(), &saved) != 0) return {};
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
    if (terminal() >= 0) write_all(terminal(), bytes);
  }

  void begin_run() override {
    the_run.saved.clear();
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal_number : kIgnoredSignals) change_action(signal_number, ignore);
    the_run.input_to_restore = false;
    if (input_is_console() && sys.tcgetattr(STDIN_FILENO, &the_run.old_input) == 0) {
      termios quiet = the_run.old_input;
      quiet.c_lflag &= ~ECHO;
      the_run.input_to_restore = true;  // from here on an ending signal restores the input
      sys.tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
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
    if (the_run.input_to_restore) sys.tcsetattr(STDIN_FILENO, TCSANOW, &the_run.old_input);
    the_run.input_to_restore = false;
    for (auto& [signal_number, old] : the_run.saved) sigaction(signal_number, &old, nullptr);
    the_run.saved.clear();
    release_holds();
  }

  void wait_for_key() override {
    termios settled;
    if (sys.tcgetattr(STDIN_FILENO, &settled) != 0) return;
    // The pause lets a key that ended the run come up before the typed keys are discarded.
    usleep(50 * 1000);
    sys.tcflush(STDIN_FILENO, TCIFLUSH);
    termios one_key = settled;
    one_key.c_lflag &= ~(ICANON | ECHO | ISIG);
    one_key.c_cc[VMIN] = 1;
    one_key.c_cc[VTIME] = 0;
    sys.tcsetattr(STDIN_FILENO, TCSANOW, &one_key);
    char key;
    while (sys.read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    sys.tcsetattr(STDIN_FILENO, TCSANOW, &settled);
  }

  void trap_divide_faults(const std::function<void()>& body) override {
    struct sigaction trap{}, old{};
    trap.sa_handler = [](int) { siglongjmp(divide_fault_return, 1); };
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
  static void note_new_file(const std::string& path, bool pending) {
    the_run.new_file = path;
    the_run.new_file_pending = pending;
  }
  static void restore_and_end(int signal_number) {
    if (the_run.input_to_restore) sys.tcsetattr(STDIN_FILENO, TCSANOW, &the_run.old_input);
    if (the_run.terminal >= 0) {
      static constexpr char kResetAttribute[] = "\x1b[0m";
      [[maybe_unused]] ssize_t ignored = sys.write(the_run.terminal, kResetAttribute, sizeof kResetAttribute - 1);
    }
    if (the_run.new_file_pending) sys.unlink(the_run.new_file.c_str());
#ifdef ZEL_COVERAGE
    __gcov_dump();
#endif
    // Delivered with its default action once the handler returns, as the signal is blocked
    // until then.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }

  // The controlling terminal, opened at its first use; -1 when the program has none, or
  // when it runs in the background, where it leaves the terminal's settings and screen alone.
  int terminal() {
    if (!terminal_opened_) {
      terminal_opened_ = true;
      terminal_ = sys.open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY, 0);
      if (terminal_ >= 0 && sys.tcgetpgrp(terminal_) != getpgrp()) {
        sys.close(terminal_);
        terminal_ = -1;
      }
    }
    return terminal_;
  }
  // A stream is the console when it is the controlling terminal of this session and the
  // program runs in that terminal's foreground.
  static bool is_own_terminal(int fd) {
    return sys.isatty(fd) == 1 && sys.tcgetsid(fd) == getsid(0) && sys.tcgetpgrp(fd) == getpgrp();
  }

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
    if (const char* root = std::getenv(variable.c_str()); root != nullptr && *root != '\0') return root;
    if (drive == 'C' && !start_directory_.empty()) return start_directory_;
    return std::nullopt;
  }

  // The machine path of a DOS path: each directory component is looked up as a directory,
  // the last as a file.
  HostStatus resolve(const HostPath& path, std::string& file) {
    std::optional<std::string> root = drive_root(path.drive);
    if (!root) return failed(HostError::path_not_found);
    std::string directory = *root;
    for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
      std::string next = directory + "/" + find_entry(directory, path.names[i], true);
      struct stat info;
      if (sys.stat(next.c_str(), &info) != 0)
        return failed(errno == EACCES ? HostError::access_denied : HostError::path_not_found);
      if (!S_ISDIR(info.st_mode)) return failed(HostError::path_not_found);
      directory = std::move(next);
    }
    file = path.names.empty() ? directory : directory + "/" + find_entry(directory, path.names.back(), false);
    return {};
  }

  // Follows links from `path` to the file they name, which may not exist yet. A link is
  // followed only when it belongs to this user or to the superuser, so that a link planted
  // by another user cannot turn the run against a file elsewhere.
  static HostStatus follow_links(std::string& path) {
    for (int links = 0; links <= kMaxLinks; ++links) {
      struct stat info;
      if (sys.lstat(path.c_str(), &info) != 0) return errno == ENOENT ? HostStatus{} : from_errno(errno);
      if (!S_ISLNK(info.st_mode)) return {};
      if (info.st_uid != geteuid() && info.st_uid != 0) return failed(HostError::access_denied);
      std::string named(static_cast<std::size_t>(info.st_size) + 1, '\0');
      ssize_t length = sys.readlink(path.c_str(), named.data(), named.size());
      if (length < 0 || static_cast<std::size_t>(length) >= named.size()) return failed(HostError::access_denied);
      named.resize(static_cast<std::size_t>(length));
      path = named.starts_with('/') ? named : directory_of(path) + "/" + named;
    }
    return failed(HostError::access_denied);  // a loop of links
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

  // Removes what a killed run left beside a target: new files named `prefix` and six more
  // characters that no running program holds locked.
  static void remove_abandoned_files(const std::string& directory, const std::string& prefix) {
    DIR* listing = sys.opendir(directory.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing)) {
      std::string_view name = entry->d_name;
      if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
      std::string path = directory + "/" + entry->d_name;
      int fd = open_to_lock(path);
      if (fd < 0) continue;
      if (lock_named(fd, path, LOCK_EX, false) == 0) sys.unlink(path.c_str());
      sys.close(fd);
    }
    closedir(listing);
  }

  // Makes the new file `prefix` and six random characters, locked, registered for removal by
  // an ending signal, with the mode of `old` (owner and group too, where this process may
  // give them; where it may not, without set-user-ID and set-group-ID), or the default mode.
  struct NewFile {
    int fd = -1;
    std::string path;
  };
  static HostStatus create_new_file(const std::string& prefix, const struct stat* old, NewFile& made) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = prefix;
      for (int i = 0; i < 6; ++i) path.push_back(kLetters[random() % (sizeof kLetters - 1)]);
      SignalsHeld held;
      // The permission bits are given at the creation, so that no later refusal leaves others.
      mode_t mask = umask(0);
      mode_t permissions = old ? old->st_mode & 0777 : 0666 & ~mask;
      int fd = sys.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, permissions);
      int error = errno;
      umask(mask);
      if (fd < 0 && error == EEXIST) continue;
      if (fd < 0) return from_errno(error);
      // A run that removes abandoned files may have taken it between the creation and the lock.
      if (lock_named(fd, path, LOCK_EX, false) != 0) {
        sys.unlink(path.c_str());
        sys.close(fd);
        continue;
      }
      note_new_file(path, true);
      made.fd = fd;
      made.path = std::move(path);
      if (old) give_ownership(fd, *old);
      return {};
    }
    return failed(HostError::directory_full);
  }

  static void give_ownership(int fd, const struct stat& old) {
    mode_t mode = old.st_mode & 07777;
    struct stat now;
    bool same_owner = sys.fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    if (!same_owner && sys.fchown(fd, old.st_uid, old.st_gid) != 0) mode &= ~(S_ISUID | S_ISGID);
    // After the change of owner, which clears the set-ID bits.
    if (mode & ~0777) sys.fchmod(fd, mode);
  }

  // Flushes the new file, puts it in the target's place and drops the run's hold on it; on
  // any failure the new file is removed and the target stays as it was.
  HostStatus commit(OpenEntry& entry) {
    HostStatus status;
    if (sys.fsync(entry.fd) != 0) status = is_disk_full(errno) ? failed(HostError::disk_full) : from_errno(errno);
    {
      SignalsHeld held;
      if (status.ok()) status = put_in_place(entry.temp_path, entry.target_path, entry.target_fd >= 0);
      if (!status.ok()) sys.unlink(entry.temp_path.c_str());
      note_new_file("", false);
    }
    if (status.ok())
      if (int directory = sys.open(directory_of(entry.target_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
          directory >= 0) {
        sys.fsync(directory);
        sys.close(directory);
      }
    // The new file's data is on the disk (fsync): a close cannot lose it any more.
    sys.close(entry.fd);
    return status;
  }

  // Renames `from` over `to`; where `to` did not exist at the opening, only while it still
  // does not, so that a file another program made meanwhile is not overwritten.
  static HostStatus put_in_place(const std::string& from, const std::string& to, bool replaces) {
    if (replaces) return sys.rename(from.c_str(), to.c_str()) == 0 ? HostStatus{} : from_errno(errno);
    if (sys.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return failed(HostError::locked);
    if (errno != EINVAL) return from_errno(errno);
    // A file system without that rename: a new link is made only where no name is.
    if (sys.link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? failed(HostError::locked) : from_errno(errno);
    sys.unlink(from.c_str());
    return {};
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
