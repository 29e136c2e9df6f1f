// RANKLST: rewrites the unpopular-files listing with the least downloaded files first.
#include "command_line.h"
#include "program.h"
#include "reorder.h"

namespace {

// Text order compares characters, not numbers: among the longer counts, a line with 100 comes
// before one with 12.
constexpr zel::ProgramInfo kRanklst{
    "ranklst",
    "usage: ranklst [--help | --version]\n"
    "\n"
    "Rewrites the listing C:\\ZEL\\UNPOP.TXT that tallyrpt wrote, least downloaded files\n"
    "first: the lines with a one-digit count, then all others, each group in text order.\n"
    "The listing is replaced only when the new one is complete.\n",
    "Exit status: 0 when the listing is rewritten; otherwise the number of the error\n"
    "reported on the standard output (53 File not found, 70 Permission denied, ...);\n"
    "2 for a usage error."};

}  // namespace

// The usage texts, module, pool size and run function are what set this program apart; run_main's
// result becomes the exit status unchanged.
int main(int argc, char** argv) {
  return zel::run_main(argc, argv, kRanklst, zel::kRanklstModule, zel::kRanklstPool, zel::run_ranklst);
}
