// Extended attributes carried over to a replacing file, through the host's call table.
#include "posix_attributes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "posix/system.h"
#include "posix_calls.h"

namespace zel {
namespace {

PosixCalls& sys = posix_calls();

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr mode_t kGroupBits = 070;

// What a call that answers a size of 0 with the size it needs gives: asked for the size,
// then for the bytes, and again where they grew in between. nullopt, errno set, on failure.
template <typename Call>
std::optional<std::string> sized_answer(Call call) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = call(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ssize_t got = call(bytes.data(), bytes.size());
    if (got >= 0) {
      bytes.resize(static_cast<std::size_t>(got));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;  // errno is ERANGE
}

std::optional<std::string> attribute(int fd, const char* name) {
  return sized_answer([&](char* buffer, std::size_t size) { return sys.fgetxattr(fd, name, buffer, size); });
}

// The permissions (0 to 7) of an access ACL's owning-group entry; 0 where `acl` is not a
// version-2 ACL with one. An ACL is a 4-byte version and then 8-byte entries: a 16-bit
// tag, 16-bit permissions and a 32-bit id, little-endian.
mode_t owning_group_permissions(std::string_view acl) {
  constexpr std::uint32_t kVersion = 2, kOwningGroupTag = 4;
  auto number = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(acl[at + i]);
    return value;
  };
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || number(0, 4) != kVersion) return 0;
  for (std::size_t at = 4; at < acl.size(); at += 8)
    if (number(at, 2) == kOwningGroupTag) return number(at + 2, 2) & 07;
  return 0;
}

// Takes from the file's group bits (with an ACL, its mask, which bounds every entry but
// the owner's and the others') each permission that `allowed` (0 to 7) lacks. A file that
// cannot be narrowed is a failure: it would be more open than the old one.
HostStatus narrow_group_bits(int fd, mode_t allowed) {
  struct stat info;
  if (sys.fstat(fd, &info) != 0) return posix::from_errno(errno);
  mode_t mode = info.st_mode & 07777;
  mode_t narrowed = mode & ~(kGroupBits & ~(allowed << 3));
  if (narrowed != mode && sys.fchmod(fd, narrowed) != 0) return posix::from_errno(errno);
  return {};
}

// Gives the new file the old one's access ACL, or takes off one that the old did not have.
HostStatus copy_access_acl(int from_fd, int to_fd) {
  if (std::optional<std::string> acl = attribute(from_fd, kAccessAcl)) {
    if (sys.fsetxattr(to_fd, kAccessAcl, acl->data(), acl->size(), 0) != 0)
      return narrow_group_bits(to_fd, owning_group_permissions(*acl));
    return {};
  }
  if (errno == ENOTSUP) return {};  // a file system without ACLs
  // An ACL that cannot be read may have kept the group out.
  if (errno != ENODATA) return narrow_group_bits(to_fd, 0);
  // A new file takes its directory's default ACL, which may let in users the old one kept out.
  if (sys.fgetxattr(to_fd, kAccessAcl, nullptr, 0) >= 0 && sys.fremovexattr(to_fd, kAccessAcl) != 0)
    return narrow_group_bits(to_fd, 0);
  return {};
}

// The other namespaces (`system.`) hold the file system's own records, not the file's.
bool is_carried_over(std::string_view name) {
  return name.starts_with("user.") || name.starts_with("trusted.") || name.starts_with("security.");
}

}  // namespace

HostStatus copy_extended_attributes(int from_fd, int to_fd) {
  // The ACL is asked for by name, so that a list that cannot be read still leaves it right.
  if (HostStatus access = copy_access_acl(from_fd, to_fd); !access.ok()) return access;
  std::optional<std::string> names =
      sized_answer([&](char* buffer, std::size_t size) { return sys.flistxattr(from_fd, buffer, size); });
  if (!names) return {};
  // The names follow one another, each ended by a NUL.
  for (std::size_t at = 0; at < names->size();) {
    std::string name = names->c_str() + at;
    at += name.size() + 1;
    if (!is_carried_over(name)) continue;
    if (std::optional<std::string> value = attribute(from_fd, name.c_str()))
      sys.fsetxattr(to_fd, name.c_str(), value->data(), value->size(), 0);
  }
  return {};
}

}  // namespace zel
