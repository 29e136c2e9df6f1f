// List input, to the byte: how a file's bytes are cut into items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "drive.h"
#include "files.h"
#include "raises.h"
#include "rules_of_items.h"
#include "test_host.h"

namespace zel::testing {
namespace {

struct Reading {
  std::vector<std::string> items;
  int error = 0;  // the number that ended the reading, or 0 when end_of_file became true
  std::vector<std::string> record;       // the record's values at the end
  std::vector<std::int32_t> free_bytes;  // the pool's, after each whole record and at the end
};

class ReaderTest : public ::testing::Test {
 protected:
  // Each read gives a block at most, as a system may give fewer bytes than asked, so that
  // the cases' block ends fall where they are written.
  void SetUp() override {
    fresh_pool();
    host.most_read = kBlockSize;
  }

  // The ways of reading a record of items.
  enum class Way {
    one_by_one,  // read_text_item after read_text_item: each item is kept as it comes
    at_once,     // one read_text_items: the items are kept when the record is whole
    as_records,  // read_records, the pool looked at after each record
    as_records_unlooked,  // read_records, the pool looked at only at the end
  };

  // Reads as the programs do: end_of_file, then `per_read` items into the same record each
  // time, in one of the ways.
  Reading read_all(const std::string& bytes, int per_read, Way way = Way::one_by_one) {
    drive.write("ZEL/DATA.TXT", bytes);
    FileTable files(host);
    ListInputReader reader(files);
    std::vector<Text> record(static_cast<std::size_t>(per_read));
    Reading reading;
    reading.error = raised_by([&] {
      files.open_text_file("c:\\zel\\data.txt", 1, FileMode::Input);
      while (!files.end_of_file(1)) {
        reader.begin_read(1);
        if (way == Way::one_by_one) {
          for (Text& item : record) {
            reader.read_text_item(item);
            reading.items.emplace_back(item.view());
          }
        } else if (way == Way::at_once) {
          reader.read_text_items(record);
          for (const Text& item : record) reading.items.emplace_back(item.view());
        } else {
          reader.read_records(record, [&](const auto& values) {
            for (std::size_t i = 0; i < record.size(); ++i) reading.items.emplace_back(values[i]);
            if (way == Way::as_records) reading.free_bytes.push_back(TextPool::instance().free_bytes());
          });
        }
        reader.end_read();
        if (way == Way::one_by_one || way == Way::at_once)
          reading.free_bytes.push_back(TextPool::instance().free_bytes());
      }
    });
    for (const Text& item : record) reading.record.emplace_back(item.view());
    if (way == Way::as_records_unlooked) reading.free_bytes.clear();
    reading.free_bytes.push_back(TextPool::instance().free_bytes());
    return reading;
  }
  void expect_the_rules_on(const std::string& bytes);
  // Reads of a block, of a whole piece, or of any number of bytes that a system may give,
  // so that what the reader holds ends anywhere.
  void vary_reads(std::mt19937& random) {
    host.inputs_wait = random() % 2;
    std::size_t sizes[] = {kBlockSize, std::numeric_limits<std::size_t>::max(), 1 + random() % 700};
    host.most_read = sizes[random() % 3];
  }

