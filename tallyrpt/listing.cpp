/*
 * Joins the sorted tally with the file list. The sort must come before write_listing, whose binary
 * search relies on name order, while names cut from the file list keep their own order. A name and
 * its count share one index, so the sort is given both tables and a name's position leads straight
 * to its count.
 */
#include "listing.h"

#include <algorithm>

#include "gap_sort.h"

namespace zel {

void sort_tally(Program& program, TallyTable& table, Text& spare) {
  program.console().write_console_line("Sorting download names");
  gap_sort(table.names, table.size(), &table.counts, spare);
}

Text cut_file_name(const Text& item, CallSite at) {
  std::string_view word = item.view().substr(0, item.view().find_first_of(" \t"));
  // README.TEXT has its point at 6, so 10 characters are kept: README.TEX. A shorter extension
  // stays whole, as substr stops at the end.
  if (std::size_t point = word.find('.'); point != std::string_view::npos)
    word = word.substr(0, point + 4);
  return left_part(item, static_cast<std::int16_t>(word.size()), at);
}

void read_file_list(Program& program, FileNameTable& table, DownloadRecord& record) {
  FileTable& files = program.files();
  ListInputReader& reader = program.reader();
  Text& item = record.items[1];
  files.open_text_file(kFileListPath, 2, FileMode::Input);
  while (!files.end_of_file(2)) {
    reader.begin_read(2);
    reader.read_text_item(item);
    reader.end_read();
    if (text_length(item) == 0) continue;
    // An item of fewer than 21 characters has an empty text here and is passed over before its
    // first byte is asked for.
    if (text_length(substring(item, 21, 1)) == 0) continue;
    if (first_byte_code(substring(item, 21, 1)) < '0') continue;
    if (first_byte_code(substring(item, 21, 1)) > '9') continue;
    Text name;
    assign_text(name, cut_file_name(item));
    table.names.push_back(std::move(name));
  }
  files.close_text_file(2);
}

void write_listing(Program& program, const TallyTable& tally, const FileNameTable& file_names) {
  FileTable& files = program.files();
  LineWriter& writer = program.writer();
  program.console().write_console_line("Compiling C:\\ZEL\\UNPOP.TXT listing");
  files.open_text_file(kListingPath, 1, FileMode::Output);
  // The tally is sorted and its names distinct: the first name not less than the entry is
  // the only one that can equal it.
  auto first = tally.names.begin() + 1;
  for (std::size_t k = 1; k <= file_names.size(); ++k) {
    const Text& name = file_names.names[k];
    auto found = std::lower_bound(first, tally.names.end(), name,
                                  [](const Text& a, const Text& b) { return compare_text(a, b) < 0; });
    writer.select_file(1);
    // For a name never downloaded the search gives the end or a greater name, so both are ruled
    // out before the count is read.
    if (found != tally.names.end() && compare_text(*found, name) == 0) {
      Single count = tally.counts[static_cast<std::size_t>(found - tally.names.begin())];
      writer.write_line(concat_text(concat_text(single_to_text(count), " "), name));
    } else {
      writer.write_line(concat_text(" 0 ", name));
    }
  }
  files.close_text_file(1);
}

}  // namespace zel
