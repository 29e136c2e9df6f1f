// TALLYRPT on a drive of its own: the tally, the file list, the listing and their failures.
#include <gtest/gtest.h>

#include <string>

#include "drive.h"
#include "listing.h"
#include "raises.h"
#include "tally.h"
#include "tallyrpt.h"
#include "test_host.h"

namespace zel::testing {
namespace {

// Expected console text of a successful run, all three steps in order. It is compared whole, so
// any further byte in the output fails the test.
constexpr char kConsoleLines[] =
    "Inputting download.txt file\r\nSorting download names\r\nCompiling C:\\ZEL\\UNPOP.TXT listing\r\n";

// Builds one complete record of eight items, with `kind` as item 1 and `name` as item 5. Both go
// in as given, so a caller can pass a mark with quotes or leading blanks.
std::string record(const std::string& kind, const std::string& name) {
  return std::string(kind).append(",2026-12-01,10:00,user,").append(name).append(",1024,ok,x\r\n");
}

// A file-list line: the name, blanks up to column 20, and the rest from column 21 on.
std::string entry(const std::string& name, const std::string& rest, std::size_t width = 20) {
  // `name` must be no longer than `width`: the subtraction is unsigned, and a longer name would
  // wrap to a huge count of blanks. A.ZIP gets 15 blanks, which puts `rest` at column 21.
  return name + std::string(width - name.size(), ' ') + rest;
}

// Tests either take the whole program through run() and look at the console and listing, or take
// the log reader alone through tally_log() and look at `tally`. GoogleTest builds a new fixture
// for each test, so drive, host and tally start afresh.
class TallyrptTest : public ::testing::Test {
 protected:
  // Each call builds its own Program on the same drive and host, so a test may run several times.
  // Console output of earlier runs stays in the host until the test clears it.
  int run() {
    Program program(kTallyrptModule, kTallyrptPool, host);
    return program.run(run_tallyrpt);
  }
  // Reads the log alone into `tally`.
  int tally_log(const std::string& log) {
    // The log is replaced but `tally` is not emptied, so a test that calls this twice must reset
    // the tally in between.
    drive.write("ZEL/DOWNLOAD.TXT", log);
    Program program(kTallyrptModule, kTallyrptPool, host);
    return program.run([this](Program& tallyrpt) { read_download_log(tallyrpt, tally, items); });
  }
  std::string listing() const { return drive.read("ZEL/UNPOP.TXT"); }

