// TALLYRPT: counts the downloads in the log, joins them against the list of offered files
// and writes the unpopular-files listing.
#include <memory>

#include "host.h"
#include "program.h"
#include "tally.h"
#include "tallyrpt.h"

int main() {
  std::unique_ptr<zel::Host> host = zel::make_posix_host();
  zel::Program program(zel::kTallyrptModule, zel::kTallyrptPool, *host);
  return program.run(zel::run_tallyrpt);
}
