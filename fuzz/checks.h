// What must hold after any run of a program on any input; a harness aborts where it does not,
// so that the fuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "errors.h"
#include "memory_host.h"
#include "text.h"

namespace zel::fuzzing {

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// `listing` is the file the run replaces, which held `old` before it; none when empty.
inline void check_run(int status, MemoryHost& host, std::int32_t pool_capacity, const std::string& listing = "",
                      const std::string& old = "") {
  require(status == 0 || message_text(status) != "Unprintable error", "the exit status is a known one");
  require(TextPool::instance().free_bytes() == pool_capacity, "the text storage is all given back");
  require(host.open_files == 0, "no file is left open");
  if (listing.empty()) return;
  if (status != 0) {
    require(host.files[listing] == old, "a failed run leaves the listing as it was");
    return;
  }
  const std::vector<std::size_t>& writes = host.writes[listing];
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) require(writes[i] == 512, "blocks of 512 bytes but the last");
  std::size_t total = 0;
  for (std::size_t size : writes) total += size;
  require(host.files[listing].size() == total, "the listing is what was written");
}

}  // namespace zel::fuzzing
