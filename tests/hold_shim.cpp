// Preloaded into a real program by the tests, to hold it at one system call or make one
// fail, so that a test can act while the program stands exactly there.
//
//   ZEL_HOLD_CALL  the call to stop before: flock, fsync, rename or renameat2
//   ZEL_HOLD_PATH  only where the call's file (for flock and fsync, the descriptor's)
//                  contains this, in any letter case
//   ZEL_HOLD_DIR   the handshake: the shim makes DIR/held and waits until DIR/go exists;
//                  it holds once, at the first matching call, and at most 30 seconds
//   ZEL_FAIL_CALL  fchmod or fchown: the call fails with EPERM
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

namespace {

bool is(const char* variable, const char* call) {
  const char* value = std::getenv(variable);
  return value != nullptr && std::strcmp(value, call) == 0;
}

std::string path_of(int fd) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  return length < 0 ? std::string() : std::string(path, static_cast<std::size_t>(length));
}

void hold_if_asked(const char* call, const std::string& path) {
  static bool held = false;
  const char* wanted = std::getenv("ZEL_HOLD_PATH");
  const char* directory = std::getenv("ZEL_HOLD_DIR");
  if (held || !is("ZEL_HOLD_CALL", call) || directory == nullptr) return;
  if (wanted != nullptr && strcasestr(path.c_str(), wanted) == nullptr) return;
  held = true;
  std::string here = std::string(directory) + "/held", go = std::string(directory) + "/go";
  close(open(here.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  timespec pause{0, 2'000'000};
  for (int waited = 0; waited < 15000 && access(go.c_str(), F_OK) != 0; ++waited) nanosleep(&pause, nullptr);
}

template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int flock(int fd, int operation) {
  hold_if_asked("flock", path_of(fd));
  return next<int(int, int)>("flock")(fd, operation);
}

int fsync(int fd) {
  hold_if_asked("fsync", path_of(fd));
  return next<int(int)>("fsync")(fd);
}

int rename(const char* from, const char* to) {
  hold_if_asked("rename", from);
  return next<int(const char*, const char*)>("rename")(from, to);
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to, unsigned flags) {
  hold_if_asked("renameat2", from);
  return next<int(int, const char*, int, const char*, unsigned)>("renameat2")(from_directory, from, to_directory,
                                                                              to, flags);
}

int fchmod(int fd, mode_t mode) {
  if (is("ZEL_FAIL_CALL", "fchmod")) return errno = EPERM, -1;
  return next<int(int, mode_t)>("fchmod")(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (is("ZEL_FAIL_CALL", "fchown")) return errno = EPERM, -1;
  return next<int(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}
}
