/*
 * Turns a path into an absolute one in two forms: upper case, fit for comparing, and a drive with
 * the components as spelled, for the host. A relative path starts from the current directory's
 * components; its own are then applied to the same list, so ".." can climb out of either.
 */
#include "dos_path.h"

#include <vector>

namespace zel {
namespace {

bool is_forbidden(unsigned char c) {
  return c < 0x20 || std::string_view("\"+,:;<=>[]|*?").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Applies the components of `part` to `names`; false when ".." climbs above the root.
bool walk(std::string_view part, std::vector<std::string>& names) {
  while (!part.empty()) {
    std::size_t end = 0;
    while (end < part.size() && !is_separator(part[end])) ++end;
    std::string_view name = part.substr(0, end);
    // The separator goes with the name before it; at the end of the text there is none to drop.
    part.remove_prefix(end < part.size() ? end + 1 : end);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (names.empty()) return false;
      names.pop_back();
      continue;
    }
    names.emplace_back(name);
  }
  return true;
}

}  // namespace

DosPath normalize_dos_path(std::string_view path, char current_drive, std::string_view current_directory,
                           CallSite at) {
  DosPath result;
  result.host.drive = upper(current_drive);
  if (path.size() >= 2 && path[1] == ':') {
    char letter = upper(path[0]);
    if (letter < 'A' || letter > 'Z') raise_error(kBadFileName, at);
    result.host.drive = letter;
    path.remove_prefix(2);
  }
  // Tested after the drive prefix is removed, so its colon passes and a later one is refused.
  for (char c : path)
    if (is_forbidden(static_cast<unsigned char>(c))) raise_error(kBadFileName, at);
  if (path.empty() || !is_separator(path[0])) walk(current_directory, result.host.names);
  if (!walk(path, result.host.names)) raise_error(kBadFileName, at);

  result.full = std::string(1, result.host.drive) + ":";
  // With no names left, as for "C:\A\..", the loop adds nothing, and the root needs its own
  // backslash.
  if (result.host.names.empty()) result.full += "\\";
  for (const std::string& name : result.host.names) {
    result.full += "\\";
    for (char c : name) result.full += upper(c);
  }
  if (result.full.size() > kMaxFullPathLength) raise_error(kBadFileName, at);
  return result;
}

}  // namespace zel
