// TALLYRPT: counts the downloads in the log, joins them against the list of offered files
// and writes the unpopular-files listing.
#include "command_line.h"
#include "program.h"
#include "tally.h"
#include "tallyrpt.h"

namespace {

constexpr zel::ProgramInfo kTallyrpt{
    "tallyrpt",
    "usage: tallyrpt [--help | --version]\n"
    "\n"
    "Counts the downloads in the log C:\\ZEL\\DOWNLOAD.TXT, joins them against the list of\n"
    "offered files C:\\ZEL\\ZELFILES.LST and writes C:\\ZEL\\UNPOP.TXT: one line per offered\n"
    "file, with its download count. The listing is replaced only when it is complete.\n",
    "Exit status: 0 when the listing is written; otherwise the number of the error\n"
    "reported on the standard output (53 File not found, 14 Out of string space, ...);\n"
    "2 for a usage error."};

}  // namespace

int main(int argc, char** argv) {
  return zel::run_main(argc, argv, kTallyrpt, zel::kTallyrptModule, zel::kTallyrptPool, zel::run_tallyrpt);
}
