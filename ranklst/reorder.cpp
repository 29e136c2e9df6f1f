#include "reorder.h"

#include "gap_sort.h"

namespace zel {
namespace {

// An item shorter than two characters has no blank second character: it goes with the
// second group. The second character is looked at as a text of its own, which needs room.
bool second_character_is_blank(const Text& item) {
  if (item.size() >= 2) TextPool::instance().ask(TextPool::text_size(1), kOutOfStringSpace, CallSite());
  return item.size() >= 2 && item.view()[1] == ' ';
}

}  // namespace

void reorder_listing(Program& program, LineTable& table, Text& spare) {
  FileTable& files = program.files();
  ListInputReader& reader = program.reader();
  LineWriter& writer = program.writer();

  files.open_to_replace(kRanklstListingPath, 1);
  Text item;
  while (!files.end_of_file(1)) {
    reader.begin_read(1);
    reader.read_text_item(item);
    reader.end_read();
    if (text_length(item) == 0) ++table.empty_items;
    else table.lines.push_back(std::move(item));
  }
  files.close_text_file(1);

  gap_sort(table.lines, table.size(), nullptr, spare);

  files.open_text_file(kRanklstListingPath, 1, FileMode::Output);
  auto write_group = [&](bool first_group) {
    for (std::size_t i = 1; i <= table.size(); ++i)
      if (second_character_is_blank(table.lines[i]) == first_group) {
        writer.select_file(1);
        writer.write_line(table.lines[i]);
      }
  };
  write_group(true);
  // Empty items sort before every other and have no blank second character.
  for (std::size_t i = 0; i < table.empty_items; ++i) {
    writer.select_file(1);
    writer.write_line("");
  }
  write_group(false);
  files.close_text_file(1);
}

void run_ranklst(Program& program) {
  LineTable listing;
  Text spare;
  reorder_listing(program, listing, spare);
}

}  // namespace zel
