// TALLYRPT's first phase: the downloads of each file name, counted from the download log.
//
// The log is a stream of list-input items taken eight at a time, wherever the line ends
// fall; a record whose item 1 is exactly "(D)" is a download of the file named by item 5.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "numbers.h"
#include "program.h"
#include "text.h"

namespace zel {

constexpr std::int32_t kTallyrptPool = 43338;
constexpr std::string_view kDownloadLogPath = "c:\\zel\\download.txt";
constexpr std::string_view kDownloadMark = "(D)";

// The distinct names in the order first seen, each with its count. 1-based: entry 0 is
// never used. The slots find a name's entry while the log is read, so that the tally does
// not slow down as names arrive; they are not kept up to date by the sort.
struct TallyTable {
  std::vector<Text> names = std::vector<Text>(1);
  std::vector<Single> counts = std::vector<Single>(1);
  std::size_t size() const { return names.size() - 1; }

  // Open addressing over a power-of-two number of slots, each an entry number or 0.
  std::vector<std::uint32_t> slots = std::vector<std::uint32_t>(1024);
  // The slot that holds `name`, or the empty slot where it belongs.
  std::uint32_t& slot_of(std::string_view name) {
    std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash_of(name) & mask;; i = (i + 1) & mask)
      if (slots[i] == 0 || same_text(names[slots[i]].view(), name)) return slots[i];
  }
  // Eight bytes at a time, each step multiplied and folded; a name of eight bytes or more
  // ends with its last eight (which may take some bytes twice), a shorter one is one word.
  static std::uint64_t hash_of(std::string_view name) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
    std::uint64_t hash = name.size(), word = 0;
    if (name.size() < 8) {
      if (!name.empty()) std::memcpy(&word, name.data(), name.size());  // an empty one may have no bytes at all
      hash = (hash ^ word) * kMultiplier;
      return hash ^ hash >> 32;
    }
    for (std::size_t at = 0; at + 8 < name.size(); at += 8) {
      std::memcpy(&word, name.data() + at, 8);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    std::memcpy(&word, name.data() + name.size() - 8, 8);
    hash = (hash ^ word) * kMultiplier;
    return hash ^ hash >> 32;
  }
  // Makes room for one more name, keeping at least half of the slots empty.
  void reserve_slot();
  // Adds `name`, not in the table yet, with a count of 1.
  void add_name(std::string_view name, CallSite at);
};

// The eight items of the record being read; they keep the last record's values.
struct DownloadRecord {
  std::array<Text, 8> items;
};

// Counts a download of `name`: one more for a name seen before, else a new entry.
inline void record_download(TallyTable& table, std::string_view name, CallSite at = {}) {
  if (std::uint32_t entry = table.slot_of(name); entry != 0) {
    Single& count = table.counts[entry];
    count = add_single(count, 1, at);
  } else {
    table.add_name(name, at);
  }
}
void read_download_log(Program& program, TallyTable& table, DownloadRecord& record);

}  // namespace zel
