#include "console.h"

#include <string>

namespace zel {

void Console::start() {
  output_is_console_ = host_.output_is_console();
  input_is_console_ = host_.input_is_console();
  column_ = 1;
}

void Console::clear_screen() { host_.clear_display(); }

void Console::write_console_line(TextArg text) {
  std::string line;
  if (column_ != 1 && static_cast<int>(text.view().size()) > kDisplayWidth - column_ + 1) line = "\r\n";
  line.append(text.view()).append("\r\n");
  host_.write_output(line);
  column_ = 1;
  text.consume();
}

void Console::write_report(std::string_view bytes) { host_.write_output(bytes); }

}  // namespace zel