  TempDrive drive;
  TestHost host;
};

TEST_F(ReaderTest, ItemsAreCutAsListInputCutsThem) {
  using Items = std::vector<std::string>;
  struct Case {
    std::string bytes;
    int per_read;
    Items items;
    int error;
  } cases[] = {
      {" 5 A.ZIP\r\n", 1, {"5 A.ZIP"}, 0},
      {"a,b,c\r\n", 1, {"a", "b", "c"}, 0},
      {"a,b,c\r\n", 2, {"a", "b", "c"}, kInputPastEndOfFile},
      {"\"x, y\"  ,z\r\n", 1, {"x, y", "z"}, 0},
      {"\"ab\"cd,e\r\n", 1, {"ab", "cd", "e"}, 0},
      {"\"ab\" x\r\n", 1, {"ab", "x"}, 0},
      {"\"a\r\nb\"\r\n", 1, {"a\r\nb"}, 0},
      {"\"ab", 1, {"ab"}, 0},
      {"  a b  , c\r\n\x1A", 1, {"a b", "c"}, 0},
      {"\t  abc\t \r\n", 1, {"abc\t"}, 0},
      {"a\"b  \r\n", 1, {"a\"b"}, 0},
      {"\t\"ab\"cd,e\r\n", 1, {"ab", "e"}, 0},
      {"\r\n\r\nabc\r\n", 1, {"", "", "abc"}, 0},
      {"a,\r\nb\r\n", 1, {"a", "", "b"}, 0},
      {"abc\ndef\n", 1, {"abcdef"}, 0},
      {"abc\n\rdef\r\n", 1, {"abcdef"}, 0},
      {"abc\rdef\r\n", 1, {"abc", "def"}, 0},
      {"abc\x1A" "def\r\n", 1, {"abc"}, 0},
      {std::string("a\0b\r\n", 5), 1, {"ab"}, 0},
      {"", 1, {}, 0},
      {"   ", 1, {}, kInputPastEndOfFile},
      // More cases of the same rules.
      {"abc\n\n\n\rdef\r", 1, {"abcdef"}, 0},
      {"abc\r\x1A", 1, {"abc"}, 0},
      {std::string("\"a\0b\" , c", 9), 1, {"ab", "c"}, 0},
      {"\"ab\"\rcd", 1, {"ab", "cd"}, 0},
      {"a,b,c,d,e,f,g,h\r\n(D),x\r\n", 8, {"a", "b", "c", "d", "e", "f", "g", "h", "(D)", "x"},
       kInputPastEndOfFile},
  };
  for (const Case& c : cases) {
    Reading reading = read_all(c.bytes, c.per_read);
    EXPECT_EQ(reading.items, c.items) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(reading.error, c.error) << ::testing::PrintToString(c.bytes);
  }
}

// The reader cuts `bytes` into the items that the rules cut them into, and ends as they do.
void ReaderTest::expect_the_rules_on(const std::string& bytes) {
  RulesOfItems rules(bytes);
  Reading expected;
  while (!rules.at_end()) {
    std::optional<std::string> item = rules.item();
    if (!item) {
      expected.error = kInputPastEndOfFile;
      break;
    }
    expected.items.push_back(*item);
  }
  Reading reading = read_all(bytes, 1);
  ASSERT_EQ(reading.items, expected.items) << ::testing::PrintToString(bytes);
  ASSERT_EQ(reading.error, expected.error) << ::testing::PrintToString(bytes);

  // Records of eight read at once, or as records, give what eight reads give, with the pool
  // as they leave it at every record and at the end; a record cut short by an error is not
  // handed on.
  Reading one_by_one = read_all(bytes, 8);
  std::vector<std::int32_t> at_the_end{one_by_one.free_bytes.back()};
  for (Way way : {Way::at_once, Way::as_records, Way::as_records_unlooked}) {
    Reading reading = read_all(bytes, 8, way);
    ASSERT_EQ(reading.error, one_by_one.error) << ::testing::PrintToString(bytes);
    ASSERT_EQ(reading.record, one_by_one.record) << ::testing::PrintToString(bytes);
    ASSERT_EQ(reading.free_bytes, way == Way::as_records_unlooked ? at_the_end : one_by_one.free_bytes)
        << ::testing::PrintToString(bytes);
    ASSERT_EQ(reading.items.size() % 8, 0u);
    ASSERT_LE(reading.items.size(), one_by_one.items.size());
    ASSERT_TRUE(std::equal(reading.items.begin(), reading.items.end(), one_by_one.items.begin()))
        << ::testing::PrintToString(bytes);
  }
}

TEST_F(ReaderTest, TheReaderAgreesWithTheRulesOnAnyBytes) {
  std::mt19937 random(20261231);
  const std::string alphabet = std::string("ab9 ,\r\n\"\t\x1A\x01\xE9", 12) + std::string(1, '\0');
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    std::size_t length = random() % 1400;
    for (std::size_t i = 0; i < length; ++i) {
      // Mostly letters, so that items of every length occur, across block boundaries too.
      std::size_t pick = random() % 24;
      bytes += pick < alphabet.size() ? alphabet[pick] : static_cast<char>('c' + pick % 5);
    }
    vary_reads(random);
    ASSERT_NO_FATAL_FAILURE(expect_the_rules_on(bytes));
  }
}

// Logs as operators have them, in every shape, then spoiled at random places: the reader
// (its quick way for the usual items and its byte-by-byte way for the rest) agrees with the
// rules on each.
TEST_F(ReaderTest, TheReaderAgreesWithTheRulesOnSpoiledLogs) {
  std::mt19937 random(31122026);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string specials = std::string("\" ,\r\n\t\x1A\x01", 8) + std::string(1, '\0');
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    int shape = static_cast<int>(pick(4));
    for (std::size_t record = 0, records = 1 + pick(60); record < records; ++record) {
      std::string items[8] = {pick(10) ? "(D)" : "(U)", "12-01-90", "00:00", pick(2) ? "JOHN SMITH" : "BO",
                              std::to_string(pick(100000)).append(".TXT"), std::to_string(pick(1000000)), "2400",
                              "Z"};
      if (pick(40) == 0) items[3] = std::string(500 + pick(1500), 'L');  // across blocks
      bytes += log_line(shape, items);
    }
    spoil(bytes, pick(6), specials, random);
    vary_reads(random);
    ASSERT_NO_FATAL_FAILURE(expect_the_rules_on(bytes));
  }
}

