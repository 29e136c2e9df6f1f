// RANKLST: rewrites the unpopular-files listing with the least downloaded files first.
#include <memory>

#include "host.h"
#include "program.h"
#include "reorder.h"

int main() {
  std::unique_ptr<zel::Host> host = zel::make_posix_host();
  zel::Program program(zel::kRanklstModule, zel::kRanklstPool, *host);
  return program.run(zel::run_ranklst);
}
