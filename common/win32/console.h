// The console of the Windows host: whether the standard streams are the console, the output
// written, the display (the console's screen buffer, CONOUT$, opened at its first use and
// none where the program has no console) and the one key the closing prompt waits for.
// Bytes to a lost console are dropped, as on DOS: that is no error of the program.
#pragma once

#include <windows.h>

#include <string_view>

#include "display.h"
#include "win32/handles.h"

namespace zel::win32 {

class Console {
 public:
  // The display's mode for a run: escape sequences are taken.
  static constexpr DWORD kDisplayMode = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;

  bool output_is_console();
  bool input_is_console();
  void write_output(std::string_view bytes);
  bool error_is_console();
  void write_error(std::string_view bytes);

  // The display's handle; INVALID_HANDLE_VALUE when the program has no console.
  HANDLE display();
  int display_columns();
  bool display_is_teletype();
  Cursor display_cursor();
  void write_display(std::string_view bytes);

  void wait_for_key();

 private:
  bool display_opened_ = false;
  UniqueHandle display_;
};

}  // namespace zel::win32
