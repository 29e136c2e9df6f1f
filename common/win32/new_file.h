// A run's new file beside the target it replaces: made in the target's folder as
// `.NAME.`, random letters and '~' (host_parts.h), with the target's attributes (but
// read-only), DACL and, where the process may give it, owner; held from its creation to its
// commit, shared with no one, and marked for deletion until then, so that it goes with the
// process whatever ends it. What killed runs left beside the target is removed as the new
// file is made. The commit flushes it and renames it over the target by its own handle in one
// step, or, where there was no target, to the target's name only while that is still free.
#pragma once

#include <windows.h>

#include <string>

#include "host.h"
#include "win32/handles.h"

namespace zel::win32 {

struct NewFile {
  std::wstring target_path;  // the name it takes at its commit
  // The target, held open sharing nothing but the rename that replaces it; none where there
  // was no target.
  UniqueHandle target;
  std::wstring path;
  // Declared last, so that a new file dropped without its commit goes before the target's
  // hold ends.
  UniqueHandle file;
};

// Makes `made.file` for `made.target_path` (and its held target, of `target_attributes`),
// after removing what killed runs left beside the target. A folder that is not there is
// path_not_found.
HostStatus make_new_file(NewFile& made, DWORD target_attributes);

// Commits the new file over its target; on any failure the new file goes with its handle and
// the target stays as it was. Both handles are closed, the new file's first.
HostStatus commit(NewFile& made);

}  // namespace zel::win32
