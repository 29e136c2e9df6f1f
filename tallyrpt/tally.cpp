#include "tally.h"

namespace zel {

void record_download(TallyTable& table, const Text& name, CallSite at) {
  if (auto found = table.index.find(name.view()); found != table.index.end()) {
    Single& count = table.counts[found->second];
    count = add_single(count, 1, at);
    return;
  }
  Text copy;
  assign_text(copy, name, at);
  table.names.push_back(std::move(copy));
  table.counts.push_back(1);
  table.index.emplace(std::string(name.view()), table.size());
}

void read_download_log(Program& program, TallyTable& table, DownloadRecord& record) {
  FileTable& files = program.files();
  ListInputReader& reader = program.reader();
  program.console().write_console_line("Inputting download.txt file");
  files.open_text_file(kDownloadLogPath, 1, FileMode::Input);
  while (!files.end_of_file(1)) {
    reader.begin_read(1);
    for (Text& item : record.items) reader.read_text_item(item);
    reader.end_read();
    if (compare_text(record.items[0], "(D)") == 0) record_download(table, record.items[4]);
  }
  files.close_text_file(1);
}

}  // namespace zel
