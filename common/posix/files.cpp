// Inputs and outputs under their locks, and the holds of inputs read.
#include "posix/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "posix/locks.h"

namespace zel::posix {

HostStatus Files::open_input(const HostPath& path, InputUse use, HostHandle& handle) {
  std::string file;
  if (HostStatus found = names_.resolve(path, file); !found.ok()) return found;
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
    UniqueFd fd(retry([&] { return sys.open(file.c_str(), flags, 0); }));
    if (!fd.is_open()) return from_errno(errno);
    struct stat info;
    if (sys.fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode) ||
        (use == InputUse::read_then_replace && !S_ISREG(info.st_mode)))
      return failed(HostError::access_denied, errno);
    int locked = lock_named(fd.get(), file, LOCK_SH, true);
    if (locked == 0) {
      OpenEntry& entry = open_.add(handle);
      entry.input = std::move(fd);
      entry.on_character_device = S_ISCHR(info.st_mode);
      entry.may_wait = !S_ISREG(info.st_mode);
      entry.id = id_of(info);
      return {};
    }
    if (locked != ESTALE) return from_lock_errno(locked);
    if (attempt == 3) return failed(HostError::locked);
  }
}

HostStatus Files::open_output(const HostPath& path, HostHandle& handle) {
  std::string target;
  if (HostStatus found = names_.resolve(path, target); !found.ok()) return found;
  struct stat old;
  bool exists = sys.lstat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return from_errno(errno);
  if (exists && !S_ISREG(old.st_mode)) return failed(HostError::access_denied);
  // A file without its owner's write bit is read-only, for every user: the superuser too.
  if (exists && (old.st_mode & S_IWUSR) == 0) return failed(HostError::access_denied, EACCES);
  if (exists && sys.faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return from_errno(errno);

  // A file this run has read is still locked (see close): that lock, made exclusive, spans
  // the read and the commit; the holds of other inputs end here.
  UniqueFd held = exists ? take_hold(id_of(old)) : UniqueFd();
  release_holds();
  if (exists) {
    if (!held.is_open()) held = open_to_lock(target);
    if (!held.is_open()) return errno == ENOENT ? failed(HostError::locked, errno) : from_errno(errno);
    if (int locked = lock_named(held.get(), target, LOCK_EX, false); locked != 0)
      return locked == ESTALE ? failed(HostError::locked) : from_lock_errno(locked);
  }

  std::string directory = directory_of(target);
  std::string prefix = '.' + base_name_of(target);
  prefix.push_back('.');
  std::optional<NewFile> made;
  if (HostStatus created = NewFile::create(directory, prefix, made); !created.ok())
    return created.error == HostError::not_found ? failed(HostError::path_not_found, created.system_code) : created;
  made->remove_abandoned_beside(directory, prefix);
  OpenEntry& entry = open_.add(handle);
  entry.output.emplace(std::move(*made));
  entry.target_path = std::move(target);
  entry.target = std::move(held);
  if (exists) entry.old = old;
  return {};
}

HostStatus Files::read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read) {
  OpenEntry& entry = open_[handle];
  return entry.ahead.read(buffer, size, bytes_read, [&](char* to, std::size_t wanted, std::size_t& got) {
    ssize_t read;
    do read = sys.read(entry.input.get(), to, wanted);
    while (read < 0 && errno == EINTR);
    if (read < 0) return from_errno(errno, entry.on_character_device);
    got = static_cast<std::size_t>(read);
    return HostStatus{};
  });
}

HostStatus Files::write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written) {
  OpenEntry& entry = open_[handle];
  return write_until_done(bytes, size, bytes_written, [&](const char* from, std::size_t left) {
    ssize_t put;
    do put = sys.write(entry.output->fd(), from, left);
    while (put < 0 && errno == EINTR);
    if (put < 0 && is_disk_full(errno)) return write_refused(errno);
    if (put < 0) return WriteStep{0, from_errno(errno, entry.on_character_device)};
    return WriteStep{static_cast<std::size_t>(put), {}};
  });
}

HostStatus Files::close(HostHandle handle) {
  OpenEntry entry = open_.take(handle);
  if (!entry.output) {
    holds_.try_emplace(entry.id, std::move(entry.input));  // one already held is closed
    return {};
  }
  return entry.output->commit(entry.old, entry.target.get(), entry.target_path);
}

void Files::discard(HostHandle handle) {
  OpenEntry entry = open_.take(handle);
  if (entry.output) entry.output->remove();
}

UniqueFd Files::take_hold(FileId id) {
  auto found = holds_.find(id);
  if (found == holds_.end()) return UniqueFd();
  UniqueFd fd = std::move(found->second);
  holds_.erase(found);
  return fd;
}

}  // namespace zel::posix
