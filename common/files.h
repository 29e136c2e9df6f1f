// The file layer: text files read strictly from the front to the back, or written strictly
// from the front to the back, named while open by a file number from 1 to 255.
//
// Reading delivers list-input items (ListInputReader): blanks before an item are passed
// over; a comma, or a CR with one LF after it, ends it; an item that begins with a double
// quote runs to the next double quote; an unquoted item loses its leading blanks and TABs
// and its trailing blanks; LF alone joins lines; NUL is dropped; the first 1Ah byte ends
// all data. Items form one stream that runs on over line ends. Files are read in blocks of
// 512 bytes, one host read per block, but for a file whose reads never wait (a disk file):
// its blocks are read a host piece at a time, those after the one needed read ahead with
// it in one host read. Either way a read comes when the bytes held run out, and what it
// finds, bytes, a failure or the end, comes then. Records of items may be read
// whole: where the processor has vector instructions, the lines of usual items that a
// record scanner finds (record_scan.h) are taken at once, the rest item by item, with the
// same items, errors and pool at every record.
//
// Writing (LineWriter) puts each text as one line ended by CR LF, in blocks of 512 bytes:
// a block is written when the 513th byte arrives, the rest at the close. A file opened for
// Output is new: it takes the place of the file its path names only when it is closed
// successfully, so a failure, at any point, leaves that file as it was.
//
// Every failure raises its error number; none is returned.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#if defined(__SSE2__) && !defined(ZEL_PLAIN_SCAN)
#include <emmintrin.h>
#endif

#include "console.h"
#include "errors.h"
#include "host.h"
#include "record_scan.h"
#include "text.h"

namespace zel {

enum class FileMode { Input, Output };

constexpr std::size_t kBlockSize = 512;
// Blocks read at once from an input whose reads never wait: the host reads that many
// straight into the bytes held.
constexpr std::size_t kBlocksAhead = kHostPiece / kBlockSize;
// Room after a block's bytes for a NUL that ends the reader's searches, and for a look of
// kRecordScanMargin bytes from any byte up to it.
constexpr std::size_t kScanMargin = 1 + kRecordScanMargin;
// Room before a block for the bytes of a record that the block before it began: they are
// put just before the block, so that every host read of the file lands at kCarriedBytes.
constexpr std::size_t kCarriedBytes = kRecordWindow;
// The alignment of the place of the host reads: the system copies a read quickest there.
constexpr std::size_t kReadAlignment = 64;
static_assert(kCarriedBytes % kReadAlignment == 0, "the reads land at an aligned place");
constexpr int kMaxFileNumber = 255;
// The first such byte in a file ends its data.
constexpr char kEndMark = 0x1A;

// What a failing file operation was about, for the diagnostic line of its error: the file
// (its absolute path) and, where the host failed, how and the system's own code.
struct FailureSubject {
  std::string dos_path;            // empty: no file was the subject
  std::optional<HostPath> path;    // the same for the host, where the path is well formed
  HostError host_error = HostError::none;
  int system_code = 0;
};

struct OpenFile {
  FileMode mode = FileMode::Input;
  std::string full_path;  // absolute, upper case
  HostPath host_path;     // the same, as the program spells it
  HostHandle handle = -1;
  std::int32_t pool_bytes = 0;
  // Input: the bytes held from `position` to `held` (blocks from kCarriedBytes on, after the
  // last bytes of the one before them where they were carried), then a NUL and kScanMargin
  // bytes that are set too; Output: the block being filled. Left unset at first, as only
  // the bytes that the file table puts there are ever looked at.
  alignas(kReadAlignment) std::array<char, kCarriedBytes + kBlocksAhead * kBlockSize + kScanMargin> block;
  std::size_t held = 0;      // Input: where the bytes held end; Output: bytes waiting
  std::size_t position = 0;  // Input: the next byte to deliver
  bool end_reached = false;  // Input: the end of data has been met
  bool reads_ahead = false;  // Input: blocks are read kBlocksAhead at once
};

class FileTable {
 public:
  explicit FileTable(Host& host) : host_(host) {}
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  void open_text_file(TextArg path, int file_number, FileMode mode, CallSite at = {}) {
    open(path, file_number, mode, InputUse::read, at);
  }
  // Opens for Input a file that the program replaces afterwards: one that could never be
  // replaced (a FIFO, a device) is refused with "Path/File access error" before it is read.
  void open_to_replace(TextArg path, int file_number, CallSite at = {}) {
    open(path, file_number, FileMode::Input, InputUse::read_then_replace, at);
  }
  // True when no byte is left before the end of data; consumes nothing. Within a block the
  // answer is the byte at the read position (the end of data is there only as an end mark).
  bool end_of_file(int file_number, CallSite at = {}) {
    if (OpenFile* file = find(file_number); file != nullptr && file->mode == FileMode::Input &&
                                            file->position < file->held && file->block[file->position] != kEndMark)
      return false;
    return end_of_file_past_block(file_number, at);
  }
  // Closing a number that is not open does nothing. A failing close drops the file all the
  // same, and then raises.
  void close_text_file(int file_number, CallSite at = {});

