// Text values and the pool that holds them.
//
// A text value is 0 to 32,767 bytes of any value. Every variable and table element holds a
// value of its own (Text); operations return new values and never change their arguments.
// All texts of a program share one TextPool, a byte budget of fixed capacity kept beside
// ordinary storage: a non-empty text of n bytes takes n rounded up to even, plus 2; the
// empty text takes nothing; an open file's record takes its own fixed share. A request that
// does not fit is "Out of string space" (14), or "Out of memory" (7) for a file record.
//
// A value that an operation returns and that is not stored yet is an intermediate: at most
// 20 exist at once (16). Passed to an operation, it is released as soon as that operation's
// result is built; assigned, its room passes to the target without a copy. An assignment
// asks for the new value's room while the old value still holds its own.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "errors.h"

namespace zel {

class TextPool {
 public:
  static TextPool& instance() { return the_pool_; }

  static constexpr std::size_t kMaxTextLength = 32767;
  static constexpr int kMaxIntermediates = 20;

  // Room taken by a text of `length` bytes, and by the record of a file opened by a path of
  // `path_length` bytes.
  static constexpr std::int32_t text_size(std::size_t length) {
    return length == 0 ? 0 : static_cast<std::int32_t>((length + 1) / 2 * 2 + 2);
  }
  static constexpr std::int32_t file_record_size(std::size_t path_length) {
    return static_cast<std::int32_t>(544 + path_length / 2 * 2);
  }

  // Room taken but not counted yet, by one party at a time: it is counted whenever the pool
  // is asked how much room is free, before the answer. The reader's runs of records
  // (files.h) leave their room so: counting a record's room takes the length of each of its
  // items, which the reader otherwise never works out, and counting it at every record made
  // a tally of a log about 1.6 times as slow, while the pool is asked only now and then (for
  // a name seen for the first time).
  class Uncounted {
   public:
    virtual void count() = 0;

   protected:
    ~Uncounted() = default;
  };

  // Empties the pool and gives it a new capacity; no text may be alive.
  void reset(std::int32_t capacity);
  std::int32_t free_bytes() {
    if (uncounted_ != nullptr) uncounted_->count();
    return counted_free_bytes();
  }
  // The free room that the pool counts, without what is not counted yet.
  std::int32_t counted_free_bytes() const { return capacity_ - used_; }
  // `room` counts its room at the pool's next question, or nullptr.
  void leave_uncounted(Uncounted* room) { uncounted_ = room; }

  // Takes `bytes` of room, or raises `error_number` when they do not fit.
  void take(std::int32_t bytes, int error_number, CallSite at) {
    ask(bytes, error_number, at);
    used_ += bytes;
  }
  // Raises as take does, taking nothing: the room of a value made and given up at once.
  void ask(std::int32_t bytes, int error_number, CallSite at) {
    if (bytes > free_bytes()) raise_error(error_number, at);
  }
  void give_back(std::int32_t bytes) { used_ -= bytes; }

  void add_intermediate(CallSite at);
  void drop_intermediate() { --intermediates_; }

 private:
  static TextPool the_pool_;
  std::int32_t capacity_ = 0;
  std::int32_t used_ = 0;
  int intermediates_ = 0;
  Uncounted* uncounted_ = nullptr;
};

class Text {
 public:
  Text() = default;
  ~Text() { release(); }
  Text(Text&& other) noexcept {
    swap_bytes(other);
    std::swap(intermediate_, other.intermediate_);
  }
  // Copies ask the pool for room, so they go through assign_text or store.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  Text& operator=(Text&&) = delete;

  // A new value, an intermediate until it is stored. `bytes` holds at most 32,767 bytes.
  static Text build(std::string_view bytes, CallSite at);

  // Gives the variable a copy of `bytes`: the same as assigning a new value built from them.
  void store(std::string_view bytes, CallSite at) {
    take_room_for(bytes.size(), at);
    set_bytes(bytes);
  }

