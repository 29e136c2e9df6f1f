// TALLYRPT's first phase: the downloads of each file name, counted from the download log.
//
// The log is a stream of list-input items taken eight at a time, wherever the line ends
// fall; a record whose item 1 is exactly "(D)" is a download of the file named by item 5.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "numbers.h"
#include "program.h"
#include "text.h"

namespace zel {

constexpr std::int32_t kTallyrptPool = 43338;
constexpr std::string_view kDownloadLogPath = "c:\\zel\\download.txt";

// The distinct names in the order first seen, each with its count. 1-based: entry 0 is
// never used. The index finds a name's entry while the log is read; it is not kept up to
// date by the sort.
struct TallyTable {
  std::vector<Text> names = std::vector<Text>(1);
  std::vector<Single> counts = std::vector<Single>(1);
  std::size_t size() const { return names.size() - 1; }

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index;
};

// The eight items of the record being read; they keep the last record's values.
struct DownloadRecord {
  std::array<Text, 8> items;
};

void record_download(TallyTable& table, const Text& name, CallSite at = {});
void read_download_log(Program& program, TallyTable& table, DownloadRecord& record);

}  // namespace zel
