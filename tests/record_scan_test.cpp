// The record scanners: each finds what the rules of list input find, on lines as logs have
// them and on lines spoiled at random places, and finds the usual lines of every log shape.
#include "record_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "rules_of_items.h"

namespace zel::testing {
namespace {

// What a scanner makes of the bytes `line` begins: the record's span and values, or nothing.
struct Scan {
  bool found = false;
  std::size_t span = 0;
  std::vector<std::string> values;
  bool operator==(const Scan&) const = default;
};

// The bytes as a block holds them: a NUL after them, then bytes that must not matter.
Scan scan_with(const RecordScanner& scanner, const std::string& bytes, std::size_t count) {
  std::string block = bytes + '\0' + std::string(kRecordScanMargin, ',');
  UsualRecord record;
  Scan scan;
  scan.found = scanner.scan(block.data(), count, &record, 1) == 1;
  if (!scan.found) return scan;
  scan.span = record.span;
  for (std::size_t i = 0; i < count; ++i) scan.values.emplace_back(record[i]);
  return scan;
}

// The rules' record of `count` items from the start of the bytes, ended as a scanner ends
// it; nothing where the data ends first.
Scan rules_on(const std::string& bytes, std::size_t count) {
  RulesOfItems rules(bytes);
  Scan scan;
  scan.found = true;
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<std::string> item = rules.item();
    if (!item) return {};
    scan.values.push_back(*item);
  }
  scan.span = rules.position();
  return scan;
}

TEST(RecordScanTest, EveryScannerFindsTheUsualLinesOfEveryShape) {
  if (record_scanners().empty()) GTEST_SKIP() << "this build has no record scanner";
  struct Case {
    std::string line;
    std::vector<std::string> values;
  } cases[] = {
      {"\"(D)\",\"12-01-90\",\"00:00\",\"JOHN SMITH\",\"F0000026.TXT\",\"1000\",\"2400\",\"Z\"\r\n",
       {"(D)", "12-01-90", "00:00", "JOHN SMITH", "F0000026.TXT", "1000", "2400", "Z"}},
      {"(D),12-01-90,00:00,\"JOHN SMITH\",F0000026.TXT,1000,2400,Z\r\n",
       {"(D)", "12-01-90", "00:00", "JOHN SMITH", "F0000026.TXT", "1000", "2400", "Z"}},
      {"(D), 12-01-90, 00:00, JOHN SMITH, F0000026.TXT, 1000, 2400, OK\r\n",
       {"(D)", "12-01-90", "00:00", "JOHN SMITH", "F0000026.TXT", "1000", "2400", "OK"}},
      {"(D),12-01-90,00:00,USER0001,F0000026.TXT,1000,2400,OK\r\n",
       {"(D)", "12-01-90", "00:00", "USER0001", "F0000026.TXT", "1000", "2400", "OK"}},
      // Blanks around quoted and plain items, empty and blank items, a quote inside a plain one.
      {" \"A\" ,  B  ,,  ,\"\", \" x \" ,y\"z,\r\n", {"A", "B", "", "", "", " x ", "y\"z", ""}},
      // A line of 128 bytes with its CR LF, the most a scanner takes.
      {std::string(119, 'w') + ",,,,,,,\r\n", {std::string(119, 'w'), "", "", "", "", "", "", ""}},
  };
  for (const RecordScanner& scanner : record_scanners()) {
    for (const Case& c : cases) {
      Scan scan = scan_with(scanner, c.line, 8);
      EXPECT_TRUE(scan.found) << scanner.name << " on " << ::testing::PrintToString(c.line);
      EXPECT_EQ(scan.values, c.values) << scanner.name << " on " << ::testing::PrintToString(c.line);
      EXPECT_EQ(scan.span, c.line.size()) << scanner.name << " on " << ::testing::PrintToString(c.line);
    }
    EXPECT_FALSE(scan_with(scanner, std::string(120, 'w') + ",,,,,,,\r\n", 8).found) << scanner.name;

    // All the lines one after another, then a line cut short, in one call.
    std::string lines;
    for (const Case& c : cases) lines += c.line;
    lines += "a,b,c\r\n";
    std::string block = lines + '\0' + std::string(kRecordScanMargin, ',');
    std::vector<UsualRecord> found(std::size(cases) + 2);
    ASSERT_EQ(scanner.scan(block.data(), 8, found.data(), found.size()), std::size(cases)) << scanner.name;
    const char* from = block.data();
    for (std::size_t i = 0; i < std::size(cases); from += cases[i++].line.size()) {
      EXPECT_EQ(found[i].from, from) << scanner.name << " record " << i;
      EXPECT_EQ(found[i][7], cases[i].values[7]) << scanner.name << " record " << i;
    }
    EXPECT_EQ(scanner.scan(block.data(), 8, found.data(), 3), 3u) << scanner.name << ": no more than asked for";
  }
}

// What no scanner takes, however usual the line: a count of items it cannot hold, a line
// whose end lies beyond the window, and a call that asks for no record.
TEST(RecordScanTest, EveryScannerRefusesWhatItCannotTake) {
  if (record_scanners().empty()) GTEST_SKIP() << "this build has no record scanner";
  const std::string usual = "a,b,c,d,e,f,g,h,i\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t count;
  } cases[] = {
      {"no items", "\r\n", 0},
      {"more items than a record holds", usual, UsualRecord::kMostItems + 1},
      {"a line whose CR lies past the window", std::string(150, 'w') + "\r\n", 1},
  };
  for (const RecordScanner& scanner : record_scanners()) {
    for (const Case& c : cases)
      EXPECT_EQ(scan_with(scanner, c.bytes, c.count), Scan{}) << scanner.name << ": " << c.what;
    std::string block = "a\r\n" + std::string(1, '\0') + std::string(kRecordScanMargin, ',');
    UsualRecord record;
    EXPECT_EQ(scanner.scan(block.data(), 1, &record, 0), 0u) << scanner.name << ": none asked for";
    EXPECT_EQ(record.from, nullptr) << scanner.name << ": nothing written where none was asked for";
  }
}

