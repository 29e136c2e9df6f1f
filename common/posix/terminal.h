// The POSIX host's terminal: the standard streams that are the console, the display (the
// controlling terminal's screen) and the key. The terminal is `/dev/tty`, opened at its
// first use and kept while the host lives; a program without one, or one that starts in
// the terminal's background, leaves its screen and settings alone to its end. A run that
// starts in the foreground may be stopped and continued in the background and back (job
// control): the terminal asks at each use whether the program is in its foreground, and
// only there writes the display or changes the settings.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <string_view>

#include "display.h"
#include "posix/system.h"

namespace zel::posix {

class Terminal {
 public:
  // A stream is the console when it is the controlling terminal of this session and the
  // program runs in that terminal's foreground.
  bool is_console(int fd);
  // Bytes to the standard output, wherever it goes; a lost one, as on DOS, is no error. Safe
  // in a signal handler.
  static void write_output(std::string_view bytes) { write_all(STDOUT_FILENO, bytes); }
  // The same for the standard error.
  static void write_error(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }
  static bool is_terminal(int fd) { return sys.isatty(fd) == 1; }

  int display_columns();
  bool display_is_teletype();
  Cursor display_cursor();
  void write_display(std::string_view bytes);
  // The descriptor of the display for the run's record; -1 when there is none.
  int display() { return terminal(); }

  // The run's input settings: from begin_run typed keys are not echoed where the standard
  // input is the console, and at end_run the settings found are put back (in the
  // foreground; in the background they are the shell's).
  void begin_run();
  void end_run();
  void wait_for_key();

  // SIGCONT: continued in the foreground, the run finds the shell's settings there and
  // makes its own again.
  static void set_input_again(int);
  // What an ending signal puts back of the terminal, in the foreground only. Safe in a
  // signal handler.
  static void put_back_for_ending_signal();
  // What a divide fault shows of its end: bytes to the display, in the foreground only, and
  // the wait for one key, as wait_for_key waits but with no pause. Safe in a signal handler.
  static void write_display_for_signal(std::string_view bytes);
  static void wait_for_key_for_signal();

 private:
  int terminal();
  static bool in_foreground(int fd);
  // Discards the keys typed so far after `pause` microseconds, then waits for one key.
  static void wait_for_key_after(useconds_t pause);
  // Makes `settings` the run's input settings: set now when the program is in the
  // foreground, and again whenever it is continued there.
  static void use_input_settings(const termios& settings);
  static void write_all(int fd, std::string_view bytes);

  bool terminal_opened_ = false;
  UniqueFd terminal_;
};

}  // namespace zel::posix