TEST_F(ReaderTest, ItemsRunOverBlockBoundaries) {
  // A 600-byte quoted item, and a CR LF split by the block boundary.
  std::string quoted(600, 'q');
  std::string plain(510, 'p');
  Reading reading = read_all("\"" + quoted + "\"\r\n" + plain + "\r\nnext\r\n", 1);
  EXPECT_EQ(reading.items, (std::vector<std::string>{quoted, plain, "next"}));
  EXPECT_EQ(reading.error, 0);

  std::string crossing(511, 'c');  // its CR is byte 512, its LF the first of the next block
  reading = read_all(crossing + "\r\nz", 1);
  EXPECT_EQ(reading.items, (std::vector<std::string>{crossing, "z"}));
}

TEST_F(ReaderTest, BytesAfterTheEndMarkAreNeverRead) {
  // The first block ends with the mark: whether the file is read a block at a time or a
  // whole piece at once, no read comes after it, and no byte after it.
  for (bool inputs_wait : {true, false})
    for (std::size_t most_read : {kBlockSize, kBlocksAhead * kBlockSize}) {
      host.inputs_wait = inputs_wait;
      host.most_read = most_read;
      int reads_before = host.calls(Call::read);
      Reading reading = read_all(std::string(511, 'a') + "\x1A" + std::string(600, 'b'), 1);
      EXPECT_EQ(reading.items, (std::vector<std::string>{std::string(511, 'a')}));
      EXPECT_EQ(host.calls(Call::read) - reads_before, 1);
    }
}