  std::string_view view() const { return {buffer_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool is_intermediate() const { return intermediate_; }

  // Frees the value's room; the text is empty afterwards.
  void release() {
    TextPool::instance().give_back(TextPool::text_size(size_));
    size_ = 0;
    if (intermediate_) TextPool::instance().drop_intermediate();
    intermediate_ = false;
  }

 private:
  friend void assign_text(Text& target, class TextArg value, CallSite at);
  friend void exchange_through(Text& spare, Text& a, Text& b, CallSite at);
  friend class ItemStores;
  friend class RecordRun;
  // The room of a new value of `length` bytes, asked for while the old value still holds
  // its own, which is given back after.
  void take_room_for(std::size_t length, CallSite at) {
    TextPool& pool = TextPool::instance();
    pool.take(TextPool::text_size(length), kOutOfStringSpace, at);
    pool.give_back(TextPool::text_size(size_));
  }
  // Copies `size` bytes (the two may overlap); short ones, most items and names, with a few
  // moves in place of a call.
  static void copy_bytes(char* to, const char* from, std::size_t size) {
    if (size >= 8 && size <= 16) {
      std::uint64_t head, tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + size - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + size - 8, &tail, 8);
    } else if (size >= 4 && size < 8) {
      std::uint32_t head, tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + size - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + size - 4, &tail, 4);
    } else if (size >= 1 && size < 4) {
      char first = from[0], middle = from[size / 2], last = from[size - 1];
      to[0] = first;
      to[size / 2] = middle;
      to[size - 1] = last;
    } else if (size != 0) {
      std::memmove(to, from, size);
    }
  }
  // Puts a value that has 16 bytes readable at its start (an item in its block): one of up
  // to 16 bytes with one 16-byte move in place of a copy by its size.
  void put_item(std::string_view bytes) {
    if (bytes.size() > 16) return set_bytes(bytes);
    if (capacity_ == 0) grow(16);  // a buffer has room for 16 bytes at least
    std::memcpy(buffer_.get(), bytes.data(), 16);
    size_ = static_cast<std::uint32_t>(bytes.size());
  }
  // Puts the bytes in the buffer, which grows when it is too small; the pool is the caller's.
  void set_bytes(std::string_view bytes) {
    if (bytes.size() > capacity_) grow(bytes.size());
    copy_bytes(buffer_.get(), bytes.data(), bytes.size());
    size_ = static_cast<std::uint32_t>(bytes.size());
  }
  // Replaces the buffer by one of at least `length` bytes; the old bytes are not kept.
  void grow(std::size_t length);
  // Makes the buffer hold values of up to `length` bytes, keeping the value.
  void reserve(std::size_t length);
  void swap_bytes(Text& other) noexcept {
    std::swap(buffer_, other.buffer_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  // The buffer outlives the values it holds, so that a variable assigned over and over (a
  // record item) allocates only while its values grow.
  std::unique_ptr<char[]> buffer_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  bool intermediate_ = false;
};

// Assignments of item values in a row (the items of one read), their room settled with the
// pool once, at the end of the batch. Each is made only where the assignment alone would
// succeed at that point, so that the pool ends as that many assignments leave it.
class ItemStores {
 public:
  // Gives `target` a copy of `bytes`, which have 16 bytes readable at their start; false,
  // with nothing changed, when its room does not fit.
  bool store(Text& target, std::string_view bytes) {
    std::int32_t size = TextPool::text_size(bytes.size());
    if (size > free_) return false;
    free_ += TextPool::text_size(target.size()) - size;
    target.put_item(bytes);
    return true;
  }
  // Gives the pool the state the assignments leave it in.
  void settle() {
    TextPool& pool = TextPool::instance();
    pool.give_back(free_ - pool.free_bytes());
  }

 private:
  std::int32_t free_ = TextPool::instance().free_bytes();  // after the assignments so far
};

// An argument of a text operation: a variable, an intermediate (which the operation
// consumes) or one of the program's constants (which are not in the pool).
class TextArg {
 public:
  TextArg(const Text& variable) : bytes_(variable.view()) {}
  TextArg(Text&& value) : bytes_(value.view()), intermediate_(value.is_intermediate() ? &value : nullptr) {}
  TextArg(std::string_view constant) : bytes_(constant) {}
  TextArg(const char* constant) : bytes_(constant) {}
  TextArg(const std::string& constant) : bytes_(constant) {}

  std::string_view view() const { return bytes_; }
  Text* intermediate() const { return intermediate_; }
  // Releases an intermediate argument once the operation is done with it.
  void consume() {
    if (intermediate_) intermediate_->release();
    intermediate_ = nullptr;
  }

 private:
  std::string_view bytes_;
  Text* intermediate_ = nullptr;
};

// Less than, equal to or greater than zero as a is less than, equal to or greater than b:
// bytes compared as unsigned numbers, a text that is a prefix of the other first. Inline, as
// the sort's inner loop calls it.
inline int compare_text(TextArg a, TextArg b) {
  std::string_view x = a.view(), y = b.view();
  std::size_t common = std::min(x.size(), y.size()), compared = 0;
  int order = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Most listing lines differ in their first eight bytes: those as one number, high byte first.
    if (common >= 8) {
      std::uint64_t x_head, y_head;
      std::memcpy(&x_head, x.data(), 8);
      std::memcpy(&y_head, y.data(), 8);
      if (x_head != y_head) order = __builtin_bswap64(x_head) < __builtin_bswap64(y_head) ? -1 : 1;
      compared = 8;
    }
  }
  if (order == 0 && common > compared)
    order = std::memcmp(x.data() + compared, y.data() + compared, common - compared);  // memcmp is unsigned
  if (order == 0) order = x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  a.consume();
  b.consume();
  return order;
}
// Whether a and b are equal texts (compare_text gives 0): the same length and bytes.
inline bool same_text(std::string_view a, std::string_view b) { return a == b; }
std::int16_t text_length(TextArg s);
std::int16_t first_byte_code(TextArg s, CallSite at = {});
// `count` bytes from the 1-based `start`, no further than the end.
Text substring(TextArg s, std::int16_t start, std::int16_t count, CallSite at = {});
Text left_part(TextArg s, std::int16_t count, CallSite at = {});
Text concat_text(TextArg a, TextArg b, CallSite at = {});
void assign_text(Text& target, TextArg value, CallSite at = {});
// spare = a; a = b; b = spare: the pool sees the three assignments, each asking for its
// value's room while the value it replaces holds its own, and a failure leaves what the
// assignments before it left. a and b trade buffers; only the spare gets a copy.
inline void exchange_through(Text& spare, Text& a, Text& b, CallSite at = {}) {
  // The pool counts lengths, never bytes: asking for and giving back the room of each
  // assignment in its order leaves the pool, and any failure, as the copies would.
  TextPool& pool = TextPool::instance();
  std::int32_t a_room = TextPool::text_size(a.size()), b_room = TextPool::text_size(b.size());
  pool.take(a_room, kOutOfStringSpace, at);
  pool.give_back(TextPool::text_size(spare.size()));
  spare.set_bytes(a.view());
  pool.take(b_room, kOutOfStringSpace, at);
  // a = b gives back a's room, which b = spare asks for again in place of b's: the pool has
  // been asked already, so has counted all its room, and the request always fits.
  pool.give_back(b_room);
  a.swap_bytes(b);
}

}  // namespace zel
