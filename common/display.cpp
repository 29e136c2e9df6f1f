#include "display.h"

#include <algorithm>
#include <utility>

namespace zel {
namespace {

constexpr std::string_view kAttribute = "\x1b[0;37;40m";  // light grey on black
constexpr std::string_view kResetAttribute = "\x1b[0m";
constexpr std::string_view kClearTerminal = "\x1b[H\x1b[2J";
// Scrolls lines 1 to 24 up by one: a line feed at the bottom of a scroll region of those
// lines, then the whole screen as the region again, which puts the cursor home.
constexpr std::string_view kScrollWindow = "\x1b[1;24r\x1b[24;1H\n\x1b[r";

std::string cursor_to(Cursor at) {
  return "\x1b[" + std::to_string(at.line) + ";" + std::to_string(at.column) + "H";
}

// The terminal shows printable ASCII as it is; these programs write nothing else to the
// display, and any other byte is shown as a question mark rather than sent as a control.
char shown(unsigned char byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?'; }

}  // namespace

Display::Display(int width, Cursor cursor, bool teletype)
    : width_(width),
      teletype_(teletype),
      cells_(static_cast<std::size_t>(kLines * width), ' '),
      cursor_{std::clamp(cursor.line, 1, kWindowLines), std::clamp(cursor.column, 1, width)} {}

std::string Display::line_text(int line) const {
  return std::string(cells_.begin() + index(line, 1), cells_.begin() + index(line, 1) + width_);
}

void Display::clear() {
  std::fill(cells_.begin(), cells_.end(), ' ');
  cursor_ = {1, 1};
  if (teletype_) return;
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
      if (teletype_) output_.push_back('\r');
    } else if (byte == '\n') {
      int column = cursor_.column;
      end_line("\n");
      cursor_.column = column;
    } else {
      put(static_cast<unsigned char>(byte));
    }
  }
}

void Display::put(unsigned char byte) {
  if (cursor_.column > width_) end_line();
  cells_[index(cursor_.line, cursor_.column)] = shown(byte);
  if (!teletype_) move_terminal_cursor(cursor_);
  output_.push_back(shown(byte));
  ++terminal_cursor_.column;
  ++cursor_.column;
}

void Display::end_line(std::string_view teletype_bytes) {
  if (teletype_) output_.append(teletype_bytes);
  cursor_.column = 1;
  if (cursor_.line < kWindowLines) {
    ++cursor_.line;
    return;
  }
  std::copy(cells_.begin() + index(2, 1), cells_.begin() + index(kWindowLines + 1, 1), cells_.begin());
  std::fill(cells_.begin() + index(kWindowLines, 1), cells_.begin() + index(kWindowLines + 1, 1), ' ');
  if (teletype_) return;  // it scrolls by itself
  output_.append(kScrollWindow);
  terminal_cursor_ = {1, 1};
  terminal_cursor_known_ = true;
}

void Display::move_terminal_cursor(Cursor to) {
  if (terminal_cursor_known_ && terminal_cursor_ == to) return;
  output_.append(cursor_to(to));
  terminal_cursor_ = to;
  terminal_cursor_known_ = true;
}

std::string Display::take_terminal_output() {
  if (teletype_) return std::exchange(output_, {});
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
