// TALLYRPT's later phases: the tally sorted by name, the file names taken from the file
// list, and the unpopular-files listing written from both.
//
// A file-list item is a file entry when its 21st character is a digit. Its name is its
// first word (up to the first blank or TAB), ending at the third character after the
// word's first "." where it has one. The listing has one line per file entry, in file-list
// order: the count text (a blank and the digits; " 0" for a name never downloaded), one
// blank and the name, CR LF.
#pragma once

#include <vector>

#include "program.h"
#include "tally.h"
#include "text.h"

namespace zel {

constexpr std::string_view kFileListPath = "c:\\zel\\zelfiles.lst";
constexpr std::string_view kListingPath = "c:\\zel\\unpop.txt";

// The names cut from the file list, in the order accepted; 1-based.
struct FileNameTable {
  std::vector<Text> names = std::vector<Text>(1);
  std::size_t size() const { return names.size() - 1; }
};

void sort_tally(Program& program, TallyTable& table, Text& spare);
Text cut_file_name(const Text& item, CallSite at = {});
void read_file_list(Program& program, FileNameTable& table, DownloadRecord& record);
void write_listing(Program& program, const TallyTable& tally, const FileNameTable& file_names);

}  // namespace zel
