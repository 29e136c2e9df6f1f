// The file layer: text files read strictly from the front to the back, or written strictly
// from the front to the back, named while open by a file number from 1 to 255.
//
// Reading delivers list-input items (ListInputReader): blanks before an item are passed
// over; a comma, or a CR with one LF after it, ends it; an item that begins with a double
// quote runs to the next double quote; an unquoted item loses its leading blanks and TABs
// and its trailing blanks; LF alone joins lines; NUL is dropped; the first 1Ah byte ends
// all data. Items form one stream that runs on over line ends. Files are read in blocks of
// 512 bytes, one host read per block.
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
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console.h"
#include "errors.h"
#include "host.h"
#include "text.h"

namespace zel {

enum class FileMode { Input, Output };

constexpr std::size_t kBlockSize = 512;
// Room after a block's bytes, so that the reader may look at sixteen bytes from any of them.
constexpr std::size_t kScanMargin = 16;
constexpr int kMaxFileNumber = 255;

struct OpenFile {
  FileMode mode = FileMode::Input;
  std::string full_path;  // absolute, upper case
  HostHandle handle = -1;
  std::int32_t pool_bytes = 0;
  std::array<char, kBlockSize + kScanMargin> block;
  std::size_t held = 0;      // Input: bytes of the block last read; Output: bytes waiting
  std::size_t position = 0;  // Input: the next byte to deliver
  bool end_reached = false;  // Input: the end of data has been met
};

class FileTable {
 public:
  explicit FileTable(Host& host) : host_(host) {}
  ~FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  void open_text_file(TextArg path, int file_number, FileMode mode, CallSite at = {});
  // True when no byte is left before the end of data; consumes nothing.
  bool end_of_file(int file_number, CallSite at = {});
  // Closing a number that is not open does nothing. A failing close drops the file all the
  // same, and then raises.
  void close_text_file(int file_number, CallSite at = {});

  // The program's ends. close_all_files closes every file as close_text_file does; it
  // raises for a file whose close fails, with that file dropped, so the caller repeats it
  // until nothing is open. abandon_output_files drops every Output file uncommitted.
  void close_all_files(CallSite at);
  void abandon_output_files();
  bool any_open() const;

  Host& host() { return host_; }
  // The open file under a number, or nullptr (also for numbers outside 1 to 255).
  OpenFile* find(int file_number);
  // Writes an Output file's waiting bytes (one host write).
  void write_block(int file_number, OpenFile& file, CallSite at);

 private:
  void drop(int file_number);

  Host& host_;
  std::array<std::unique_ptr<OpenFile>, kMaxFileNumber + 1> files_;
};

class ListInputReader {
 public:
  explicit ListInputReader(FileTable& files) : files_(files) {}

  void begin_read(int file_number, CallSite at = {});
  // Reads the next item of the current input file and assigns it to `target`, as the
  // assignment of a new value would: its room is asked for while the old value still holds.
  void read_text_item(Text& target, CallSite at = {}) {
    if (current_ != nullptr)
      if (std::optional<std::string_view> item = simple_item_in_block(*current_)) {
        static_assert(kScanMargin >= 16, "an item's 16 bytes lie inside its block");
        return item->size() <= 16 ? target.store_short(*item, at) : target.store(*item, at);
      }
    read_any_item(target, at);
  }
  void end_read() { current_ = nullptr; }

 private:
  // The first position from `from` of `stop` or of a byte below `lowest` (20h: a control
  // byte; 21h: a blank too, which the byte-by-byte way holds back); `held` when there is
  // none before it. Sixteen bytes at once where the processor has SSE2 (most items end
  // within them), then eight at a time: a word's bytes that are so are marked in their top
  // bits. The block has room for a look beyond its last byte.
  static std::size_t first_stop(const char* block, std::size_t from, std::size_t held, char stop,
                                unsigned char lowest = 0x20) {
#if defined(__SSE2__)
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + from));
    __m128i below = _mm_set1_epi8(static_cast<char>(lowest - 1));
    __m128i marked = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, below), below),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8(stop)));
    if (unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(marked)))
      return std::min(from + static_cast<unsigned>(std::countr_zero(marks)), held);
    from += 16;
    if (from >= held) return held;
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
    if constexpr (std::endian::native == std::endian::little) {
      for (; from + 8 <= held; from += 8) {
        std::uint64_t word;
        std::memcpy(&word, block + from, 8);
        std::uint64_t stops = word ^ (kOnes * static_cast<unsigned char>(stop));
        std::uint64_t marks = ((word - kOnes * lowest) & ~word) | ((stops - kOnes) & ~stops);
        if (marks & kTops) return from + static_cast<std::size_t>(std::countr_zero(marks & kTops)) / 8;
      }
    }
    while (from < held && static_cast<unsigned char>(block[from]) >= lowest && block[from] != stop) ++from;
    return from;
  }
  static std::size_t first_non_blank(const char* block, std::size_t from, std::size_t held) {
    while (from < held && block[from] == ' ') ++from;
    return from;
  }

  // The usual item, taken from the block in one step: a quoted item with no control byte
  // in it, or an unquoted one that begins with neither a control byte nor a comma and holds
  // no control byte, ended inside the block by a comma or by CR LF (after a quoted item's
  // closing quote, blanks may come first). Returns its bytes and moves past its end; for
  // any other item it moves nothing and returns nothing.
  static std::optional<std::string_view> simple_item_in_block(OpenFile& file) {
    if (file.end_reached) return std::nullopt;
    const char* block = file.block.data();
    std::size_t held = file.held, start = first_non_blank(block, file.position, held);
    if (start == held) return std::nullopt;
    std::string_view value;
    std::size_t next;  // where its end mark should be
    if (block[start] == '"') {
      std::size_t close = first_stop(block, start + 1, held, '"');
      if (close == held || block[close] != '"') return std::nullopt;
      value = std::string_view(block + start + 1, close - start - 1);
      next = first_non_blank(block, close + 1, held);
    } else {
      if (static_cast<unsigned char>(block[start]) < 0x20 || block[start] == ',') return std::nullopt;
      next = first_stop(block, start + 1, held, ',');
      std::size_t end = next;
      while (block[end - 1] == ' ') --end;  // the first byte is not a blank
      value = std::string_view(block + start, end - start);
    }
    if (next < held && block[next] == ',') {
      file.position = next + 1;
    } else if (next + 1 < held && block[next] == '\r' && block[next + 1] == '\n') {
      file.position = next + 2;
    } else {
      return std::nullopt;
    }
    return value;
  }
  // Any item, by the rules byte by byte.
  void read_any_item(Text& target, CallSite at);

  FileTable& files_;
  OpenFile* current_ = nullptr;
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
