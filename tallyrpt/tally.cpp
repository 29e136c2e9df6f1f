/*
 * Turns the log into one count per name, looking names up through the hash slots; a new name
 * extends names, counts and slots together.
 */
#include "tally.h"

#include <utility>

namespace zel {

void TallyTable::reserve_slot() {
  // With 1024 slots the 512th name still fits, as 2 * 512 is 1024; the 513th doubles them to 2048.
  if (2 * (size() + 1) <= slots.size()) return;
  std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(2 * slots.size()));
  for (const Slot& slot : old)
    if (slot.entry != 0) slot_of(names[slot.entry].view()) = slot;
}

void TallyTable::add_name(std::string_view name, CallSite at) {
  Text copy;
  assign_text(copy, name, at);
  // Growing replaces the slots, so it must come before slot_of picks the one to fill.
  reserve_slot();
  names.push_back(std::move(copy));
  counts.push_back(1);
  slot_of(name) = {NameWords(name), static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(size())};
}

void read_download_log(Program& program, TallyTable& table, DownloadRecord& record) {
  FileTable& files = program.files();
  ListInputReader& reader = program.reader();
  program.console().write_console_line("Inputting download.txt file");
  files.open_text_file(kDownloadLogPath, 1, FileMode::Input);
  while (!files.end_of_file(1)) {
    reader.begin_read(1);
    reader.read_records(record.items, [&](const auto& items) {
      if (same_text(items[0], kDownloadMark)) record_download(table, items[4]);
    });
    reader.end_read();
  }
  files.close_text_file(1);
}

}  // namespace zel