  // The program's ends. close_all_files closes every file as close_text_file does; it
  // raises for a file whose close fails, with that file dropped, so the caller repeats it
  // until nothing is open. abandon_output_files drops every Output file uncommitted.
  void close_all_files(CallSite at);
  void abandon_output_files();
  bool any_open() const;
  // The subject of the last failure raised by a file operation, which it leaves; none when
  // the last error came from elsewhere.
  FailureSubject take_failure_subject() { return std::exchange(failure_, {}); }

  // The open file under a number, or nullptr (also for numbers outside 1 to 255).
  OpenFile* find(int file_number) {
    return file_number < 1 || file_number > kMaxFileNumber ? nullptr : files_[file_number].get();
  }
  // Writes an Output file's waiting bytes (one host write).
  void write_block(int file_number, OpenFile& file, CallSite at);
  // Reads an Input file's next block after the bytes it holds from the read position on,
  // at most kCarriedBytes, which move to just before kCarriedBytes, and where its reads
  // never wait the blocks after it, up to kBlocksAhead in all; false at the end of the file.
  bool read_next_block(OpenFile& file, CallSite at);

 private:
  void open(TextArg path, int file_number, FileMode mode, InputUse use, CallSite at);
  bool end_of_file_past_block(int file_number, CallSite at);
  void drop(int file_number);
  // Raises the error for the host's failure on `file`, noting it as the failure's subject;
  // `otherwise` as raise_host_failure takes it.
  [[noreturn]] void fail(const OpenFile& file, const HostStatus& status, int otherwise, CallSite at);
  void note_failure(const OpenFile& file, HostError error, int system_code) noexcept;

  Host& host_;
  std::array<std::unique_ptr<OpenFile>, kMaxFileNumber + 1> files_;
  FailureSubject failure_;
};

// Usual records assigned one after another to the same targets, as read_text_items assigns
// them: only the last record's values are put in the targets, when the run ends (also by an
// exception), and a record's room is counted with the pool only when the pool is asked for
// its free room or the run ends. Until then the pool counts the room of the targets' values
// as last counted, and the room of a record is known to be at most its span and 3 for each
// item.
class RecordRun final : public TextPool::Uncounted {
 public:
  explicit RecordRun(std::span<Text> targets);
  ~RecordRun();
  RecordRun(const RecordRun&) = delete;
  RecordRun& operator=(const RecordRun&) = delete;

  // Whether the assignments of a record of `span` bytes surely fit after the last record.
  bool fits(std::size_t span) const {
    std::int64_t room = TextPool::instance().counted_free_bytes() + counted_ - most_;
    return static_cast<std::int64_t>(span + 3 * targets_.size()) <= room;
  }
  // Assigns the record, which fits; its bytes must stay as they are until the next one is
  // assigned.
  void assign(const UsualRecord& record) {
    last_ = record;
    any_ = true;
    most_ = static_cast<std::int64_t>(record.span + 3 * targets_.size());
    TextPool::instance().leave_uncounted(this);
  }
  void count() override;
  bool any() const { return any_; }
  // Copies the last record's bytes aside, so that its bytes where it was found may change.
  void keep_last() {
    std::copy_n(last_.from, last_.span, kept_.begin());
    last_.from = kept_.data();
  }

