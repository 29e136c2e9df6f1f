// RANKLST on any listing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checks.h"
#include "program.h"
#include "reorder.h"

// Stores the input as the listing, runs RANKLST on it in memory, then checks how the run ended and
// what it left in the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  const std::string listing = "C:\\ZEL\\UNPOP.TXT", old(reinterpret_cast<const char*>(data), size);
  fuzzing::MemoryHost host;
  host.files[listing] = old;
  int status = Program(kRanklstModule, kRanklstPool, host).run(run_ranklst);
  fuzzing::check_run(status, host, kRanklstPool, listing, old);
  // After a failure the file still holds the input, which may end anyhow.
  if (status == 0) {
    const std::string& lines = host.files[listing];
    fuzzing::require(lines.empty() || lines.ends_with("\r\n"), "every line ends with CR LF");
  }
  return 0;
}
