// TALLYRPT on any log and file list: the input's first byte says where the log ends and
// the file list begins.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checks.h"
#include "program.h"
#include "tally.h"
#include "tallyrpt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t split = bytes.size() * data[0] / 255;
  fuzzing::MemoryHost host;
  host.files["C:\\ZEL\\DOWNLOAD.TXT"] = bytes.substr(0, split);
  host.files["C:\\ZEL\\ZELFILES.LST"] = bytes.substr(split);
  const std::string listing = "C:\\ZEL\\UNPOP.TXT", old = " 9 OLD.ZIP\r\n";
  host.files[listing] = old;
  int status = Program(kTallyrptModule, kTallyrptPool, host).run(run_tallyrpt);
  fuzzing::check_run(status, host, kTallyrptPool, listing, old);
  return 0;
}