  TempDrive drive;
  TestHost host;
  TallyTable tally;
  DownloadRecord items;
};

TEST_F(TallyrptTest, DownloadsAreCountedInFirstSeenOrder) {
  ASSERT_EQ(tally_log(record("(D)", "A.ZIP") + record("(D)", "A.ZIP") + record("(D)", "A.ZIP") +
                      record("(D)", "B.ZIP") + record("(D)", "A.ZIP")),
            0);
  // Entries are numbered from 1. The last A.ZIP comes after B.ZIP and must still go to entry 1,
  // giving 4 and 1.
  ASSERT_EQ(tally.size(), 2u);
  EXPECT_EQ(tally.names[1].view(), "A.ZIP");
  EXPECT_EQ(tally.counts[1], 4);
  EXPECT_EQ(tally.names[2].view(), "B.ZIP");
  EXPECT_EQ(tally.counts[2], 1);
}

TEST_F(TallyrptTest, OnlyAnExactDownloadMarkCounts) {
  // Seven records give five entries: the lower-case mark and the upload drop out. Blanks before
  // the mark and quotes around it are gone once the item is read, an empty name is an entry like
  // another, and names differing only in case stay apart.
  std::string log = record("(d)", "LOWER.ZIP") + record("  (D)", "BLANKS.ZIP") + record("\"(D)\"", "QUOTED.ZIP") +
                    record("(U)", "UPLOAD.ZIP") + record("(D)", "") + record("(D)", "file.zip") +
                    record("(D)", "FILE.ZIP");
  ASSERT_EQ(tally_log(log), 0);
  ASSERT_EQ(tally.size(), 5u);
  // The first element only fills index 0, so that the expected names line up with entries 1 to 5.
  const char* names[] = {"", "BLANKS.ZIP", "QUOTED.ZIP", "", "file.zip", "FILE.ZIP"};
  for (std::size_t i = 1; i <= 5; ++i) EXPECT_EQ(tally.names[i].view(), names[i]);
}

TEST_F(TallyrptTest, RecordsAreEightItemsWhereverTheLinesEnd) {
  // Nine items on the first line: its ninth is item 1 of the next record, which takes its
  // eighth item from the following line.
  std::string log = "(D),a,b,c,ONE.ZIP,e,f,g,(D)\r\nh,i,j,TWO.ZIP,k,l\r\nm\r\n";
  // The second record ends exactly where the data does, at "m", so the run ends without an error.
  ASSERT_EQ(tally_log(log), 0);
  ASSERT_EQ(tally.size(), 2u);
  EXPECT_EQ(tally.names[2].view(), "TWO.ZIP");
  // Seven items on a line: the record takes item 8 from the next line, and the records
  // after it are shifted.
  tally = TallyTable();
  ASSERT_EQ(tally_log("(D),a,b,c,ONE.ZIP,e,f\r\ng,(D),i,j,k,TWO.ZIP,l,m,n\r\n"), 0);
  ASSERT_EQ(tally.size(), 2u);
  EXPECT_EQ(tally.names[1].view(), "ONE.ZIP");
  EXPECT_EQ(tally.names[2].view(), "TWO.ZIP");
}

TEST_F(TallyrptTest, ALogThatEndsInsideARecordStopsTheRun) {
  drive.write("ZEL/UNPOP.TXT", "old listing\r\n");
  drive.write("ZEL/ZELFILES.LST", "");
  struct Case {
    std::string log;
  } cases[] = {{record("(D)", "A.ZIP") + "\r\n"}, {record("(D)", "A.ZIP") + "(D),a,b,c,B.ZIP,e,f\r\n"}};
  // In the first case the blank line yields one empty item, which starts a record that cannot be
  // finished; in the second, item 8 is missing.
  for (const Case& c : cases) {
    // Without this the second pass would be checked against the first pass's output, since only
    // the beginning is compared.
    host.output.clear();
    drive.write("ZEL/DOWNLOAD.TXT", c.log);
    EXPECT_EQ(run(), kInputPastEndOfFile);
    EXPECT_TRUE(host.output.starts_with("Inputting download.txt file\r\n\r\nInput past end of file in module TALLYRPT"))
        << host.output;
    EXPECT_EQ(listing(), "old listing\r\n");
  }
}

// Names that are one another's beginnings, of every length up to 24 (of one letter too, so
// that names of different lengths have the same first and last eight bytes), and long names
// alike in their first and last eight bytes but for one byte between: each is its own entry.
TEST_F(TallyrptTest, NamesDifferingInAnyByteAreApart) {
  const std::string longest = "ABCDEFGHIJKLMNOPQRSTUVWX";
  std::vector<std::string> names;
  for (std::size_t size = 1; size <= longest.size(); ++size) {
    names.push_back(longest.substr(0, size));
    names.push_back(std::string(size, 'Z'));
  }
  // Size 17 has one byte to vary, at index 8, and size 24 has eight, at 8 to 15. That makes 36
  // names, and "#" occurs in none of the 48 before them.
  for (std::size_t size = 17; size <= 24; ++size)
    for (std::size_t at = 8; at + 8 < size; ++at) {
      names.push_back(longest.substr(0, size));
      names.back()[at] = '#';
    }
  std::string log;
  // Name i is logged i % 3 + 1 times, so neighbouring entries have different counts and a download
  // credited to the wrong one shows.
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t time = 0; time <= i % 3; ++time) log += record("(D)", names[i]);
  ASSERT_EQ(tally_log(log), 0);
  ASSERT_EQ(tally.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(tally.names[i + 1].view(), names[i]);
    EXPECT_EQ(tally.counts[i + 1], static_cast<Single>(i % 3 + 1)) << names[i];
  }
}

TEST_F(TallyrptTest, TheTallyHasNoFixedCapacity) {
  std::string log;
  for (int i = 0; i < 2000; ++i) log += record("(D)", std::to_string(i + 1000) + ".ZIP");
  // 2999.ZIP is already the last of the 2000 names, so this record must raise entry 2000 to 2 and
  // add no entry.
  log += record("(D)", "2999.ZIP");
  ASSERT_EQ(tally_log(log), 0);
  EXPECT_EQ(tally.size(), 2000u);
  EXPECT_EQ(tally.counts[2000], 2);
}

TEST_F(TallyrptTest, FileNamesAreTheFirstWordOfAnEntry) {
  // An extension keeps three characters, so TEXT becomes TEX. A tab ends the name as a blank does,
  // and a point after the first word plays no part.
  struct Case {
    const char* item;
    const char* name;
  } cases[] = {
      {"FILENAME.ZIP     2048 01-01-90", "FILENAME.ZIP"},
      {"READ.ME          4096", "READ.ME"},
      {"NOPOINT            12", "NOPOINT"},
      {"LONGNAME.TEXT    100 a.b", "LONGNAME.TEX"},
      {"A.\tdescription", "A."},
      {"GAMES.ZIP", "GAMES.ZIP"},
      {"NOPOINT and a.description", "NOPOINT"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // No Program runs here, so the test renews the pool itself. It does so before `item` exists,
    // and the previous pass's item is already destroyed by then.
    fresh_pool();
    Text item;
    item.store(c.item, CallSite());
    EXPECT_EQ(cut_file_name(item).view(), c.name) << c.item;
  }
}

TEST_F(TallyrptTest, ListingLinesFollowTheFileList) {
  drive.write("ZEL/DOWNLOAD.TXT", record("(D)", "A.ZIP") + record("(D)", "C.ZIP") + record("(D)", "A.ZIP") +
                                      record("(D)", "GONE.ZIP") + record("(D)", "READ.ME"));
  // The heading is no entry. C.ZIP is listed twice, each time with its count, B.ZIP gets 0 because
  // the log lacks it, and GONE.ZIP, absent from this list, never reaches the listing.
  drive.write("ZEL/ZELFILES.LST", "Files of the week\r\n" + entry("C.ZIP", "1024 Cards\r\n") +
                                      entry("B.ZIP", "2048 Board\r\n") + entry("A.ZIP", "4096 Arcade\r\n") +
                                      entry("C.ZIP", "1024 Cards again\r\n") + entry("READ.ME", "7 notes\r\n"));
  host.display_columns_ = 80;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(host.output, kConsoleLines);
  EXPECT_TRUE(host.display.starts_with("\x1b[0;37;40m\x1b[H\x1b[2J")) << "the display is cleared, even so";
  EXPECT_EQ(host.cursor_queries, 0);
  EXPECT_EQ(listing(), " 1 C.ZIP\r\n 0 B.ZIP\r\n 2 A.ZIP\r\n 1 C.ZIP\r\n 1 READ.ME\r\n");
}

TEST_F(TallyrptTest, WhichFileListItemsAreEntries) {
  drive.write("ZEL/DOWNLOAD.TXT", "");
  // An item is an entry when, after its leading blanks are dropped, its 21st character is a digit.
  // The comma after FIRST.ZIP's digit ends that item, so one line gives two entries.
  drive.write("ZEL/ZELFILES.LST",
              entry("TWENTY.ONE", "7\r\n") +             // 21 characters, the last a digit
              entry("TWENTY.TWO", "7\r\n", 19) +         // 20: skipped
              "   " + entry("LEADING.ZIP", "5\r\n") +    // counted after the leading blanks go
              entry("NOTDIGIT.ZIP", "x\r\n") +
              entry("SLASH.ZIP", "/\r\n") +              // just below "0"
              entry("COLON.ZIP", ":\r\n") +              // just above "9"
              entry("FIRST.ZIP", "1,") + entry("SECOND.ZIP", "2\r\n") +
              "\r\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(listing(), " 0 TWENTY.ONE\r\n 0 LEADING.ZIP\r\n 0 FIRST.ZIP\r\n 0 SECOND.ZIP\r\n");
}

TEST_F(TallyrptTest, CountsOfEverySize) {
  drive.write("ZEL/DOWNLOAD.TXT", "");
  drive.write("ZEL/ZELFILES.LST", "");
  Program program(kTallyrptModule, kTallyrptPool, host);
  int status = program.run([](Program& tallyrpt) {
    TallyTable table;
    const char* names[] = {"A", "B", "C", "D", "E"};
    // The counts are set directly, as logging millions of downloads would be impractical. They
    // straddle the change of format: 9999999 is written out, 10000000 becomes 1E+07, and 16777216
    // is rounded to seven digits.
    Single counts[] = {5, 12, 10000000, 9999999, 16777216};
    for (int i = 0; i < 5; ++i) {
      // Names and counts grow together, because an entry has the same index in both.
      table.names.emplace_back();
      table.names.back().store(names[i], CallSite());
      table.counts.push_back(counts[i]);
    }
    FileNameTable file_names;
    // The order is the reverse of the table's, and Z is not in the table, so the listing must
    // follow this list and show 0 for Z.
    for (const char* name : {"E", "D", "C", "B", "A", "Z"}) {
      file_names.names.emplace_back();
      file_names.names.back().store(name, CallSite());
    }
    write_listing(tallyrpt, table, file_names);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listing(), " 1.677722E+07 E\r\n 9999999 D\r\n 1E+07 C\r\n 12 B\r\n 5 A\r\n 0 Z\r\n");
}

TEST_F(TallyrptTest, AnEmptyFileListGivesAnEmptyListing) {
  drive.write("ZEL/DOWNLOAD.TXT", record("(D)", "A.ZIP"));
  drive.write("ZEL/ZELFILES.LST", "heading only\r\n");
  drive.write("ZEL/UNPOP.TXT", "old listing\r\n");
  EXPECT_EQ(run(), 0);
  // Tells an empty listing from a missing one: the old file is replaced, not just removed.
  EXPECT_TRUE(drive.exists("ZEL/UNPOP.TXT"));
  EXPECT_EQ(listing(), "");
}

TEST_F(TallyrptTest, FailuresLeaveTheOldListing) {
  drive.write("ZEL/DOWNLOAD.TXT", record("(D)", "A.ZIP"));
  std::string file_list;
  // Each entry gives the ten bytes " 1 A.ZIP" and a line end, 1000 in all, enough for the listing
  // to take more than one write. The case that cuts the second write short depends on that.
  for (int i = 0; i < 100; ++i) file_list += entry("A.ZIP", std::to_string(i % 10) + "\r\n");
  drive.write("ZEL/UNPOP.TXT", "old listing\r\n");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int error;
    const char* last_console_line;
  } cases[] = {
      {"missing file list", [&] { std::filesystem::remove(drive.path("ZEL/ZELFILES.LST")); }, kFileNotFound,
       "Sorting download names"},
      {"read-only listing", [&] { host.fail(Call::open_output, HostError::access_denied); },
       kPathFileAccessError, "Compiling C:\\ZEL\\UNPOP.TXT listing"},
      {"disk full at a block", [&] { host.short_write(10); }, kDiskFull, "Compiling C:\\ZEL\\UNPOP.TXT listing"},
      {"disk full at the close", [&] { host.short_write(10, 2); }, kDiskFull,
       "Compiling C:\\ZEL\\UNPOP.TXT listing"},
      {"a failing commit", [&] { host.fail(Call::close, HostError::disk_full, 3); }, kDiskFull,
       "Compiling C:\\ZEL\\UNPOP.TXT listing"},
  };
  for (const Case& c : cases) {
    // Written anew on each pass, since the first case deletes it. The fault is arranged after
    // this, just before the run.
    drive.write("ZEL/ZELFILES.LST", file_list);
    host.output.clear();
    c.arrange();
    EXPECT_EQ(run(), c.error) << c.what;
    // The error report must directly follow the last progress line, which shows the step the run
    // had reached.
    std::string last_line = std::string(c.last_console_line) + "\r\n\r\n" + std::string(message_text(c.error)) + " in ";
    EXPECT_NE(host.output.find(last_line), std::string::npos) << c.what << ": " << host.output;
    EXPECT_EQ(listing(), "old listing\r\n") << c.what;
    // The log and old listing make two files, and the file list a third unless the case removed
    // it. A leftover partial listing would raise the number.
    EXPECT_EQ(drive.entries("ZEL"), c.error == kFileNotFound ? 2u : 3u) << c.what << ": nothing left behind";
  }
}

TEST_F(TallyrptTest, ThePoolRunsOutAtItsExactPoint) {
  // Held at once: the log's record (562), the eight items (6 + 6 x 4 + 14) and 14 per name.
  auto log_of = [](int names) {
    std::string log;
    // Numbers from 1000 up keep four digits, so each name has 12 characters and takes the same
    // room.
    for (int i = 0; i < names; ++i) log += "(D),b,c,d,NAME" + std::to_string(1000 + i) + ".ZIP,f,g,h\r\n";
    return log;
  };
  // With 562 for the record and 44 for the items, 3052 names bring the total to 606 + 42728 =
  // 43334 bytes, which fits. One more name would need 43348.
  for (int names : {3052, 3053}) {
    drive.write("ZEL/DOWNLOAD.TXT", log_of(names));
    // Table and record are declared outside the run so that the entries can be counted after it
    // has failed.
    TallyTable table;
    DownloadRecord fresh;
    Program program(kTallyrptModule, kTallyrptPool, host);
    int status = program.run([&](Program& tallyrpt) { read_download_log(tallyrpt, table, fresh); });
    EXPECT_EQ(status, names == 3052 ? 0 : kOutOfStringSpace) << names << " names";
    // The same size is expected in both passes: the name that finds no room must not be left
    // behind as an entry.
    EXPECT_EQ(table.size(), 3052u);
  }
}

TEST_F(TallyrptTest, NamesThatOutgrowThePoolAreOutOfStringSpace) {
  drive.write("ZEL/UNPOP.TXT", "old listing\r\n");
  drive.write("ZEL/ZELFILES.LST", "");
  std::string log;
  // These names have 13 characters, one more than in the test above, so 4000 of them go well past
  // the 3052 that fit there. The run must stop while still reading the log.
  for (int i = 0; i < 4000; ++i) log += record("(D)", "NAME" + std::to_string(10000 + i) + ".ZIP");
  drive.write("ZEL/DOWNLOAD.TXT", log);
  EXPECT_EQ(run(), kOutOfStringSpace);
  EXPECT_TRUE(host.output.starts_with("Inputting download.txt file\r\n\r\nOut of string space in module TALLYRPT"));
  EXPECT_EQ(listing(), "old listing\r\n");
}

}  // namespace
}  // namespace zel::testing
