/*
 * Builds, cuts, joins and assigns string values whose room is charged to one shared pool. A
 * function that yields a new text goes through Text::build, which counts it as an intermediate and
 * takes its room from the pool before filling it. Arguments are consumed only after their bytes
 * have been read, so an error raised earlier leaves them unconsumed. assign_text ends an
 * intermediate's life by swapping its bytes into the target.
 */
#include "text.h"

#include <algorithm>
#include <cstring>

namespace zel {

TextPool TextPool::the_pool_;

void TextPool::reset(std::int32_t capacity) {
  capacity_ = capacity;
  used_ = 0;
  intermediates_ = 0;
  uncounted_ = nullptr;
}

void TextPool::add_intermediate(CallSite at) {
  if (intermediates_ == kMaxIntermediates) raise_error(kStringFormulaTooComplex, at);
  ++intermediates_;
}

Text Text::build(std::string_view bytes, CallSite at) {
  TextPool& pool = TextPool::instance();
  pool.add_intermediate(at);
  try {
    pool.take(TextPool::text_size(bytes.size()), kOutOfStringSpace, at);
  } catch (...) {
    // The slot was counted before the room was asked for, so a refusal must give it back.
    pool.drop_intermediate();
    throw;
  }
  Text text;
  text.set_bytes(bytes);
  text.intermediate_ = true;
  return text;
}

// The old bytes are not carried over, unlike in reserve(). A length of 5 gets 16 bytes, 40 gets
// 40.
void Text::grow(std::size_t length) {
  // The capacity changes only with the buffer: a refused buffer leaves the old one as it was.
  auto capacity = static_cast<std::uint32_t>(std::max<std::size_t>(length, 16));
  buffer_ = std::make_unique_for_overwrite<char[]>(capacity);
  capacity_ = capacity;
}

void Text::reserve(std::size_t length) {
  if (length <= capacity_) return;
  auto buffer = std::make_unique_for_overwrite<char[]>(length);
  copy_bytes(buffer.get(), buffer_.get(), size_);
  buffer_ = std::move(buffer);
  capacity_ = static_cast<std::uint32_t>(length);
}

std::int16_t text_length(TextArg s) {
  auto length = static_cast<std::int16_t>(s.view().size());
  s.consume();
  return length;
}

std::int16_t first_byte_code(TextArg s, CallSite at) {
  if (s.view().empty()) raise_error(kIllegalFunctionCall, at);
  // Through unsigned char, so that byte E9h gives 233 and not -23.
  auto code = static_cast<std::int16_t>(static_cast<unsigned char>(s.view()[0]));
  s.consume();
  return code;
}

Text substring(TextArg s, std::int16_t start, std::int16_t count, CallSite at) {
  if (count < 0 || start < 1) raise_error(kIllegalFunctionCall, at);
  std::string_view bytes = s.view();
  std::string_view part;
  // A start past the end gives an empty text, not an error; from "HELLO", start 4 and count 9 give
  // "LO".
  if (static_cast<std::size_t>(start) <= bytes.size()) part = bytes.substr(start - 1, count);
  Text result = Text::build(part, at);
  s.consume();
  return result;
}

Text left_part(TextArg s, std::int16_t count, CallSite at) {
  if (count < 0) raise_error(kIllegalFunctionCall, at);
  Text result = Text::build(s.view().substr(0, count), at);
  s.consume();
  return result;
}

Text concat_text(TextArg a, TextArg b, CallSite at) {
  std::size_t length = a.view().size() + b.view().size();
  if (length > TextPool::kMaxTextLength) raise_error(kIllegalFunctionCall, at);
  std::string joined;
  joined.reserve(length);
  joined.append(a.view()).append(b.view());
  Text result = Text::build(joined, at);
  a.consume();
  b.consume();
  return result;
}

void assign_text(Text& target, TextArg value, CallSite at) {
  if (Text* intermediate = value.intermediate()) {
    // The intermediate's room becomes the target's; then the old value is released.
    target.swap_bytes(*intermediate);
    intermediate->intermediate_ = false;
    TextPool::instance().drop_intermediate();
    intermediate->release();
    return;
  }
  target.store(value.view(), at);
}

}  // namespace zel
