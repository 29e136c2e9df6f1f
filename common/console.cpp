#include "console.h"

#include <string>

namespace zel {

void Console::start() {
  output_is_console_ = host_.output_is_console();
  input_is_console_ = host_.input_is_console();
  int columns = host_.display_columns();
  display_width_ = columns == 0 ? 0 : columns >= 80 ? 80 : 40;
  teletype_ = display_width_ != 0 && host_.display_is_teletype();
  display_.reset();
}

Display* Console::display(bool about_to_clear) {
  if (display_width_ == 0) return nullptr;
  // A teletype cannot say where its cursor is.
  if (!display_)
    display_.emplace(display_width_, about_to_clear || teletype_ ? Cursor{} : host_.display_cursor(), teletype_);
  return &*display_;
}

void Console::clear_screen() {
  if (Display* screen = display(true)) {
    screen->clear();
    show(*screen);
  }
}

void Console::write_console_line(TextArg text) {
  if (Display* screen = console_display()) {
    screen->write_line(text.view());
    show(*screen);
  } else {
    // Every output there ends its line, so each console line starts on a line of its own.
    std::string line(text.view());
    host_.write_output(line.append("\r\n"));
  }
  text.consume();
}

void Console::write_report(std::string_view bytes) {
  if (Display* screen = console_display()) {
    screen->write_bytes(bytes);
    show(*screen);
  } else {
    host_.write_output(bytes);
  }
}

void Console::wait_for_key() {
  write_report(kKeyPrompt);
  host_.wait_for_key();
  write_report("\r\n");
}

}  // namespace zel