 private:
  std::span<Text> targets_;
  UsualRecord last_;
  bool any_ = false;
  std::array<char, kRecordWindow> kept_;
  std::int32_t counted_ = 0;  // the room the pool counts for the targets' values
  std::int64_t most_ = 0;     // at most the room of the values last assigned
};

class ListInputReader {
 public:
  explicit ListInputReader(FileTable& files) : files_(files) {}

  void begin_read(int file_number, CallSite at = {}) {
    OpenFile* file = files_.find(file_number);
    if (file == nullptr) raise_error(kBadFileNameOrNumber, at);
    if (file->mode == FileMode::Output) raise_error(kInputPastEndOfFile, at);
    current_ = file;
    current_number_ = file_number;
  }
  // Reads the next item of the current input file and assigns it to `target`, as the
  // assignment of a new value would: its room is asked for while the old value still holds.
  void read_text_item(Text& target, CallSite at = {}) { read_text_items({&target, 1}, at); }
  // Reads one item into each target in turn, as read_text_item does for each.
  void read_text_items(std::span<Text> targets, CallSite at = {}) {
    static_assert(kScanMargin >= 16, "a look of sixteen bytes from the NUL stays in the block");
    for (std::size_t done = 0; done < targets.size();) {
      if (current_ != nullptr) done += read_simple_items(*current_, targets.subspan(done));
      if (done < targets.size()) read_any_item(targets[done++], at);
    }
  }
  // Reads records of one item for each target, as read_text_items reads them, and hands
  // each record to visit(record) as it is read, where record[i] is the value of item i: the
  // records of usual items that lie whole in the block one after another, or else one
  // record. The targets hold the last record's values when it returns, or when it raises;
  // inside visit they may not yet.
  template <class Visit>
  void read_records(std::span<Text> targets, Visit visit, CallSite at = {}) {
    if (read_usual_records(targets, visit, at)) return;
    read_text_items(targets, at);
    visit(TextRecord{targets});
  }
  void end_read() { current_ = nullptr; }
  // The file being read, or nullptr between reads (and where that file was closed since).
  const OpenFile* reading() const {
    return current_ != nullptr && files_.find(current_number_) == current_ ? current_ : nullptr;
  }

 private:
  // The first byte from `from` that is `stop` or below `lowest` (20h: a control byte; 21h: a
  // blank too, which the byte-by-byte way holds back); the NUL after the block's bytes ends
  // every search. Sixteen bytes at once where the processor has SSE2, else eight: a word's
  // bytes that are so are marked in their top bits.
  static const char* first_stop(const char* from, char stop, unsigned char lowest = 0x20) {
#if defined(__SSE2__) && !defined(ZEL_PLAIN_SCAN)
    const __m128i below = _mm_set1_epi8(static_cast<char>(lowest - 1)), stops = _mm_set1_epi8(stop);
    for (;; from += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      __m128i marked = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, below), below), _mm_cmpeq_epi8(bytes, stops));
      if (unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(marked))) return from + std::countr_zero(marks);
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
      for (;; from += 8) {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        std::uint64_t stops = word ^ (kOnes * static_cast<unsigned char>(stop));
        std::uint64_t marks = (((word - kOnes * lowest) & ~word) | ((stops - kOnes) & ~stops)) & kTops;
        if (marks) return from + std::countr_zero(marks) / 8;
      }
    }
    while (static_cast<unsigned char>(*from) >= lowest && *from != stop) ++from;
    return from;
