// A terminal screen for tests: it takes the bytes a program sends to its terminal and
// keeps the characters and the cursor, as far as the escape sequences that the programs
// use go (cursor position, erase, scroll region, attributes, the cursor position report
// request).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zel::testing {

class Screen {
 public:
  explicit Screen(int lines = 25, int columns = 80)
      : lines_(lines), columns_(columns), bottom_(lines), cells_(static_cast<std::size_t>(lines), std::string(columns, ' ')) {}

  void feed(std::string_view bytes) {
    for (char byte : bytes) feed(byte);
  }

  // The text of a line (1-based) without its trailing blanks.
  std::string line(int number) const {
    std::string text = cells_[static_cast<std::size_t>(number - 1)];
    return text.erase(text.find_last_not_of(' ') + 1);
  }
  int cursor_line() const { return line_; }
  int cursor_column() const { return column_; }
  // How often the program asked where the cursor is.
  int cursor_requests() const { return cursor_requests_; }

 private:
  void feed(char byte) {
    if (!sequence_.empty()) {
      sequence_.push_back(byte);
      if (sequence_.size() >= 2 && byte >= 0x40 && byte <= 0x7E && sequence_ != "\x1b[") run(sequence_), sequence_.clear();
      return;
    }
    switch (byte) {
      case '\x1b': sequence_ = "\x1b"; break;
      case '\r': column_ = 1; break;
      case '\n': line_feed(); break;
      default:
        if (column_ > columns_) column_ = 1, line_feed();
        cells_[static_cast<std::size_t>(line_ - 1)][static_cast<std::size_t>(column_ - 1)] = byte;
        ++column_;
    }
  }
  // A line feed on the scroll region's last line scrolls the region up.
  void line_feed() {
    if (line_ != bottom_) {
      if (line_ < lines_) ++line_;
      return;
    }
    cells_.erase(cells_.begin() + (top_ - 1));
    cells_.insert(cells_.begin() + (bottom_ - 1), std::string(static_cast<std::size_t>(columns_), ' '));
  }
  // One CSI sequence: ESC [ parameters final.
  void run(const std::string& sequence) {
    char final = sequence.back();
    std::string parameters = sequence.substr(2, sequence.size() - 3);
    int first = 0, second = 0;
    if (std::sscanf(parameters.c_str(), "%d;%d", &first, &second) < 1) first = 0;
    switch (final) {
      case 'H':
        line_ = first > 0 ? first : 1;
        column_ = second > 0 ? second : 1;
        break;
      case 'J':
        if (first == 2)
          for (std::string& row : cells_) row.assign(static_cast<std::size_t>(columns_), ' ');
        break;
      case 'K':
        cells_[static_cast<std::size_t>(line_ - 1)].replace(static_cast<std::size_t>(column_ - 1), std::string::npos,
                                                             static_cast<std::size_t>(columns_ - column_ + 1), ' ');
        break;
      case 'r':
        top_ = first > 0 ? first : 1;
        bottom_ = second > 0 ? second : lines_;
        line_ = column_ = 1;
        break;
      case 'n':
        if (first == 6) ++cursor_requests_;
        break;
      default: break;  // attributes and anything else leave the characters as they are
    }
  }

  int lines_, columns_;
  int top_ = 1, bottom_;
  std::vector<std::string> cells_;
  int line_ = 1, column_ = 1;
  std::string sequence_;
  int cursor_requests_ = 0;
};

}  // namespace zel::testing
