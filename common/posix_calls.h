// The system calls of the POSIX host, reached through one table, so that a test can put a
// failing call in place of any of them and see what the host's own code makes of the
// failure. The table starts out with the system's own calls (common/posix/calls.cpp). The
// host calls the system through nothing else: a test (system_calls_check.cmake) lists the
// functions its objects call and fails on any that is not the table's, pure library
// functions aside.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace zel {

struct PosixCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* bytes, size_t size);
  int (*close)(int fd);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*faccessat)(int directory, const char* path, int mode, int flags);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  int (*rename)(const char* from, const char* to);
  int (*renameat2)(int from_directory, const char* from, int to_directory, const char* to, unsigned flags);
  int (*unlink)(const char* path);
  int (*flock)(int fd, int operation);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fcntl_getfd)(int fd);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* listing);
  int (*closedir)(DIR* listing);
  int (*unlinkat)(int directory, const char* name, int flags);
  int (*fstatat)(int directory, const char* name, struct stat* info, int flags);
  int (*ftruncate)(int fd, off_t size);
  int (*fstatvfs)(int fd, struct statvfs* info);
  mode_t (*umask)(mode_t mask);
  uid_t (*geteuid)();
  int (*window_size)(int fd, winsize* size);  // ioctl TIOCGWINSZ
  int (*tcgetattr)(int fd, termios* settings);
  int (*tcsetattr)(int fd, int when, const termios* settings);
  int (*tcflush)(int fd, int queue);
  pid_t (*tcgetpgrp)(int fd);
  pid_t (*tcgetsid)(int fd);
  int (*isatty)(int fd);
  char* (*getcwd)(char* buffer, size_t size);
  ssize_t (*flistxattr)(int fd, char* names, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
  int (*sigaction)(int signal_number, const struct sigaction* action, struct sigaction* old);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
  sighandler_t (*signal)(int signal_number, sighandler_t handler);
  int (*raise)(int signal_number);
  pid_t (*getpgrp)();
  pid_t (*getsid)(pid_t pid);
  int (*usleep)(useconds_t microseconds);
  char* (*getenv)(const char* name);
  int (*clock_gettime)(clockid_t clock, timespec* time);
  void (*exit_at_once)(int status);  // _exit: no exit handler, no stream flushed
};

// The table in use.
PosixCalls& posix_calls();

}  // namespace zel
