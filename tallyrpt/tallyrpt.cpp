/*
 * Runs the phases in the order their data requires: the tally is complete before it is sorted, and
 * sorted before it is searched.
 */
#include "tallyrpt.h"

#include "listing.h"
#include "tally.h"

namespace zel {

void run_tallyrpt(Program& program) {
  TallyTable tally;
  DownloadRecord record;
  FileNameTable file_names;
  Text spare;
  program.console().clear_screen();
  read_download_log(program, tally, record);
  sort_tally(program, tally, spare);
  read_file_list(program, file_names, record);
  write_listing(program, tally, file_names);
}

}  // namespace zel
