#include "display.h"

#include <algorithm>

namespace zel {
namespace {

constexpr std::string_view kAttribute = "\x1b[0;37;40m";  // light grey on black
constexpr std::string_view kResetAttribute = "\x1b[0m";
constexpr std::string_view kClearTerminal = "\x1b[H\x1b[2J";

std::string cursor_to(Cursor at) {
  return "\x1b[" + std::to_string(at.line) + ";" + std::to_string(at.column) + "H";
}

// The terminal shows printable ASCII as it is; these programs write nothing else to the
// display, and any other byte is shown as a question mark rather than sent as a control.
char shown(unsigned char byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?'; }

}  // namespace

Display::Display(int width, Cursor cursor)
    : width_(width),
      cells_(static_cast<std::size_t>(kLines * width), ' '),
      cursor_{std::clamp(cursor.line, 1, kWindowLines), std::clamp(cursor.column, 1, width)} {}

std::string Display::line_text(int line) const {
  return std::string(cells_.begin() + index(line, 1), cells_.begin() + index(line, 1) + width_);
}

void Display::clear() {
  std::fill(cells_.begin(), cells_.end(), ' ');
  cursor_ = {1, 1};
  output_.append(kClearTerminal);
  terminal_cursor_ = {1, 1};
  terminal_cursor_known_ = true;
}

void Display::write_line(std::string_view text) {
  if (cursor_.column != 1 && static_cast<int>(text.size()) > width_ - cursor_.column + 1) end_line();
  for (char byte : text) put(static_cast<unsigned char>(byte));
  end_line();
}

void Display::write_bytes(std::string_view bytes) {
  for (char byte : bytes) {
    if (byte == '\r') {
      cursor_.column = 1;
    } else if (byte == '\n') {
      int column = cursor_.column;
      end_line();
      cursor_.column = column;
    } else {
      put(static_cast<unsigned char>(byte));
    }
  }
}

void Display::put(unsigned char byte) {
  if (cursor_.column > width_) end_line();
  cells_[index(cursor_.line, cursor_.column)] = shown(byte);
  move_terminal_cursor(cursor_);
  output_.push_back(shown(byte));
  ++terminal_cursor_.column;
  ++cursor_.column;
}

void Display::end_line() {
  cursor_.column = 1;
  if (cursor_.line < kWindowLines) {
    ++cursor_.line;
    return;
  }
  // Scroll the window: lines 2 to 24 move up, line 24 becomes blank, and the terminal is
  // redrawn from the cells, which needs nothing of it beyond placing the cursor.
  std::copy(cells_.begin() + index(2, 1), cells_.begin() + index(kWindowLines + 1, 1), cells_.begin());
  std::fill(cells_.begin() + index(kWindowLines, 1), cells_.begin() + index(kWindowLines + 1, 1), ' ');
  for (int line = 1; line <= kWindowLines; ++line) output_.append(cursor_to({line, 1})).append(line_text(line));
  terminal_cursor_known_ = false;
}

void Display::move_terminal_cursor(Cursor to) {
  if (terminal_cursor_known_ && terminal_cursor_ == to) return;
  output_.append(cursor_to(to));
  terminal_cursor_ = to;
  terminal_cursor_known_ = true;
}

std::string Display::take_terminal_output() {
  Cursor shown_cursor{cursor_.line, std::min(cursor_.column, width_)};
  if (output_.empty() && terminal_cursor_known_ && terminal_cursor_ == shown_cursor) return {};
  std::string result(kAttribute);
  result.append(output_).append(cursor_to(shown_cursor)).append(kResetAttribute);
  output_.clear();
  terminal_cursor_ = shown_cursor;
  terminal_cursor_known_ = true;
  return result;
}

}  // namespace zel
