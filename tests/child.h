// A real program run as a child process, set up as an operator's server may run it: with
// standard descriptors closed, limits, another user, or held at a system call by the
// preloaded hold shim (hold_shim.cpp).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zel::testing {

// A build for coverage writes its counts at the exit, which a file-size limit would stop.
#ifdef ZEL_COVERAGE
constexpr bool kFileSizeLimitsWork = false;
#else
constexpr bool kFileSizeLimitsWork = true;
#endif

#ifdef ZEL_COVERAGE
extern "C" void __gcov_dump();
#endif

// Runs `body` in a forked child with its standard output and error in the file `output`;
// the child's exit status (what `body` returned), or 128 + the signal that ended it. The
// child writes a coverage build's counts before it ends, which _exit does not.
template <class Body>
int run_in_child(const std::string& output, Body body) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    int status = body();
#ifdef ZEL_COVERAGE
    __gcov_dump();
#endif
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct ChildSetup {
  std::string directory;                     // where it starts; empty: the test's own
  std::vector<int> closed;                   // standard descriptors closed before the start
  std::string output;                        // its standard output, a file; empty: /dev/null
  int output_fd = -1;                        // or this descriptor of the test's
  std::string error;                         // its standard error, a file; empty: the output's
  std::map<std::string, std::string> env;    // added to the environment
  std::map<int, rlim_t> limits;              // resource limits (RLIMIT_...)
  uid_t user = static_cast<uid_t>(-1);       // run as this user and group, when set
  gid_t group = static_cast<gid_t>(-1);
};

// Makes this process the user and group, with no supplementary groups.
inline bool become_user(uid_t user, gid_t group) {
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

// A copy of `program` that every user may run, made once in a folder open to all: the build
// folder may lie in one that only its owner can enter (a checkout in root's home).
inline const char* program_for_every_user(const char* program) {
  struct Copies {
    Copies() {
      std::string pattern = (std::filesystem::temp_directory_path() / "zel-programs-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
      folder = pattern;
      chmod(folder.c_str(), 0755);
    }
    ~Copies() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
    std::map<std::string, std::string> made;
  };
  static Copies copies;
  auto copy = copies.made.find(program);
  if (copy == copies.made.end()) {
    std::filesystem::path path = copies.folder / std::filesystem::path(program).filename();
    std::filesystem::copy_file(program, path);
    chmod(path.c_str(), 0755);
    copy = copies.made.emplace(program, path.string()).first;
  }
  return copy->second.c_str();
}

class Child {
 public:
  Child(const char* program, const ChildSetup& setup) {
    // Another user runs a copy that user can reach.
    if (setup.user != static_cast<uid_t>(-1)) program = program_for_every_user(program);
    pid_ = fork();
    if (pid_ != 0) return;
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    int out = setup.output_fd >= 0  ? setup.output_fd
              : setup.output.empty() ? null
                                     : open(setup.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(out, STDOUT_FILENO);
    dup2(setup.error.empty() ? out : open(setup.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), STDERR_FILENO);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    for (int fd : setup.closed) close(fd);
    for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (const auto& [resource, value] : setup.limits) {
      rlimit limit{value, value};
      setrlimit(resource, &limit);
    }
    if (setup.user != static_cast<uid_t>(-1) && !become_user(setup.user, setup.group)) _exit(126);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  ~Child() {
    if (!finished_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status, 128 + the signal that ended it, or -1 when it is still running after
  // `seconds` (it is then killed).
  int finish(double seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!finished_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        finished_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        finished_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool finished_ = false;
  int status_ = -1;
};

// Runs a program to its end.
inline int run_child(const char* program, const ChildSetup& setup = {}) { return Child(program, setup).finish(); }

// A program held at one call by the hold shim, until the test lets it go.
class HeldChild {
 public:
  HeldChild(const char* program, const std::string& call, const std::string& path_part, ChildSetup setup = {})
      : handshake_(make_handshake()) {
    setup.env["LD_PRELOAD"] = HOLD_SHIM;
    setup.env["ZEL_HOLD_CALL"] = call;
    setup.env["ZEL_HOLD_PATH"] = path_part;
    setup.env["ZEL_HOLD_DIR"] = handshake_;
    child_ = std::make_unique<Child>(program, setup);
  }
  ~HeldChild() {
    release();
    child_.reset();
    std::filesystem::remove_all(handshake_);
  }

  // Whether it reached the call within a few seconds.
  bool reached() {
    for (int i = 0; i < 5000; ++i) {
      if (std::filesystem::exists(handshake_ + "/held")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void release() { close(open((handshake_ + "/go").c_str(), O_WRONLY | O_CREAT, 0644)); }
  pid_t pid() const { return child_->pid(); }
  int finish() {
    release();
    return child_->finish();
  }

 private:
  static std::string make_handshake() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-hold-XXXXXX").string();
    return mkdtemp(pattern.data());
  }

  std::string handshake_;
  std::unique_ptr<Child> child_;
};

}  // namespace zel::testing