#endif
  }
  static const char* first_non_blank(const char* from) {
    while (*from == ' ') ++from;
    return from;
  }

  // The usual item at `from`, taken from the block in one step: a quoted item with no
  // control byte in it, or an unquoted one that begins with neither a control byte nor a
  // comma and holds no control byte, ended inside the block by a comma or by CR LF (after a
  // quoted item's closing quote, blanks may come first), and no longer than the longest
  // text. Puts its bytes in `value` and returns where the next item begins; for any other
  // item returns nullptr.
  static const char* simple_item_at(const char* from, std::string_view& value) {
    const char* start = first_non_blank(from);
    const char* next;  // where its end mark should be
    if (*start == '"') {
      const char* close = first_stop(start + 1, '"');
      if (*close != '"') return nullptr;
      value = std::string_view(start + 1, static_cast<std::size_t>(close - start - 1));
      next = first_non_blank(close + 1);
    } else {
      if (static_cast<unsigned char>(*start) < 0x20 || *start == ',') return nullptr;
      next = first_stop(start + 1, ',');
      const char* end = next;
      while (end[-1] == ' ') --end;  // the first byte is not a blank
      value = std::string_view(start, static_cast<std::size_t>(end - start));
    }
    // An item too long to be a text is left to the byte-by-byte way, which refuses it before
    // anything is stored: a 64 KiB read may hold it whole.
    if (value.size() > TextPool::kMaxTextLength) return nullptr;
    if (*next == ',') return next + 1;
    if (next[0] == '\r' && next[1] == '\n') return next + 2;
    return nullptr;
  }
  // Reads the usual items that lie one after another in the block, up to one per target,
  // as that many reads would; returns how many. At the end of data the block holds the end
  // mark or the NUL at the read position, so no item is usual there.
  static std::size_t read_simple_items(OpenFile& file, std::span<Text> targets) {
    const char* block = file.block.data();
    const char* position = block + file.position;
    ItemStores stores;
    std::size_t count = 0;
    for (std::string_view value; count < targets.size(); ++count) {
      const char* next = simple_item_at(position, value);
      if (next == nullptr || !stores.store(targets[count], value)) break;
      position = next;
    }
    stores.settle();
    file.position = static_cast<std::size_t>(position - block);
    return count;
  }
  // Any item, by the rules byte by byte.
  void read_any_item(Text& target, CallSite at);

  const char* position() const { return current_->block.data() + current_->position; }
  // The usual records from the read position on, as read_records reads them; false where
  // there are none.
  template <class Visit>
  bool read_usual_records(std::span<Text> targets, Visit& visit, CallSite at) {
    static_assert(kRecordWindow <= TextPool::kMaxTextLength, "a usual record's items need no length check");
    if (scan_records_ == nullptr || current_ == nullptr || targets.empty() || targets.size() > UsualRecord::kMostItems)
      return false;
    if (unscanned_ > 0) {
      --unscanned_;
      return false;
    }
    std::array<UsualRecord, kRecordsAtOnce> found;
    auto scan = [&] { return scan_records_(position(), targets.size(), found.data(), found.size()); };
    std::size_t got = scan();
    if (got == 0) {
      unscanned_ = next_unscanned_;
      next_unscanned_ = std::min(2 * next_unscanned_ + 1, kMostUnscanned);
      return false;
    }
    next_unscanned_ = 0;
    RecordRun run(targets);
    for (;;) {
      for (std::size_t i = 0; i < got; ++i) {
        if (!run.fits(found[i].span)) return run.any();
        run.assign(found[i]);
        current_->position += found[i].span;
        visit(found[i]);
      }
      // A scan that found fewer than it could stopped at a record that is not usual or
      // that the block's end cuts: only the carry may go on.
      got = got == found.size() ? scan() : 0;
      if (got == 0 && carry_record(run, at)) got = scan();
      if (got == 0) return true;
    }
  }
  // Where the block ends within a record that may be usual, and the items before the end
  // surely fit, so that reading on does what reading them first would: moves the last
  // record that `run` assigned aside and reads the next block after the record's bytes.
  bool carry_record(RecordRun& run, CallSite at);
  // A record read item by item: its values are the targets'.
  struct TextRecord {
    std::span<Text> items;
    std::string_view operator[](std::size_t index) const { return items[index].view(); }
  };

  FileTable& files_;
  OpenFile* current_ = nullptr;
  int current_number_ = 0;
  static constexpr std::size_t kRecordsAtOnce = 8;
  RecordScan scan_records_ = reading_scanner();
  // Records to read item by item before the next scan: where scans find nothing one after
  // another, as in a log of lines that are not usual, each waits twice as long, up to 63.
  static constexpr std::size_t kMostUnscanned = 63;
  std::size_t unscanned_ = 0;
  std::size_t next_unscanned_ = 0;
  std::string value_;  // the item being read; kept to spare an allocation per item
};

class LineWriter {
 public:
  LineWriter(FileTable& files, Console& console) : files_(files), console_(console) {}

  void select_file(int file_number, CallSite at = {});
  // Writes the text and CR LF to the selected file, or as a console line when none is
  // selected; the selection holds for one line.
  void write_line(TextArg text, CallSite at = {});

 private:
  FileTable& files_;
  Console& console_;
  int selected_ = 0;
};

}  // namespace zel
