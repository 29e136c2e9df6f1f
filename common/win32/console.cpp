/*
 * Writes to the standard streams and the display, and answers whether the streams are consoles,
 * how wide the display is and where its cursor stands. Standard handles are looked up again at
 * each call, while the display is opened once and shared by the calls that need it. Console modes
 * changed here for a probe or a key wait are put back before the return.
 */
#include "win32/console.h"

#include <cstddef>

#include "host_parts.h"
#include "win32_calls.h"

namespace zel::win32 {
namespace {

Win32Calls& sys = win32_calls();

// A console mode can be read only from a console handle, so a stream redirected to a file or pipe
// gives false.
bool is_console(HANDLE stream) {
  DWORD mode;
  return stream != INVALID_HANDLE_VALUE && stream != nullptr && sys.get_console_mode(stream, &mode);
}

void write_all(HANDLE stream, std::string_view bytes) {
  std::size_t written = 0;
  write_until_done(bytes.data(), bytes.size(), written, [&](const char* from, std::size_t size) {
    DWORD put = 0;
    if (!sys.write_file(stream, from, static_cast<DWORD>(size), &put, nullptr)) return WriteStep{};  // lost
    return WriteStep{put, {}};
  });
}

}  // namespace

bool Console::output_is_console() { return is_console(sys.get_std_handle(STD_OUTPUT_HANDLE)); }
bool Console::input_is_console() { return is_console(sys.get_std_handle(STD_INPUT_HANDLE)); }

void Console::write_output(std::string_view bytes) { write_all(sys.get_std_handle(STD_OUTPUT_HANDLE), bytes); }
bool Console::error_is_console() { return is_console(sys.get_std_handle(STD_ERROR_HANDLE)); }
void Console::write_error(std::string_view bytes) { write_all(sys.get_std_handle(STD_ERROR_HANDLE), bytes); }

HANDLE Console::display() {
  if (!display_opened_) {
    // Set before the attempt, so a failed open is not tried again and the handle stays invalid.
    display_opened_ = true;
    display_ = UniqueHandle(sys.create_file(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  }
  return display_.get();
}

int Console::display_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (display() == INVALID_HANDLE_VALUE || !sys.get_screen_buffer_info(display(), &info)) return 0;
  // Both edges are inclusive: a window over columns 0 to 79 gives 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// The display takes escape sequences where the console can be put in its virtual-terminal
// mode; that is only tried here, and set for the run (run.h).
bool Console::display_is_teletype() {
  DWORD mode;
  if (display() == INVALID_HANDLE_VALUE || !sys.get_console_mode(display(), &mode)) return true;
  if (!sys.set_console_mode(display(), mode | kDisplayMode)) return true;
  sys.set_console_mode(display(), mode);
  return false;
}

Cursor Console::display_cursor() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (display() == INVALID_HANDLE_VALUE || !sys.get_screen_buffer_info(display(), &info)) return {};
  // Buffer positions count from 0, the result from 1 within the window: row 120 with the window's
  // top at 100 gives 21.
  return {info.dwCursorPosition.Y - info.srWindow.Top + 1, info.dwCursorPosition.X - info.srWindow.Left + 1};
}

void Console::write_display(std::string_view bytes) {
  if (display() != INVALID_HANDLE_VALUE) write_all(display(), bytes);
}

void Console::wait_for_key() {
  HANDLE input = sys.get_std_handle(STD_INPUT_HANDLE);
  DWORD settled;
  if (!sys.get_console_mode(input, &settled)) return;
  // The pause lets a key that ended the run come up before the typed keys are discarded.
  sys.sleep(50);
  sys.flush_console_input(input);
  // Without processed input, Ctrl+C arrives as key input in place of a signal.
  sys.set_console_mode(input, settled & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!sys.read_console_input(input, &record, 1, &got)) break;
    // Key releases and mouse, focus or resize records do not end the wait.
    if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  sys.set_console_mode(input, settled);
}

}  // namespace zel::win32
