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
#include <optional>

#include "errors.h"
#include "host.h"

namespace zel {
namespace {

// Input files are read ahead in pieces, as a buffer cache would serve them, so that the file
// layer's 512-byte blocks cost a copy, not a system call each; a piece small enough to stay
// in the processor's cache makes that copy cheap.
constexpr std::size_t kReadAhead = 64 * 1024;

// Where a divide fault returns to: the run's trap (PosixHost::trap_divide_faults).
sigjmp_buf divide_fault_return;

HostStatus failed(HostError error) { return HostStatus{error}; }

HostStatus device_failed(DeviceFailure kind, bool on_character_device) {
  return HostStatus{HostError::device_failed, kind, on_character_device};
}

HostStatus from_errno(int error, bool on_character_device = false) {
  switch (error) {
    case ENOENT: return failed(HostError::not_found);
    case ENOTDIR: return failed(HostError::path_not_found);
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

// The entry of `directory` that `name` names: the exact spelling, else the first entry in
// byte order that differs from it only in letter case, else `name` itself.
std::string find_entry(const std::string& directory, const std::string& name) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return name;
  std::optional<std::string> best;
  while (const dirent* entry = readdir(listing)) {
    std::string_view found = entry->d_name;
    if (found == name) {
      best = name;
      break;
    }
    if (same_ignoring_case(found, name) && (!best || found < *best)) best = std::string(found);
  }
  closedir(listing);
  return best.value_or(name);
}

int retry(auto call) {
  int result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

struct Resolved {
  HostStatus status;
  std::string directory;
  std::string path;
  bool exists = false;
};

struct OpenEntry {
  bool in_use = false;
  int fd = -1;
  bool on_character_device = false;
  // Input: the read-ahead buffer.
  std::vector<char> ahead;
  std::size_t ahead_start = 0, ahead_end = 0;
  // Output: the new file, the target it replaces at the commit, and a hold on the target.
  bool output = false;
  std::string temp_path, target_path;
  int target_fd = -1;
};

class PosixHost final : public Host {
 public:
  PosixHost() {
    if (char* here = getcwd(nullptr, 0)) {
      start_directory_ = here;
      std::free(here);
    }
    // A console output to a closed pipe is lost, as on a console, and does not kill the run.
    std::signal(SIGPIPE, SIG_IGN);
  }
  ~PosixHost() override {
    if (terminal_ >= 0) ::close(terminal_);
  }

  bool drive_exists(char drive) override {
    std::optional<std::string> root = drive_root(drive);
    struct stat info;
    return root && stat(root->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  char current_drive() override { return 'C'; }
  std::string current_directory(char) override { return "\\"; }

  HostStatus open_input(const HostPath& path, HostHandle& handle) override {
    Resolved where = resolve(path);
    if (!where.status.ok()) return where.status;
    int fd = retry([&] { return ::open(where.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return from_errno(errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      ::close(fd);
      return failed(HostError::access_denied);
    }
    if (HostStatus held = lock(fd, LOCK_SH); !held.ok()) return held;
    OpenEntry& entry = new_entry(handle);
    entry.fd = fd;
    entry.on_character_device = S_ISCHR(info.st_mode);
    entry.ahead.resize(kReadAhead);
    return {};
  }

  HostStatus open_output(const HostPath& path, HostHandle& handle) override {
    Resolved where = resolve(path);
    if (!where.status.ok()) return where.status;
    mode_t mode = default_file_mode();
    int target_fd = -1;
    if (where.exists) {
      struct stat info;
      if (stat(where.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return failed(HostError::access_denied);
      target_fd = retry([&] { return ::open(where.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); });
      if (target_fd < 0) {
        HostStatus status = from_errno(errno);
        return status.error == HostError::not_found ? failed(HostError::other) : status;
      }
      if (HostStatus held = lock(target_fd, LOCK_EX); !held.ok()) return held;
      if (fstat(target_fd, &info) == 0) mode = info.st_mode & 07777;
    }
    std::string temp_path = where.directory + "/." + where.path.substr(where.directory.size() + 1) + ".XXXXXX";
    int fd = mkostemp(temp_path.data(), O_CLOEXEC);
    if (fd < 0) {
      HostStatus status = from_errno(errno);
      if (target_fd >= 0) ::close(target_fd);
      return status.error == HostError::not_found ? failed(HostError::path_not_found) : status;
    }
    fchmod(fd, mode);
    OpenEntry& entry = new_entry(handle);
    entry.fd = fd;
    entry.output = true;
    note_new_file(temp_path, true);
    entry.temp_path = std::move(temp_path);
    entry.target_path = where.path;
    entry.target_fd = target_fd;
    return {};
  }

  HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read) override {
    OpenEntry& entry = open_[handle];
    bytes_read = 0;
    if (entry.ahead_start == entry.ahead_end) {
      ssize_t got;
      do got = ::read(entry.fd, entry.ahead.data(), entry.ahead.size());
      while (got < 0 && errno == EINTR);
      if (got < 0) return from_errno(errno, entry.on_character_device);
      entry.ahead_start = 0;
      entry.ahead_end = static_cast<std::size_t>(got);
    }
    bytes_read = std::min(size, entry.ahead_end - entry.ahead_start);
    std::memcpy(buffer, entry.ahead.data() + entry.ahead_start, bytes_read);
    entry.ahead_start += bytes_read;
    return {};
  }

  HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written) override {
    OpenEntry& entry = open_[handle];
    bytes_written = 0;
    while (bytes_written < size) {
      ssize_t put = ::write(entry.fd, bytes + bytes_written, size - bytes_written);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && is_disk_full(errno)) break;
      if (put < 0) return from_errno(errno, entry.on_character_device);
      if (put == 0) break;
      bytes_written += static_cast<std::size_t>(put);
    }
    return {};
  }

  HostStatus close(HostHandle handle) override {
    OpenEntry entry = std::move(open_[handle]);
    open_[handle] = OpenEntry{};
    if (!entry.output) return ::close(entry.fd) == 0 ? HostStatus{} : from_errno(errno, entry.on_character_device);
    HostStatus status = commit(entry);
    if (!status.ok()) unlink(entry.temp_path.c_str());
    note_new_file(entry.temp_path, false);
    if (entry.target_fd >= 0) ::close(entry.target_fd);
    return status;
  }

  void discard(HostHandle handle) override {
    OpenEntry entry = std::move(open_[handle]);
    open_[handle] = OpenEntry{};
    ::close(entry.fd);
    if (entry.output) {
      unlink(entry.temp_path.c_str());
      note_new_file(entry.temp_path, false);
    }
    if (entry.target_fd >= 0) ::close(entry.target_fd);
  }

  bool output_is_console() override { return is_own_terminal(STDOUT_FILENO); }
  bool input_is_console() override { return is_own_terminal(STDIN_FILENO); }

  void write_output(std::string_view bytes) override { write_all(STDOUT_FILENO, bytes); }

  int display_columns() override {
    if (terminal() < 0) return 0;
    winsize size{};
    if (ioctl(terminal(), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
  }

  Cursor display_cursor() override {
    // Asks the terminal for a cursor position report, ESC [ line ; column R.
    termios saved;
    if (terminal() < 0 || tcgetattr(terminal(), &saved) != 0) return {};
    termios quiet = saved;
    quiet.c_lflag &= ~(ICANON | ECHO);
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 3;  // tenths of a second
    tcsetattr(terminal(), TCSANOW, &quiet);
    write_all(terminal(), "\x1b[6n");
    std::string answer;
    for (char byte; answer.size() < 32 && ::read(terminal(), &byte, 1) == 1;) {
      answer.push_back(byte);
      if (byte == 'R') break;
    }
    tcsetattr(terminal(), TCSANOW, &saved);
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
    RunSettings& run = run_settings();
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &run.old_interrupt);
    run.input_to_restore = false;
    if (input_is_console() && tcgetattr(STDIN_FILENO, &run.old_input) == 0) {
      termios quiet = run.old_input;
      quiet.c_lflag &= ~ECHO;
      run.input_to_restore = true;  // from here on a terminating signal restores the input
      tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    run.terminal = terminal();
    struct sigaction restore{};
    restore.sa_handler = restore_and_terminate;
    sigemptyset(&restore.sa_mask);
    sigaction(SIGTERM, &restore, &run.old_terminate);
    sigaction(SIGHUP, &restore, &run.old_hangup);
  }

  void end_run() override {
    RunSettings& run = run_settings();
    if (run.input_to_restore) tcsetattr(STDIN_FILENO, TCSANOW, &run.old_input);
    run.input_to_restore = false;
    sigaction(SIGTERM, &run.old_terminate, nullptr);
    sigaction(SIGHUP, &run.old_hangup, nullptr);
    sigaction(SIGINT, &run.old_interrupt, nullptr);
  }

  void wait_for_key() override {
    termios settled;
    if (tcgetattr(STDIN_FILENO, &settled) != 0) return;
    // The pause lets a key that ended the run come up before the typed keys are discarded.
    usleep(50 * 1000);
    tcflush(STDIN_FILENO, TCIFLUSH);
    termios one_key = settled;
    one_key.c_lflag &= ~(ICANON | ECHO | ISIG);
    one_key.c_cc[VMIN] = 1;
    one_key.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &one_key);
    char key;
    while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &settled);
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
  // What a terminating signal puts back (the run's settings) and removes (the new file of
  // an output not yet committed; these programs write one file at a time).
  struct RunSettings {
    struct sigaction old_interrupt {}, old_terminate{}, old_hangup{};
    termios old_input{};
    volatile sig_atomic_t input_to_restore = false;
    int terminal = -1;
    char new_file[4096] = {};
    volatile sig_atomic_t new_file_pending = false;
  };
  static void note_new_file(const std::string& path, bool pending) {
    RunSettings& run = run_settings();
    run.new_file_pending = false;
    if (pending && path.size() < sizeof run.new_file) {
      std::memcpy(run.new_file, path.c_str(), path.size() + 1);
      run.new_file_pending = true;
    }
  }
  static RunSettings& run_settings() {
    static RunSettings settings;
    return settings;
  }
  static void restore_and_terminate(int signal_number) {
    RunSettings& run = run_settings();
    if (run.input_to_restore) tcsetattr(STDIN_FILENO, TCSANOW, &run.old_input);
    if (run.terminal >= 0) {
      static constexpr char kResetAttribute[] = "\x1b[0m";
      [[maybe_unused]] ssize_t ignored = ::write(run.terminal, kResetAttribute, sizeof kResetAttribute - 1);
    }
    if (run.new_file_pending) unlink(run.new_file);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }

  // The controlling terminal, opened at its first use; -1 when the program has none.
  int terminal() {
    if (!terminal_opened_) {
      terminal_opened_ = true;
      terminal_ = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    }
    return terminal_;
  }
  // A stream is the console when it is the controlling terminal of this session.
  static bool is_own_terminal(int fd) { return isatty(fd) == 1 && tcgetsid(fd) == getsid(0); }

  static void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t put = ::write(fd, bytes.data(), bytes.size());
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

  Resolved resolve(const HostPath& path) {
    Resolved where;
    std::optional<std::string> root = drive_root(path.drive);
    if (!root) {
      where.status = failed(HostError::path_not_found);
      return where;
    }
    where.directory = *root;
    for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
      std::string next = where.directory + "/" + find_entry(where.directory, path.names[i]);
      struct stat info;
      if (stat(next.c_str(), &info) != 0) {
        where.status = failed(errno == EACCES ? HostError::access_denied : HostError::path_not_found);
        return where;
      }
      if (!S_ISDIR(info.st_mode)) {
        where.status = failed(HostError::path_not_found);
        return where;
      }
      where.directory = std::move(next);
    }
    if (path.names.empty()) {
      where.path = where.directory;
      where.exists = true;
      return where;
    }
    std::string name = find_entry(where.directory, path.names.back());
    where.path = where.directory + "/" + name;
    struct stat info;
    where.exists = lstat(where.path.c_str(), &info) == 0;
    return where;
  }

  HostStatus lock(int fd, int kind) {
    if (retry([&] { return flock(fd, kind | LOCK_NB); }) == 0) return {};
    int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? failed(HostError::locked) : from_errno(error);
  }

  static mode_t default_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }

  HostStatus commit(OpenEntry& entry) {
    auto data_failure = [&](int error) {
      return is_disk_full(error) ? failed(HostError::disk_full) : from_errno(error);
    };
    if (fsync(entry.fd) != 0) {
      int error = errno;
      ::close(entry.fd);
      return data_failure(error);
    }
    if (::close(entry.fd) != 0) return data_failure(errno);
    if (rename(entry.temp_path.c_str(), entry.target_path.c_str()) != 0) return from_errno(errno);
    std::string directory = entry.target_path.substr(0, entry.target_path.find_last_of('/'));
    if (int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      fsync(dir);
      ::close(dir);
    }
    return {};
  }

  OpenEntry& new_entry(HostHandle& handle) {
    std::size_t slot = 0;
    while (slot < open_.size() && open_[slot].in_use) ++slot;
    if (slot == open_.size()) open_.emplace_back();
    handle = static_cast<HostHandle>(slot);
    open_[slot].in_use = true;
    return open_[slot];
  }

  std::string start_directory_;
  std::vector<OpenEntry> open_;
  bool terminal_opened_ = false;
  int terminal_ = -1;
};

}  // namespace

std::unique_ptr<Host> make_posix_host() { return std::make_unique<PosixHost>(); }

}  // namespace zel
