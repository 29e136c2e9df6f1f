// The console: the program's progress lines, its failure reports and the closing prompt.
//
// When the standard output is the console, console lines and reports go to the display
// (display.h). When it is redirected, console lines go to the standard output, each ended
// by CR LF, and reports go there byte for byte; the display is not touched, except
// that clear_screen clears it whenever there is one.
#pragma once

#include <optional>
#include <string_view>

#include "display.h"
#include "host.h"
#include "text.h"

namespace zel {

class Console {
 public:
  explicit Console(Host& host) : host_(host) {}

  // Learns whether the standard streams are the console and how wide the display is; done
  // once, at the start.
  void start();
  bool both_streams_are_console() const { return output_is_console_ && input_is_console_; }
  // How a divide fault ends the run with `report`: where a report goes, and whether the
  // prompt follows.
  DivideFaultEnd divide_fault_end(std::string_view report) const {
    return {report, output_is_console_ && display_width_ != 0, both_streams_are_console(), {}};
  }

  void clear_screen();
  void write_console_line(TextArg text);
  // Bytes of a report, through the system's console output.
  void write_report(std::string_view bytes);
  // "Hit any key to return to system", and one key.
  void wait_for_key();

 private:
  // The display, made at its first use: only a display not cleared first needs to ask the
  // terminal where its cursor is. Null when there is none.
  Display* display(bool about_to_clear = false);
  // The display, when the standard output is the console; else null.
  Display* console_display() { return output_is_console_ ? display() : nullptr; }
  void show(Display& display) { host_.write_display(display.take_terminal_output()); }

  Host& host_;
  bool output_is_console_ = false;
  bool input_is_console_ = false;
  int display_width_ = 0;  // 0: no display
  bool teletype_ = false;
  std::optional<Display> display_;
};

}  // namespace zel