// Where reads may wait, one host read per block; else one for kBlocksAhead blocks at once.
// Either way each read comes when the bytes held run out, and a read that gives fewer bytes
// than asked, as a system may, is not yet the end: only one that gives none is.
TEST_F(ReaderTest, HostReadsOfAFile) {
  constexpr int kAhead = static_cast<int>(kBlocksAhead);
  constexpr std::size_t kLong = kBlocksAhead * kBlockSize + 904;  // then a block and 392 bytes
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::size_t size;
    bool inputs_wait;
    std::size_t most_read;
    int reads;
  } cases[] = {
      {2000, true, kAll, 5}, {2000, false, kAll, 2}, {2000, false, kBlockSize, 5}, {2000, false, 1000, 3},
      {kLong, false, kAll, 3}, {kLong, true, kAll, kAhead + 3},
  };
  for (const Case& c : cases) {
    host.inputs_wait = c.inputs_wait;
    host.most_read = c.most_read;
    std::string bytes = "x\r\n";
    while (bytes.size() < c.size) bytes += std::string(98, 'y') + "\r\n";
    bytes.resize(c.size);
    drive.write("ZEL/DATA.TXT", bytes);
    FileTable files(host);
    ListInputReader reader(files);
    Text item;
    std::size_t items_bytes = 0;
    int reads_before = host.calls(Call::read);
    int error = raised_by([&] {
      files.open_text_file("c:\\zel\\data.txt", 1, FileMode::Input);
      reader.begin_read(1);
      reader.read_text_item(item);
      EXPECT_EQ(host.calls(Call::read) - reads_before, 1) << c.size << " " << c.inputs_wait << " " << c.most_read;
      while (!files.end_of_file(1)) {
        reader.read_text_item(item);
        items_bytes += item.size() + 2;
      }
    });
    EXPECT_EQ(error, 0);
    EXPECT_EQ(items_bytes, c.size - 1) << "the bytes after the first line, and the line end that the last one lacks";
    EXPECT_EQ(host.calls(Call::read) - reads_before, c.reads) << c.size << " " << c.inputs_wait << " " << c.most_read;
  }
}

// Records of eight usual items, of one length each time, whose first bytes a block's end
// leaves at every offset of a record in turn: reads of a block, or of fewer bytes than a
// record, as a system may give them, and records up to the longest that is taken whole and
// one byte longer. The carried bytes go on to give the items as they lie, and the reader
// agrees with the rules, whichever way it reads.
TEST_F(ReaderTest, RecordsCutAtEveryOffsetByABlockEnd) {
  for (std::size_t length : {std::size_t{25}, std::size_t{51}, std::size_t{97}, kRecordWindow, kRecordWindow + 1})
    for (std::size_t most_read : {kBlockSize, std::size_t{200}, std::size_t{61}})
      for (bool inputs_wait : {false, true}) {
        host.inputs_wait = inputs_wait;
        host.most_read = most_read;
        std::string bytes;
        std::vector<std::string> items;
        // Block ends at multiples of a read fall at every offset of a record of an odd length
        // within `length` reads, and of an even one at every even offset.
        for (std::size_t i = 0; bytes.size() < (length + 2) * most_read; ++i) {
          std::string name = "F" + std::to_string(i);
          name.append(length - 18 - name.size(), 'N');
          const std::string record[8] = {"(D)", "d", "t", "u", name, "1", "2", "Z"};
          bytes += log_line(3, record);
          items.insert(items.end(), std::begin(record), std::end(record));
        }
        ASSERT_EQ(bytes.size() % length, 0u);
        const std::string where = std::to_string(length) + "-byte records, reads of " +
                                  std::to_string(most_read) + (inputs_wait ? ", block by block" : "");
        ASSERT_NO_FATAL_FAILURE(expect_the_rules_on(bytes)) << where;
        Reading reading = read_all(bytes, 8, Way::as_records);
        EXPECT_EQ(reading.error, 0) << where;
        EXPECT_EQ(reading.items, items) << where;
      }
}