// Lines of every shape, and of random bytes, spoiled at random places and read from random
// places: where a scanner finds a record, the rules find the same values and end it at the
// same byte; and all scanners find the same.
TEST(RecordScanTest, EveryScannerAgreesWithTheRules) {
  if (record_scanners().empty()) GTEST_SKIP() << "this build has no record scanner";
  std::mt19937 random(20261231);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string specials = std::string("\" ,\r\n\t\x1A\x01", 8) + std::string(1, '\0');
  std::size_t found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    if (pick(4) == 0) {
      for (std::size_t i = 0, length = pick(200); i < length; ++i)
        bytes += pick(3) ? static_cast<char>('a' + pick(3)) : specials[pick(specials.size())];
    } else {
      for (int line = 0; line < 2; ++line) {
        int shape = static_cast<int>(pick(4));
        std::string items[8];
        for (int i = 0; i < 8; ++i)
          items[i] = i == 3 ? (pick(2) ? "JOHN SMITH" : "") : std::string(1 + pick(12), static_cast<char>('a' + i));
        bytes += log_line(shape, items);
      }
      spoil(bytes, pick(4), specials, random);
    }
    if (pick(4) == 0) bytes.erase(0, pick(bytes.size() + 1));
    std::size_t count = pick(3) ? 8 : 1 + pick(8);
    // A scanner is handed the bytes up to a NUL, which is no data.
    std::string data = bytes.substr(0, bytes.find('\0'));

    Scan first = scan_with(record_scanners().front(), data, count);
    for (const RecordScanner& scanner : record_scanners())
      ASSERT_EQ(scan_with(scanner, data, count), first) << scanner.name << " on " << ::testing::PrintToString(data);
    if (!first.found) continue;
    ++found;
    ASSERT_EQ(first, rules_on(data, count)) << ::testing::PrintToString(data);
  }
  EXPECT_GT(found, 3000u) << "unspoiled lines are usual";
}

// Lines of 100 and 128 bytes with their CR LF, every item quoted, with each of the bytes
// that matter put in place of each of their bytes in turn: wherever the byte falls in the
// window, every scanner finds what the rules find, or nothing; and every scanner finds each
// line that is still usual: a blank for a byte of a value or for an opening quote (the item
// is then plain), or a quote, a comma, the CR or the LF put in its own place.
TEST(RecordScanTest, EveryScannerAgreesAtEveryPlaceOfALongLine) {
  if (record_scanners().empty()) GTEST_SKIP() << "this build has no record scanner";
  const std::span<const RecordScanner> scanners = record_scanners();
  const std::string specials = std::string("\" ,\r\n\t\x01", 7);
  for (std::size_t item_size : {9u, 13u}) {
    std::string items[8];
    for (int i = 0; i < 8; ++i) items[i] = std::string(i == 7 ? 12 : item_size, static_cast<char>('a' + i));
    const std::string line = log_line(0, items);
    ASSERT_EQ(line.size(), item_size == 9 ? 100u : 128u);
    std::vector<std::size_t> found(scanners.size());
    for (std::size_t at = 0; at < line.size(); ++at)
      for (char special : specials) {
        std::string bytes = line;
        bytes[at] = special;
        Scan rules = rules_on(bytes, 8);
        for (std::size_t i = 0; i < scanners.size(); ++i) {
          Scan scan = scan_with(scanners[i], bytes, 8);
          if (!scan.found) continue;
          ++found[i];
          EXPECT_EQ(scan, rules) << scanners[i].name << " on " << ::testing::PrintToString(bytes);
        }
      }
    const std::size_t value_bytes = 7 * item_size + 12, opening_quotes = 8, quotes = 16, commas = 7, line_end = 2;
    for (std::size_t i = 0; i < scanners.size(); ++i)
      EXPECT_EQ(found[i], value_bytes + opening_quotes + quotes + commas + line_end)
          << scanners[i].name << " on the line of " << line.size() << " bytes";
  }
}

}  // namespace
}  // namespace zel::testing
