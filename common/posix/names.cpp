// DOS paths found on the machine's file system, links and all.
#include "posix/names.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <tuple>
#include <vector>

#include "posix/system.h"

namespace zel::posix {
namespace {

// How many links a path may pass through before it counts as a loop.
constexpr int kMaxLinks = 40;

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
    if (!same_ignoring_ascii_case<char>(found, name)) continue;
    struct stat info;
    bool is_directory = sys.stat((directory + "/" + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    std::tuple<bool, bool, std::string> rank{is_directory != want_directory, found != name, std::string(found)};
    if (!best || rank < *best) best = std::move(rank);
  }
  if (errno != 0) return from_errno(errno);
  found_name = best ? std::get<2>(*best) : name;
  return {};
}

// Walks `names` from the directory `path`, which has no link in it, and leaves in `path`
// the file they name, with every link on the way replaced by what it names. A link is
// followed only when it belongs to this user or to the superuser, so that a link planted
// by another user cannot turn the run against a file elsewhere; any other is refused
// (access_denied). With `may_be_missing`, the last name need not exist (a file to be
// made); a missing directory on the way is not_found.
HostStatus expand_links(std::string& path, std::string_view names, bool may_be_missing) {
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

// A name missing on the way is a directory of the path that is not there.
HostStatus missing_as_path(HostStatus status) {
  return status.error == HostError::not_found ? failed(HostError::path_not_found, status.system_code) : status;
}

}  // namespace

std::string directory_of(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
std::string base_name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

DosNames::DosNames() {
  if (char* here = sys.getcwd(nullptr, 0)) {
    start_directory_ = here;
    std::free(here);
  } else if (errno == ENOMEM) {
    throw std::bad_alloc();
  }
}

bool DosNames::drive_exists(char drive) {
  std::optional<std::string> root = drive_root(drive);
  struct stat info;
  return root && sys.stat(root->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

HostStatus DosNames::resolve(const HostPath& path, std::string& file) {
  std::optional<std::string> root = drive_root(path.drive);
  if (!root) return failed(HostError::path_not_found);
  std::string directory = *root;
  for (std::size_t i = 0; i + 1 < path.names.size(); ++i) {
    std::string name;
    if (HostStatus found = find_entry(directory, path.names[i], true, name); !found.ok()) return found;
    std::string next = directory;
    if (HostStatus followed = expand_links(next, name, false); !followed.ok()) return missing_as_path(followed);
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
  return missing_as_path(expand_links(file, name, true));
}

std::string DosNames::machine_path(const HostPath& path) {
  std::optional<std::string> root = drive_root(path.drive);
  if (!root) return {};
  std::string named = *root;
  for (std::size_t i = 0; i < path.names.size(); ++i) {
    std::string name;
    if (!find_entry(named, path.names[i], i + 1 < path.names.size(), name).ok()) name = path.names[i];
    named += (named.ends_with('/') ? "" : "/") + name;
  }
  return named;
}

std::optional<std::string> DosNames::drive_root(char drive) {
  std::string variable = std::string("DOS_DRIVE_") + drive;
  // A variable that is set names the drive's folder, or none when it is empty (a cron
  // line's variable that was never given a value); only an absent one means the start folder.
  if (const char* root = sys.getenv(variable.c_str())) {
    if (*root == '\0') return std::nullopt;
    // Made absolute, as the walk through the path's links needs it.
    if (*root != '/' && !start_directory_.empty()) return start_directory_ + "/" + root;
    return root;
  }
  if (drive == 'C' && !start_directory_.empty()) return start_directory_;
  return std::nullopt;
}

}  // namespace zel::posix