// Every host read of a file lands at one place of the reader's bytes, aligned, also after
// the first bytes of a record were carried on before it: the system copies to such a place
// quickest. Here the records are cut by the block ends, and where records are taken whole
// one reading of records runs on over a block's end.
TEST_F(ReaderTest, EveryHostReadLandsAtOneAlignedPlace) {
  std::string log;
  for (int i = 0; i < 3000; ++i)
    log += "(D),12-01-90,08:00,JOHN SMITH,F" + std::to_string(100000 + i) + ".ZIP,1,2,OK\r\n";
  drive.write("ZEL/DATA.TXT", log);
  std::span<const RecordScanner> scanners = record_scanners();
  bool vector_scanner = std::any_of(scanners.begin(), scanners.end(),
                                    [](const RecordScanner& scanner) { return scanner.name != "plain"; });
  for (std::size_t most_read : {kBlockSize, std::size_t{333}, std::numeric_limits<std::size_t>::max()}) {
    host.most_read = most_read;
    host.read_places.clear();
    FileTable files(host);
    ListInputReader reader(files);
    std::vector<Text> record(8);
    bool read_on_over_a_block_end = false;
    files.open_text_file("c:\\zel\\data.txt", 1, FileMode::Input);
    while (!files.end_of_file(1)) {
      reader.begin_read(1);
      int reads_before = host.calls(Call::read);
      reader.read_records(record, [&](const auto&) {
        read_on_over_a_block_end = read_on_over_a_block_end || host.calls(Call::read) != reads_before;
      });
      reader.end_read();
    }
    files.close_text_file(1);
    ASSERT_GT(host.read_places.size(), 2u) << "reads of " << most_read;
    for (const char* place : host.read_places) EXPECT_EQ(place, host.read_places.front()) << "reads of " << most_read;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host.read_places.front()) % kReadAlignment, 0u);
    if (vector_scanner) {
      EXPECT_TRUE(read_on_over_a_block_end) << "reads of " << most_read;
    }
  }
}

TEST_F(ReaderTest, ItemLimits) {
  std::string longest(32767, 'x');
  Reading reading = read_all(longest + "   \r\n", 1);
  ASSERT_EQ(reading.items.size(), 1u);
  EXPECT_EQ(reading.items[0].size(), 32767u);
  EXPECT_EQ(reading.error, 0);

  EXPECT_EQ(read_all(longest + "x", 1).error, kIllegalFunctionCall);
  EXPECT_EQ(read_all("\"" + longest + "x\"", 1).error, kIllegalFunctionCall);

  fresh_pool(TextPool::file_record_size(15) + 10);  // the file's record, and a text of 8 bytes
  EXPECT_EQ(read_all("12345678\r\n", 1).error, 0);
  EXPECT_EQ(read_all("123456789\r\n", 1).error, kOutOfStringSpace);
}

// An item one byte longer than the longest text is refused with 5 wherever it lies: whole in
// what one read of a piece holds (at the file's start, or at the start of its second piece)
// and ended there, where it is taken in one step, or across the pieces; quoted or not; read
// alone, in a record of eight, or as records. Its length is checked before its room is asked
// for: a pool too small for it changes nothing, while the longest text itself gives 14 there.
TEST_F(ReaderTest, AnItemLongerThanTheLongestTextIsRefusedWhereverItLies) {
  const std::string line = "(D),d,t,u,F.ZIP,1,2,3456789012\r\n";
  ASSERT_EQ(kHostPiece % line.size(), 0u);
  struct End {
    const char* before;  // the items of its record before it
    const char* after;
  } ends[] = {
      {"(D),d,t,u,", ",1,2,3\r\n"},
      {"(D),d,t,u,1,2,3,", "\r\n"},
      {"(D),d,t,u,1,2,3,", "   \r\n"},
      {"(D),d,t,u,1,2,3,", ""},
  };
  const std::int32_t small_pool = TextPool::file_record_size(15) + 20000;
  for (std::size_t lines_before : {std::size_t{0}, kHostPiece / line.size(), 40000 / line.size()})
    for (const End& end : ends)
      for (bool quoted : {false, true})
        for (std::size_t most_read : {kBlockSize, std::numeric_limits<std::size_t>::max()})
          for (std::size_t length : {TextPool::kMaxTextLength, TextPool::kMaxTextLength + 1})
            for (std::int32_t pool : {1 << 30, small_pool})
              for (Way way : {Way::one_by_one, Way::at_once, Way::as_records}) {
                std::string bytes;
                for (std::size_t i = 0; i < lines_before; ++i) bytes += line;
                std::string item(length, 'x');
                bytes.append(end.before).append(quoted ? "\"" + item + "\"" : item).append(end.after);
                fresh_pool(pool);
                host.most_read = most_read;
                Reading reading = read_all(bytes, way == Way::one_by_one ? 1 : 8, way);
                std::size_t longest = 0;
                for (const std::string& value : reading.items) longest = std::max(longest, value.size());
                int expected = length > TextPool::kMaxTextLength ? kIllegalFunctionCall
                               : pool == small_pool                ? kOutOfStringSpace
                                                                   : 0;
                const std::string where = "after " + std::to_string(lines_before) + " lines, before " +
                                          ::testing::PrintToString(end.after) + (quoted ? ", quoted" : "") +
                                          ", reads of " + std::to_string(most_read) + ", the way " +
                                          std::to_string(static_cast<int>(way)) + ", pool " + std::to_string(pool);
                ASSERT_EQ(reading.error, expected) << length << " bytes " << where;
                if (expected == 0) ASSERT_EQ(longest, length) << where;
                else ASSERT_LE(longest, line.size()) << "only the short items before it are delivered, " << where;
              }
}

