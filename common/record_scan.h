// Usual records, found whole where they lie in a block: a record's items located from marks
// of its bytes, 128 of them at a time, taken with the widest vector instructions the
// processor has.
//
// An item is usual when blanks, then either
//   - a double quote, bytes that are neither a double quote, a comma nor a control byte, a
//     double quote, and blanks; its value is the bytes between the quotes; or
//   - bytes that are neither a comma nor a control byte, the first not a double quote (no
//     bytes at all is such an item too); its value is them without their trailing blanks.
// A record is usual when it is one line of usual items, ended by commas but the last, which
// CR LF ends, and lies within 128 bytes. Read by the rules of list input byte by byte, such
// a record gives the same values and the next item begins after its LF: a scanner is a
// quicker way to the same items, never a different one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zel {

constexpr std::size_t kRecordWindow = 128;  // bytes, at most
// Bytes readable after the NUL that ends the bytes a scanner is given.
constexpr std::size_t kRecordScanMargin = kRecordWindow;

// A record that a scanner found: its bytes and where its items end.
struct UsualRecord {
  static constexpr std::size_t kMostItems = 8;

  const char* from = nullptr;
  std::size_t span = 0;  // its bytes, to its LF
  std::size_t size = 0;  // its items, at most kMostItems
  // Its commas, which end its items but the last, which its CR ends: bit i for byte i, of
  // the first 64 bytes and then of the rest. An item's place is taken from them only when
  // the item is asked for, as a reader mostly wants a few of a record's items.
  std::uint64_t commas[2]{};

  // The value of item `index`: the item's bytes but its blanks before and after, and the
  // quotes around a quoted one.
  std::string_view operator[](std::size_t index) const {
    std::uint64_t low = commas[0], high = commas[1];
    // Where the item begins, after the comma before it, and where it ends, at the comma or
    // CR after it.
    std::size_t start = 0, end = span - 2;
    for (std::size_t before = 0; before < index; ++before) {
      if (low != 0) {
        start = std::countr_zero(low) + 1u;
        low &= low - 1;
      } else {
        start = 65u + std::countr_zero(high);
        high &= high - 1;
      }
    }
    if (index + 1 < size) end = first_comma(low, high);
    const char* first = from + start;
    const char* after = from + end;
    while (*first == ' ') ++first;  // the comma or CR at the end is no blank
    if (first == after) return {first, 0};
    while (after[-1] == ' ') --after;  // nor is the first byte left
    if (*first == '"') return {first + 1, static_cast<std::size_t>(after - first - 2)};
    return {first, static_cast<std::size_t>(after - first)};
  }

 private:
  static std::size_t first_comma(std::uint64_t low, std::uint64_t high) {
    return low != 0 ? static_cast<std::size_t>(std::countr_zero(low))
                    : 64 + static_cast<std::size_t>(std::countr_zero(high));
  }
};

// Finds the records of `count` usual items, `count` from 1 to UsualRecord::kMostItems, that
// lie one after another from `from`, up to `most` of them; returns how many. The bytes from
// `from` run to a NUL, and kRecordScanMargin bytes after it are readable.
using RecordScan = std::size_t (*)(const char* from, std::size_t count, UsualRecord* found, std::size_t most);

struct RecordScanner {
  std::string_view name;
  RecordScan scan;
};

// Whether the `size` bytes from `from`, fewer than kRecordWindow, hold no control byte; the
// kRecordWindow bytes from `from` are readable. All are looked at at once, without a loop
// whose end the processor would have to guess.
bool without_controls(const char* from, std::size_t size);

// The scanners that this build has and this processor runs, the plainest first and the
// quickest last; none where the compiler has no integers of 128 bits.
std::span<const RecordScanner> record_scanners();
// The scanner for a reader: the quickest, where the processor has vector instructions, or
// nullptr. Without them the plain scanner, which marks the bytes one by one, is slower
// than reading item by item.
RecordScan reading_scanner();

}  // namespace zel
