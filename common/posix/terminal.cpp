// The console streams, the display and the key, on the controlling terminal.
#include "posix/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "posix/run_record.h"

namespace zel::posix {

bool Terminal::is_console(int fd) {
  return sys.isatty(fd) == 1 && sys.tcgetsid(fd) == sys.getsid(0) && in_foreground(fd);
}

int Terminal::display_columns() {
  if (terminal() < 0) return 0;
  winsize size{};
  if (sys.window_size(terminal(), &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool Terminal::display_is_teletype() {
  const char* type = sys.getenv("TERM");
  return type == nullptr || *type == '\0' || std::strcmp(type, "dumb") == 0;
}

Cursor Terminal::display_cursor() {
  // Asks the terminal for a cursor position report, ESC [ line ; column R: one exchange in
  // the foreground.
  StopsHeld held;
  termios saved;
  if (terminal() < 0 || !in_foreground(terminal()) || sys.tcgetattr(terminal(), &saved) != 0) return {};
  termios quiet = saved;
  quiet.c_lflag &= ~(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 3;  // tenths of a second
  sys.tcsetattr(terminal(), TCSANOW, &quiet);
  write_all(terminal(), "\x1b[6n");
  std::string answer;
  for (char byte; answer.size() < 32 && sys.read(terminal(), &byte, 1) == 1;) {
    answer.push_back(byte);
    if (byte == 'R') break;
  }
  sys.tcsetattr(terminal(), TCSANOW, &saved);
  Cursor at;
  std::size_t start = answer.rfind("\x1b[");
  if (start == std::string::npos || std::sscanf(answer.c_str() + start, "\x1b[%d;%dR", &at.line, &at.column) != 2)
    return {};
  return at;
}

void Terminal::write_display(std::string_view bytes) {
  StopsHeld held;
  if (terminal() >= 0 && in_foreground(terminal())) write_all(terminal(), bytes);
}

void Terminal::begin_run() {
  the_run.input_to_restore = false;
  the_run.input_in_use_set = false;
  if (is_console(STDIN_FILENO) && sys.tcgetattr(STDIN_FILENO, &the_run.old_input) == 0) {
    termios quiet = the_run.old_input;
    quiet.c_lflag &= ~ECHO;
    the_run.input_to_restore = true;  // from here on an ending signal restores the input
    use_input_settings(quiet);
  }
}

void Terminal::end_run() {
  {
    StopsHeld held;
    the_run.input_in_use_set = false;
    // In the background the settings are the shell's.
    if (the_run.input_to_restore && in_foreground(STDIN_FILENO))
      sys.tcsetattr(STDIN_FILENO, TCSANOW, &the_run.old_input);
  }
  the_run.input_to_restore = false;
}

// The pause lets a key that ended the run come up before the typed keys are discarded.
void Terminal::wait_for_key() { wait_for_key_after(50 * 1000); }

void Terminal::wait_for_key_after(useconds_t pause) {
  termios settled;
  // A run in the background cannot read the terminal: it ends without waiting. Sent there
  // during the wait, its read fails (SIGTTIN is ignored), which ends the wait too.
  if (!in_foreground(STDIN_FILENO) || sys.tcgetattr(STDIN_FILENO, &settled) != 0) return;
  if (pause > 0) sys.usleep(pause);
  {
    StopsHeld held;
    if (in_foreground(STDIN_FILENO)) sys.tcflush(STDIN_FILENO, TCIFLUSH);
  }
  termios one_key = settled;
  one_key.c_lflag &= ~(ICANON | ECHO | ISIG);
  one_key.c_cc[VMIN] = 1;
  one_key.c_cc[VTIME] = 0;
  use_input_settings(one_key);
  char key;
  while (sys.read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  use_input_settings(settled);
}

void Terminal::set_input_again(int) {
  int saved_errno = errno;
  if (the_run.input_in_use_set && in_foreground(STDIN_FILENO))
    sys.tcsetattr(STDIN_FILENO, TCSANOW, &the_run.input_in_use);
  errno = saved_errno;
}

// In the background the terminal is the shell's.
void Terminal::put_back_for_ending_signal() {
  if (the_run.input_to_restore && in_foreground(STDIN_FILENO))
    sys.tcsetattr(STDIN_FILENO, TCSANOW, &the_run.old_input);
  if (the_run.terminal >= 0 && in_foreground(the_run.terminal)) {
    static constexpr char kResetAttribute[] = "\x1b[0m";
    [[maybe_unused]] ssize_t ignored = sys.write(the_run.terminal, kResetAttribute, sizeof kResetAttribute - 1);
  }
}

void Terminal::write_display_for_signal(std::string_view bytes) {
  if (the_run.terminal >= 0 && in_foreground(the_run.terminal)) write_all(the_run.terminal, bytes);
}

// No key ended the run at a fault, so there is no pause (nor a sleep, which a handler may not
// call) before the typed keys are discarded.
void Terminal::wait_for_key_for_signal() { wait_for_key_after(0); }

int Terminal::terminal() {
  if (!terminal_opened_) {
    terminal_opened_ = true;
    terminal_ = UniqueFd(sys.open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY, 0));
    if (terminal_.is_open() && !in_foreground(terminal_.get())) terminal_.reset();
  }
  return terminal_.get();
}

// Safe in a signal handler.
bool Terminal::in_foreground(int fd) { return sys.tcgetpgrp(fd) == sys.getpgrp(); }

void Terminal::use_input_settings(const termios& settings) {
  StopsHeld held;
  the_run.input_in_use = settings;
  the_run.input_in_use_set = true;
  if (in_foreground(STDIN_FILENO)) sys.tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

void Terminal::write_all(int fd, std::string_view bytes) {
  std::size_t written;
  write_until_done(bytes.data(), bytes.size(), written, [&](const char* from, std::size_t left) {
    ssize_t put;
    do put = sys.write(fd, from, left);
    while (put < 0 && errno == EINTR);
    // A lost console, as on DOS, is not an error of the program: the writing just stops.
    return WriteStep{put > 0 ? static_cast<std::size_t>(put) : 0, {}};
  });
}

}  // namespace zel::posix