// A record's items ask for their room one by one, each while the old value of its own
// variable still holds: the pool runs out at the exact item, with the items before it
// assigned and the rest as they were.
TEST_F(ReaderTest, ARecordRunsOutOfRoomAtTheExactItem) {
  const std::string log = "aaaa,bbbbbb,cc,dddddd\r\nee,ffff,gggggggggg,h\r\n";
  const std::int32_t record = TextPool::file_record_size(15);
  struct Case {
    std::int32_t room;
    int error;
    std::vector<std::string> record;
  } cases[] = {
      // The first record takes 6 + 8 + 4 + 8 = 26 bytes; the second needs 4, 6 and then
      // 12 for its third item while that item's old value holds 4 of them.
      {26 + 8, 0, {"ee", "ffff", "gggggggggg", "h"}},
      {26 + 7, kOutOfStringSpace, {"ee", "ffff", "cc", "dddddd"}},
      {25, kOutOfStringSpace, {"aaaa", "bbbbbb", "cc", ""}},
      {5, kOutOfStringSpace, {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    for (Way way : {Way::one_by_one, Way::at_once, Way::as_records, Way::as_records_unlooked}) {
      fresh_pool(record + c.room);
      Reading reading = read_all(log, 4, way);
      EXPECT_EQ(reading.error, c.error) << c.room << " read the way " << static_cast<int>(way);
      EXPECT_EQ(reading.record, c.record) << c.room << " read the way " << static_cast<int>(way);
    }
  }
}

TEST_F(ReaderTest, ReadOperationsOnTheWrongFile) {
  drive.write("ZEL/DATA.TXT", "abc\r\n");
  FileTable files(host);
  ListInputReader reader(files);
  files.open_text_file("c:\\zel\\data.txt", 1, FileMode::Input);
  files.open_text_file("c:\\zel\\out.txt", 2, FileMode::Output);
  EXPECT_EQ(raised_by([&] { reader.begin_read(0); }), kBadFileNameOrNumber);
  EXPECT_EQ(raised_by([&] { reader.begin_read(256); }), kBadFileNameOrNumber);
  EXPECT_EQ(raised_by([&] { reader.begin_read(3); }), kBadFileNameOrNumber);
  EXPECT_EQ(raised_by([&] { reader.begin_read(2); }), kInputPastEndOfFile);
  EXPECT_EQ(raised_by([&] { files.end_of_file(3); }), kBadFileNameOrNumber);
  EXPECT_EQ(raised_by([&] { files.end_of_file(2); }), kBadFileMode);
}

TEST_F(ReaderTest, TheEndOfFileTestConsumesNothing) {
  drive.write("ZEL/DATA.TXT", " \r\n");
  FileTable files(host);
  ListInputReader reader(files);
  files.open_text_file("c:\\zel\\data.txt", 1, FileMode::Input);
  EXPECT_FALSE(files.end_of_file(1));
  EXPECT_FALSE(files.end_of_file(1)) << "a blank and a line end are still data";
  Text item;
  reader.begin_read(1);
  reader.read_text_item(item);
  reader.end_read();
  EXPECT_EQ(item.view(), "");
  EXPECT_TRUE(files.end_of_file(1));
  EXPECT_TRUE(files.end_of_file(1));
}

TEST_F(ReaderTest, HostReadFailures) {
  struct Case {
    HostStatus status;
    int error;
  } cases[] = {
      {{HostError::locked}, kPermissionDenied},
      {{HostError::access_denied}, kPathFileAccessError},
      {{HostError::other}, kPathFileAccessError},
      {{HostError::device_failed, DeviceFailure::not_ready, false}, kDiskNotReady},
      {{HostError::device_failed, DeviceFailure::general, true}, kDeviceIOError},
  };
  for (const Case& c : cases) {
    host.fail(Call::read, c.status);
    EXPECT_EQ(read_all("abc\r\n", 1).error, c.error);
  }
  // A failure at the second block, under read_text_item rather than end_of_file; a file
  // whose reads never wait asks for a whole piece a read, of which the system gives a block,
  // and the failure comes when the bytes before it run out all the same.
  for (bool inputs_wait : {true, false}) {
    host.inputs_wait = inputs_wait;
    host.fail(Call::read, HostError::locked, 2);
    Reading reading = read_all(std::string(600, 'x'), 1);
    EXPECT_EQ(reading.error, kPermissionDenied);
    EXPECT_TRUE(reading.items.empty());

    // Under the record that runs over into the second block, or begins the third: the records
    // before it are read and assigned, whichever way they are read.
    std::string log;
    for (int i = 0; i < 100; ++i) log += "(D),L" + std::to_string(i) + ",X\r\n";
    for (auto [block, last] : {std::pair{2, "L46"}, std::pair{3, "L93"}}) {
      host.fail(Call::read, HostError::locked, block);
      Reading one_by_one = read_all(log, 3);
      EXPECT_EQ(one_by_one.error, kPermissionDenied);
      EXPECT_EQ(one_by_one.record, (std::vector<std::string>{"(D)", last, "X"})) << "the next runs into the block";
      for (Way way : {Way::as_records, Way::as_records_unlooked}) {
        host.fail(Call::read, HostError::locked, block);
        reading = read_all(log, 3, way);
        EXPECT_EQ(reading.error, kPermissionDenied);
        EXPECT_EQ(reading.record, one_by_one.record);
      }
    }
  }
}

// A record that the end of a block cuts is read on only where its items before the cut
// surely fit: where they do not, the pool runs out before the next block is read, which
// here would fail.
TEST_F(ReaderTest, TheRoomOfARecordBeforeABlockEnd) {
  std::string log;
  for (int i = 0; i < 54; ++i) log += "(D),A,X\r\n";  // records of 6 + 4 + 4 bytes of room
  // Its first item, of 22, ends before byte 512; its second runs into the next block.
  log.append("(").append(18, 'D').append("),BBBBBBBBBB,X\r\n");
  for (Way way : {Way::one_by_one, Way::as_records, Way::as_records_unlooked}) {
    fresh_pool(TextPool::file_record_size(15) + 14 + 20);
    host.forget_failures();
    host.fail(Call::read, HostError::locked, 2);
    Reading reading = read_all(log, 3, way);
    EXPECT_EQ(reading.error, kOutOfStringSpace) << "read the way " << static_cast<int>(way);
    EXPECT_EQ(reading.record, (std::vector<std::string>{"(D)", "A", "X"}));
  }
}

// A record that is not usual, whole before a block's end, is read item by item before the
// next block is read: only the line after it runs into that block. Here that read fails, so
// reading the next block early would lose the record. Its TAB lies in either half of the
// bytes left in the block.
TEST_F(ReaderTest, ARecordThatIsNotUsualBeforeABlockEnd) {
  for (std::size_t tab_at : {10u, 80u}) {
    std::string log;
    for (int i = 0; i < 30; ++i) log += "(D),F" + std::to_string(1000 + i) + ",X\r\n";  // 13 bytes each
    log += "(D),F99,X\r\n";
    log += "(D)," + std::string(tab_at - 4, 'Y') + "\tZ,X\r\n";
    const std::string tabbed = "(D)," + std::string(tab_at - 4, 'Y') + "\tZ";
    log.append("(D),CUT").append(512 - log.size() - 7 + 10, 'C').append(",X\r\n");  // cut 10 bytes on
    ASSERT_GT(log.size(), 512u);
    for (Way way : {Way::one_by_one, Way::as_records, Way::as_records_unlooked}) {
      host.forget_failures();
      host.fail(Call::read, HostError::locked, 2);
      Reading reading = read_all(log, 3, way);
      EXPECT_EQ(reading.error, kPermissionDenied) << "read the way " << static_cast<int>(way);
      EXPECT_EQ(reading.record, (std::vector<std::string>{"(D)", tabbed.substr(4), "X"}))
          << "TAB at " << tab_at << ", read the way " << static_cast<int>(way);
    }
  }
}

// Records are taken whole only by a scanner with vector instructions. Without one, as on a
// processor without SSE2, the plain scanner would be slower than reading item by item, and
// each read of records reads one record so.
TEST_F(ReaderTest, RecordsAreTakenWholeOnlyWithVectorInstructions) {
  std::string log;
  for (int i = 0; i < 20; ++i) log += "(D),F" + std::to_string(i) + ".ZIP,X\r\n";
  drive.write("ZEL/DATA.TXT", log);
  FileTable files(host);
  ListInputReader reader(files);
  std::vector<Text> record(3);
  int reads = 0, records = 0;
  files.open_text_file("c:\\zel\\data.txt", 1, FileMode::Input);
  while (!files.end_of_file(1)) {
    reader.begin_read(1);
    reader.read_records(record, [&](const auto&) { ++records; });
    reader.end_read();
    ++reads;
  }
  files.close_text_file(1);
  EXPECT_EQ(records, 20);
  std::span<const RecordScanner> scanners = record_scanners();
  bool vector_scanner = std::any_of(scanners.begin(), scanners.end(),
                                    [](const RecordScanner& scanner) { return scanner.name != "plain"; });
  if (vector_scanner) EXPECT_LT(reads, records) << "the usual lines are taken whole";
  else EXPECT_EQ(reads, records) << "every record is read item by item";
}

// What a reader of records does inside its visit: it takes room from the pool, which is
// then as the assignments before leave it; and when it raises, the record it was handed is
// the one in the targets.
TEST_F(ReaderTest, AVisitOfARecord) {
  drive.write("ZEL/DATA.TXT", "a,bb\r\nccc,dddd\r\neeeee,ffffff\r\n");
  FileTable files(host);
  ListInputReader reader(files);
  std::vector<Text> record(2);
  Text copy;
  std::vector<std::int32_t> free_bytes;
  int records = 0;
  int error = raised_by([&] {
    files.open_text_file("c:\\zel\\data.txt", 1, FileMode::Input);
    while (!files.end_of_file(1)) {
      reader.begin_read(1);
      reader.read_records(record, [&](const auto& values) {
        assign_text(copy, std::string_view(values[1]));
        free_bytes.push_back(TextPool::instance().free_bytes());
        if (++records == 2) raise_error(kOverflow, {});
      });
      reader.end_read();
    }
  });
  EXPECT_EQ(error, kOverflow);
  EXPECT_EQ(record[0].view(), "ccc");
  EXPECT_EQ(record[1].view(), "dddd");
  // The record's values take 4 and 4 bytes, then 6 and 6; the copy 4, then 6.
  ASSERT_EQ(free_bytes.size(), 2u);
  std::int32_t before = free_bytes[0] + 4 + 4 + 4;
  EXPECT_EQ(free_bytes[1], before - 6 - 6 - 6);
  EXPECT_EQ(TextPool::instance().free_bytes(), before - 6 - 6 - 6);
}

}  // namespace
}  // namespace zel::testing
