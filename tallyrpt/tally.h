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

  // A name's first eight bytes and its last eight, each as a word; a name of eight bytes or
  // fewer is the first word alone, with zeros after its bytes. With its length they are
  // the name itself up to 16 bytes.
  struct NameWords {
    std::uint64_t first = 0, last = 0;
    explicit NameWords(std::string_view name) {
      if (name.size() > 8) {
        std::memcpy(&first, name.data(), 8);
        std::memcpy(&last, name.data() + name.size() - 8, 8);
      } else if (!name.empty()) {  // an empty one may have no bytes at all
        std::memcpy(&first, name.data(), name.size());
      }
    }
    bool operator==(const NameWords&) const = default;
  };
  // Open addressing over a power-of-two number of slots. A slot holds its entry's number (0
  // when empty) and the name's words and length, so that a lookup compares in place; only a
  // name of more than 16 bytes is compared with the entry's text as well.
  struct Slot {
    NameWords words{std::string_view()};
    std::uint32_t size = 0;
    std::uint32_t entry = 0;
  };
  std::vector<Slot> slots = std::vector<Slot>(1024);
  // The slot that holds `name`, or the empty slot where it belongs.
  Slot& slot_of(std::string_view name) {
    NameWords words(name);
    std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash_of(name, words) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.entry == 0 || (slot.words == words && slot.size == name.size() &&
                              (name.size() <= 16 || same_text(names[slot.entry].view(), name))))
        return slot;
    }
  }
  // The two words multiplied apart and folded; the bytes between them, of a name of more
  // than 16, folded in eight at a time before.
  static std::uint64_t hash_of(std::string_view name, const NameWords& words) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u, kOther = 0xC2B2AE3D27D4EB4Fu;
    std::uint64_t hash = 0;
    for (std::size_t at = 8; at + 8 < name.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, name.data() + at, 8);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    hash = ((hash ^ words.first) * kMultiplier) ^ (words.last * kOther);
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
  if (std::uint32_t entry = table.slot_of(name).entry; entry != 0) {
    Single& count = table.counts[entry];
    count = add_single(count, 1, at);
  } else {
    table.add_name(name, at);
  }
}
void read_download_log(Program& program, TallyTable& table, DownloadRecord& record);

}  // namespace zel
