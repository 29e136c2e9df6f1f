// The display: a text screen of 25 lines, 80 columns (40 on a narrow terminal), every cell
// light grey on black. Console output goes to the output window, lines 1 to 24; line 25
// stays blank. This is a model of the screen (its cells and its cursor) that also writes the
// escape sequences that make a terminal show the same, so that the rules are tested
// against the model and the terminal follows it.
//
// Ending a line moves the cursor to column 1 of the next line; on line 24 the window
// scrolls up by one line instead (lines 1 to 24 move up with what stands on them) and the
// cursor stays on line 24. A byte that would fall beyond the last column first ends the line.
//
// A teletype (a terminal that takes no escape sequences) is told the text and the line ends
// only: it cannot be cleared, and its cursor goes where the text takes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cursor.h"

namespace zel {

class Display {
 public:
  static constexpr int kLines = 25;
  static constexpr int kWindowLines = 24;

  // A display of `width` columns whose cursor is at `cursor` (kept inside the window).
  Display(int width, Cursor cursor, bool teletype = false);

  int width() const { return width_; }
  Cursor cursor() const { return cursor_; }
  // The character in a cell (1-based); blank where nothing was written.
  char cell(int line, int column) const { return cells_[index(line, column)]; }
  std::string line_text(int line) const;

  // Blanks every line, and puts the cursor at line 1, column 1.
  void clear();
  // A console line: it starts on a new line when it would not fit the rest of the current
  // one (and the cursor is not in column 1); then its bytes, then the end of the line.
  void write_line(std::string_view text);
  // Bytes as the system's console output writes them: CR goes to column 1, LF down one
  // line (scrolling on line 24), every other byte is written at the cursor.
  void write_bytes(std::string_view bytes);

  // The escape sequences and text that bring a terminal up to date with what the display
  // did since the last call, ending with the cursor in place and the attributes reset.
  std::string take_terminal_output();

 private:
  int index(int line, int column) const { return (line - 1) * width_ + (column - 1); }
  void put(unsigned char byte);
  // The model's line end; a teletype is sent `teletype_bytes` for it.
  void end_line(std::string_view teletype_bytes = "\r\n");
  void move_terminal_cursor(Cursor to);

  int width_;
  bool teletype_;
  std::vector<char> cells_;
  Cursor cursor_;
  std::string output_;        // for the terminal, not yet taken
  Cursor terminal_cursor_{};  // where the terminal's cursor is after output_
  bool terminal_cursor_known_ = false;
};

}  // namespace zel
