// A run's new file beside the target it is to replace, from its creation to its commit.
// It is named `PREFIX` (`.NAME.`, after the target), random letters and the end mark
// (host_parts.h), made in mode 0600, locked, and noted in the run's record so that an
// ending signal removes it. Its owner holds its descriptor and its directory's, which finds
// it wherever the directory's path goes; a new file that its owner still holds when it goes
// (a failure, a throw) is removed. The commit gives it the old file's owner, mode and
// extended attributes and renames it over the target, or removes it where any step fails.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "posix/system.h"

namespace zel::posix {

// Until its commit a new file has this mode, which also tells one that a killed run left.
constexpr mode_t kNewFileMode = 0600;

class NewFile {
 public:
  // Makes the new file in `directory`, or fails with the cause: a directory full where no
  // file can be made any more (no free inodes), a full disk where the data has no room.
  static HostStatus create(const std::string& directory, const std::string& prefix, std::optional<NewFile>& made);

  NewFile(NewFile&&) noexcept = default;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    if (fd_.is_open()) remove();
  }

  int fd() const { return fd_.get(); }
  // Removes what a killed run left beside the target, and only that: a file named as new
  // files are for `prefix`, a regular file of one link, owned by this user, still in the
  // mode a new file has until its commit, unchanged for longer than a run lasts (a run on
  // another machine that shares the folder holds locks that this machine does not see) and
  // locked by no program. A file system that keeps no modes (FAT, exFAT, NTFS without them)
  // shows its own for every file: the mode a new file has is what this file shows.
  void remove_abandoned_beside(const std::string& directory, const std::string& prefix) const;
  // Flushes the file, gives it what `old` (the target, open at `target_fd`; none where
  // there was no target, -1) had, puts it in the place of `target_path` and syncs the
  // directory. On any failure before the rename the file is removed and the target stays
  // as it was; a failing sync after the rename is reported: the new file is in place, but
  // whether it would outlive a crash is not known.
  HostStatus commit(const std::optional<struct stat>& old, int target_fd, const std::string& target_path);
  // Drops the file, uncommitted.
  void remove();

 private:
  NewFile() = default;
  void unlink_and_close();

  UniqueFd directory_, fd_;
  std::string name_, path_;
};

// Unlinks the new file `name` of `directory`, open at `fd`; false when it could not. A full
// disk may refuse to unlink a file that still has data, so an emptied one is unlinked once
// more. Safe in a signal handler.
bool unlink_new_file(int directory, const char* name, int fd);

// Removes the new file and closes it by `close_file`. A FUSE file system unlinks an open
// file by renaming it aside, which a full disk refuses (ntfs-3g does): the file is then
// unlinked once closed. Safe in a signal handler, where `close_file` is.
template <typename CloseFile>
void remove_new_file(int directory, const char* name, int fd, CloseFile close_file) {
  bool unlinked = unlink_new_file(directory, name, fd);
  close_file();
  if (!unlinked) sys.unlinkat(directory, name, 0);
}

}  // namespace zel::posix
