// The console: the program's progress lines and its failure reports.
//
// Console lines go to the standard output, each ended by CR LF. A line that would not fit
// the rest of the current output line (80 columns) starts on a new line first; the
// programs' own lines always start in column 1. clear_screen clears the display (the
// terminal, when there is one) and writes nothing to the standard output.
#pragma once

#include <string_view>

#include "host.h"
#include "text.h"

namespace zel {

class Console {
 public:
  explicit Console(Host& host) : host_(host) {}

  // Learns whether the standard streams are the console; done once, at the start.
  void start();
  bool both_streams_are_console() const { return output_is_console_ && input_is_console_; }

  void clear_screen();
  void write_console_line(TextArg text);
  // Bytes of a report, straight to the standard output.
  void write_report(std::string_view bytes);

 private:
  static constexpr int kDisplayWidth = 80;

  Host& host_;
  bool output_is_console_ = false;
  bool input_is_console_ = false;
  int column_ = 1;
};

}  // namespace zel
