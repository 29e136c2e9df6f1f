// TALLYRPT: counts the downloads in the log, joins them against the list of offered files
// and writes the unpopular-files listing.
#include <memory>

#include "host.h"
#include "listing.h"
#include "program.h"
#include "tally.h"

int main() {
  std::unique_ptr<zel::Host> host = zel::make_posix_host();
  zel::Program program(zel::kTallyrptModule, zel::kTallyrptPool, *host);
  return program.run([](zel::Program& tallyrpt) {
    zel::TallyTable tally;
    zel::DownloadRecord record;
    zel::FileNameTable file_names;
    zel::Text spare;
    tallyrpt.console().clear_screen();
    zel::read_download_log(tallyrpt, tally, record);
    zel::sort_tally(tallyrpt, tally, spare);
    zel::read_file_list(tallyrpt, file_names, record);
    zel::write_listing(tallyrpt, tally, file_names);
  });
}
