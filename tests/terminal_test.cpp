// The real programs on a pseudo-terminal of 80 by 25, the screen read back as a person
// would see it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "drive.h"
#include "screen.h"

namespace zel::testing {
namespace {

// How the program is started on its terminal.
struct TerminalSetup {
  bool input_redirected = false;  // standard input from /dev/null
  std::string output;             // standard output to this file; empty: the terminal
  const char* term = "xterm";     // TERM; null: unset
  std::string before;             // shell commands run on the terminal first
  std::string arguments;          // for the program, in the shell's words
  bool background = false;        // a job of its own in the background, with TOSTOP set
  bool job = false;               // a job of a shell that stops and continues it on the test's word
};

// What the shell of a job does on the test's word, as its user would have it do.
enum class JobControl : char {
  stop = 'z',        // Ctrl-Z: the job stops, the shell takes the terminal and reads its next line
  background = 'b',  // bg: the job goes on in the background
  foreground = 'f',  // fg: the shell puts its usual settings back and gives the terminal to the job
  terminate = 't',   // kill %1
};

// One program running on its own pseudo-terminal.
class Terminal {
 public:
  explicit Terminal(const char* program, const TerminalSetup& setup = {}) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int commands[2] = {-1, -1}, answers[2] = {-1, -1};
    if (setup.job && (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)) std::abort();
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ == 0) {
      if (setup.job) {
        close(commands[1]);
        close(answers[0]);
        act_as_shell(program, setup, commands[0], answers[1]);
      }
      start(program, setup);
    }
    if (!setup.job) return;
    close(commands[0]);
    close(answers[1]);
    to_shell_ = commands[1];
    from_shell_ = answers[0];
    if (read(from_shell_, &job_, sizeof job_) != sizeof job_) job_ = -1;
  }
  ~Terminal() {
    if (!finished_) {
      if (job_ > 0) kill(-job_, SIGKILL);
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (to_shell_ >= 0) close(to_shell_);
    if (from_shell_ >= 0) close(from_shell_);
    close(master_);
  }

  // Takes the program's output until `done` holds, or for at most `seconds`.
  bool wait_until(const std::function<bool()>& done, double seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 20) > 0 && !take_output() && !finished_) reap(0);  // the program has let go of it
      if (!finished_) reap(WNOHANG);
    }
    return true;
  }
  bool shows(int line, const std::string& text) {
    return wait_until([&] { return screen.line(line).starts_with(text); });
  }
  // Waits for the end of the program; its exit status, or 128 + the signal that ended it.
  // A program that does not end in time is killed, and the answer is -1.
  int finish() {
    no_more_job_control();
    if (!wait_until([&] { return finished_; })) {
      kill(child_, SIGKILL);
      reap(0);
      return -1;
    }
    return status_;
  }
  // Presses a key until the program ends: keys that come before the prompt has paused are
  // discarded, as they should be, however late the program gets there.
  int press_key_to_end(char key) {
    no_more_job_control();
    for (int tries = 0; tries < 50 && !finished_; ++tries) {
      type(std::string(1, key));
      wait_until([&] { return finished_; }, 0.2);
    }
    return finish();
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Has the shell of the job act, and waits until it has; the program's output is taken meanwhile.
  bool control_job(JobControl command) {
    char done = 0;
    if (write(to_shell_, &command, 1) != 1) return false;
    return wait_until([&] {
      pollfd answer{from_shell_, POLLIN, 0};
      return poll(&answer, 1, 0) > 0 && read(from_shell_, &done, 1) == 1 && done == char(command);
    });
  }
  // Takes what the program has written so far; a stopped program's last bytes may still be on their way.
  void take_pending_output() {
    wait_until([] { return false; }, 0.2);
  }
  pid_t pid() const { return child_; }
  termios settings() const {
    termios now{};
    tcgetattr(master_, &now);
    return now;
  }

  Screen screen;
  std::string bytes;  // everything the program wrote to its terminal

 private:
  [[noreturn]] static void start(const char* program, const TerminalSetup& setup) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (setup.term) setenv("TERM", setup.term, 1);
    else unsetenv("TERM");
    if (setup.background) {
      termios settings;
      tcgetattr(STDIN_FILENO, &settings);
      settings.c_lflag |= TOSTOP;  // output from the background stops a job that is not careful
      tcsetattr(STDIN_FILENO, TCSANOW, &settings);
      if (pid_t job = fork(); job != 0) {
        int status = 0;
        waitpid(job, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      }
      setpgid(0, 0);
    }
    if (setup.input_redirected) dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
    if (!setup.output.empty()) dup2(open(setup.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    if (setup.before.empty() && setup.arguments.empty()) {
      execl(program, program, static_cast<char*>(nullptr));
    } else {
      std::string script = (setup.before.empty() ? ":" : setup.before) + "; exec '" + program + "' " + setup.arguments;
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  // The session leader acts as a shell with job control: it starts the program as a job of its own in the
  // terminal's foreground, tells the test the job's process group, and then acts on the test's words; when
  // they end, it waits for the job and ends as the job did.
  [[noreturn]] static void act_as_shell(const char* program, const TerminalSetup& setup, int commands, int answers) {
    signal(SIGTTOU, SIG_IGN);  // a shell takes the terminal from the background
    termios usual{};
    tcgetattr(STDIN_FILENO, &usual);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(STDIN_FILENO, getpgrp());
      signal(SIGTTOU, SIG_DFL);
      start(program, setup);
    }
    setpgid(job, job);
    if (write(answers, &job, sizeof job) != sizeof job) _exit(126);
    for (char command; read(commands, &command, 1) == 1;) {
      if (command == char(JobControl::stop)) {
        int status = 0;
        killpg(job, SIGTSTP);
        waitpid(job, &status, WUNTRACED);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        termios reading_a_line = usual;
        reading_a_line.c_lflag &= ~(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &reading_a_line);
      } else if (command == char(JobControl::background)) {
        killpg(job, SIGCONT);
      } else if (command == char(JobControl::foreground)) {
        tcsetattr(STDIN_FILENO, TCSANOW, &usual);
        tcsetpgrp(STDIN_FILENO, job);
        killpg(job, SIGCONT);
      } else if (command == char(JobControl::terminate)) {
        killpg(job, SIGTERM);
      }
      if (write(answers, &command, 1) != 1) break;
    }
    int status = 0;
    waitpid(job, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  // A job's shell then waits for the job's end.
  void no_more_job_control() {
    if (to_shell_ >= 0) close(to_shell_), to_shell_ = -1;
  }
  // Reads what is there; false at the end of the output.
  bool take_output() {
    char buffer[4096];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    bytes.append(chunk);
    int asked = screen.cursor_requests();
    screen.feed(chunk);
    if (screen.cursor_requests() > asked) {
      std::string answer = "\x1b[" + std::to_string(screen.cursor_line()) + ";" +
                           std::to_string(screen.cursor_column()) + "R";
      type(answer);
    }
    return true;
  }
  void reap(int options) {
    int status = 0;
    if (waitpid(child_, &status, options) != child_) return;
    finished_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int master_ = -1;
  pid_t child_ = -1;
  int to_shell_ = -1, from_shell_ = -1;  // a job's shell: the test's words, its answers
  pid_t job_ = -1;                       // and the job's process group
  bool finished_ = false;
  int status_ = -1;
};

std::string records(int count) {
  std::string log;
  for (int i = 0; i < count; ++i) log += "(D),12-01-90,10:00,USER,GAMES.ZIP,100,2400,OK\r\n";
  return log;
}

constexpr char kGamesEntry[] = "GAMES.ZIP           1 Games\r\n";

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int probe = posix_openpt(O_RDWR | O_NOCTTY);
    if (probe < 0) GTEST_SKIP() << "this machine has no pseudo-terminals";
    close(probe);
  }
};

TEST_F(TerminalTest, ANormalEndShowsThreeLinesWithTheCursorOnLine4) {
  TempDrive drive;
  drive.write("ZEL/DOWNLOAD.TXT", records(3));
  drive.write("ZEL/ZELFILES.LST", kGamesEntry);
  Terminal terminal(TALLYRPT_EXE);
  termios before = terminal.settings();
  EXPECT_EQ(terminal.finish(), 0);
  EXPECT_EQ(terminal.screen.line(1), "Inputting download.txt file");
  EXPECT_EQ(terminal.screen.line(2), "Sorting download names");
  EXPECT_EQ(terminal.screen.line(3), "Compiling C:\\ZEL\\UNPOP.TXT listing");
  EXPECT_EQ(terminal.screen.line(4), "");
  EXPECT_EQ(terminal.screen.cursor_line(), 4);
  EXPECT_EQ(terminal.screen.cursor_column(), 1);
  EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag) << "the terminal is left as it was found";
  EXPECT_TRUE(terminal.bytes.ends_with("\x1b[0m")) << "no attribute is left on";
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 3 GAMES.ZIP\r\n");
}

// The standard error is the terminal too: no diagnostic line is added to the screen.
TEST_F(TerminalTest, AFailureWaitsForOneKey) {
  TempDrive drive;
  Terminal terminal(TALLYRPT_EXE);
  ASSERT_TRUE(terminal.shows(5, "Hit any key to return to system")) << terminal.bytes;
  EXPECT_EQ(terminal.screen.line(1), "Inputting download.txt file");
  EXPECT_EQ(terminal.screen.line(2), "");
  EXPECT_TRUE(terminal.screen.line(3).starts_with("File not found in module TALLYRPT at address "));
  EXPECT_EQ(terminal.screen.line(4), "");
  EXPECT_EQ(terminal.press_key_to_end('k'), 53);
  EXPECT_EQ(terminal.screen.line(5), "Hit any key to return to system") << "the key is not echoed";
  EXPECT_EQ(terminal.screen.cursor_line(), 6);
  EXPECT_EQ(terminal.screen.cursor_column(), 1);
}

// The fault ends the run in its handler: the report where a failure's goes, the prompt and its
// one key, the settings put back and the new listing removed, as a fatal error ends it.
TEST_F(TerminalTest, ADivideFaultIsReportedAndWaitsForOneKey) {
  TempDrive drive;
  Terminal terminal(DIVIDE_FAULT_EXE);
  termios before = terminal.settings();
  ASSERT_TRUE(terminal.shows(5, "Hit any key to return to system")) << terminal.bytes;
  EXPECT_EQ(terminal.screen.line(1), "Dividing");
  EXPECT_EQ(terminal.screen.line(2), "");
  EXPECT_TRUE(terminal.screen.line(3).starts_with("Division by zero in module DIVIDE   at address "));
  EXPECT_EQ(terminal.press_key_to_end('k'), 11);
  EXPECT_EQ(terminal.screen.line(5), "Hit any key to return to system") << "the key is not echoed";
  EXPECT_EQ(terminal.screen.cursor_line(), 6);
  EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag) << "the terminal is left as it was found";
  EXPECT_EQ(drive.entries("ZEL"), 0u) << "the new listing is removed";
}

TEST_F(TerminalTest, WithTheInputRedirectedTheReportHasNoPrompt) {
  TempDrive drive;
  TerminalSetup setup;
  setup.input_redirected = true;
  Terminal terminal(TALLYRPT_EXE, setup);
  EXPECT_EQ(terminal.finish(), 53);
  EXPECT_TRUE(terminal.screen.line(3).starts_with("File not found in module TALLYRPT at address "));
  EXPECT_EQ(terminal.screen.line(5), "");
  EXPECT_EQ(terminal.screen.cursor_line(), 4);
}

TEST_F(TerminalTest, RanklstShowsNothingOnSuccess) {
  TempDrive drive;
  drive.write("ZEL/UNPOP.TXT", " 12 B.ZIP\r\n 5 A.ZIP\r\n");
  Terminal terminal(RANKLST_EXE);
  EXPECT_EQ(terminal.finish(), 0);
  EXPECT_EQ(terminal.bytes, "");
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), "5 A.ZIP\r\n12 B.ZIP\r\n");
}

TEST_F(TerminalTest, RanklstReportsWhereTheCursorIs) {
  TempDrive drive;
  Terminal terminal(RANKLST_EXE);
  ASSERT_TRUE(terminal.shows(4, "Hit any key to return to system")) << terminal.bytes;
  EXPECT_TRUE(terminal.screen.line(2).starts_with("File not found in module RANKLST  at address "));
  EXPECT_EQ(terminal.press_key_to_end(' '), 53);
}

// The log is a named pipe, so that the run waits for its data while the test acts.
class RunningTerminalTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(mkfifo(drive.path("ZEL/DOWNLOAD.TXT").c_str(), 0600), 0);
    drive.write("ZEL/ZELFILES.LST", kGamesEntry);
  }
  int open_log() { return open(drive.path("ZEL/DOWNLOAD.TXT").c_str(), O_WRONLY); }

  TempDrive drive;
};

TEST_F(RunningTerminalTest, ABreakKeyChangesNothing) {
  Terminal terminal(TALLYRPT_EXE);
  ASSERT_TRUE(terminal.shows(1, "Inputting download.txt file"));
  int log = open_log();
  std::string first = records(2);
  ASSERT_EQ(write(log, first.data(), first.size()), ssize_t(first.size()));
  terminal.type("\x03typed");
  usleep(200 * 1000);
  EXPECT_EQ(terminal.settings().c_lflag & ECHO, 0u) << "typed keys are not echoed during the run";
  std::string rest = records(3);
  ASSERT_EQ(write(log, rest.data(), rest.size()), ssize_t(rest.size()));
  close(log);
  EXPECT_EQ(terminal.finish(), 0);
  EXPECT_EQ(terminal.screen.line(3), "Compiling C:\\ZEL\\UNPOP.TXT listing");
  EXPECT_EQ(terminal.screen.line(4), "") << "no break message, no echo";
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 5 GAMES.ZIP\r\n");
  EXPECT_NE(terminal.settings().c_lflag & ECHO, 0u);
}

TEST_F(RunningTerminalTest, AnEndingSignalPutsTheTerminalBack) {
  for (int signal_number : {SIGTERM, SIGQUIT, SIGUSR1}) {
    Terminal terminal(TALLYRPT_EXE);
    ASSERT_TRUE(terminal.shows(1, "Inputting download.txt file"));
    int log = open_log();
    usleep(100 * 1000);
    EXPECT_EQ(terminal.settings().c_lflag & ECHO, 0u);
    kill(terminal.pid(), signal_number);
    EXPECT_EQ(terminal.finish(), 128 + signal_number) << strsignal(signal_number);
    close(log);
    EXPECT_NE(terminal.settings().c_lflag & ECHO, 0u) << strsignal(signal_number);
  }
}

// Ctrl-Z while the run reads its log: the shell takes the terminal with settings of its own (those of its
// line reading, -icanon -echo) and continues the run in the background (bg) or gives it the terminal again
// (fg, with its usual settings back). In the background the run leaves the screen and the settings to the
// shell, to its end, whatever ends it; in the foreground it is a console run again.
TEST_F(RunningTerminalTest, AStoppedRunLeavesTheTerminalToTheShellUntilItIsInTheForegroundAgain) {
  enum class End { log_complete, file_list_missing, terminated };
  struct Case {
    const char* name;
    JobControl continued;
    End end;
    int status;
  } cases[] = {
      {"bg, the log complete", JobControl::background, End::log_complete, 0},
      {"bg, a failure: no key is awaited", JobControl::background, End::file_list_missing, 53},
      {"bg, SIGTERM", JobControl::background, End::terminated, 128 + SIGTERM},
      {"fg, the log complete", JobControl::foreground, End::log_complete, 0},
      {"fg, a failure: a key is awaited", JobControl::foreground, End::file_list_missing, 53},
      {"fg, SIGTERM", JobControl::foreground, End::terminated, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive.write("ZEL/ZELFILES.LST", kGamesEntry);
    std::filesystem::remove(drive.path("ZEL/UNPOP.TXT"));
    TerminalSetup setup;
    setup.job = true;
    Terminal terminal(TALLYRPT_EXE, setup);
    ASSERT_TRUE(terminal.shows(1, "Inputting download.txt file"));
    int log = open_log();
    ASSERT_TRUE(terminal.wait_until([&] { return (terminal.settings().c_lflag & ECHO) == 0; }));
    ASSERT_TRUE(terminal.control_job(JobControl::stop));
    terminal.take_pending_output();
    std::size_t written_before = terminal.bytes.size();
    ASSERT_TRUE(terminal.control_job(c.continued));
    bool foreground = c.continued == JobControl::foreground;
    if (foreground) {
      EXPECT_TRUE(terminal.wait_until([&] { return (terminal.settings().c_lflag & (ICANON | ECHO)) == ICANON; }, 2))
          << "typed keys are hidden again";
    }
    if (c.end == End::terminated) {
      ASSERT_TRUE(terminal.control_job(JobControl::terminate));
    } else {
      if (c.end == End::file_list_missing) std::filesystem::remove(drive.path("ZEL/ZELFILES.LST"));
      std::string rest = records(5);
      ASSERT_EQ(write(log, rest.data(), rest.size()), ssize_t(rest.size()));
    }
    close(log);
    bool awaits_key = foreground && c.end == End::file_list_missing;
    EXPECT_EQ(awaits_key ? terminal.press_key_to_end('k') : terminal.finish(), c.status);
    tcflag_t modes = terminal.settings().c_lflag & (ICANON | ECHO);
    if (foreground) {
      EXPECT_EQ(modes, tcflag_t(ICANON | ECHO)) << "the settings the run found are put back";
      EXPECT_TRUE(terminal.bytes.ends_with("\x1b[0m")) << "no attribute is left on";
      if (c.end == End::log_complete) {
        EXPECT_EQ(terminal.screen.line(2), "Sorting download names") << "the display comes back";
        EXPECT_EQ(terminal.screen.line(3), "Compiling C:\\ZEL\\UNPOP.TXT listing");
      }
      if (awaits_key) {
        EXPECT_EQ(terminal.screen.line(6), "Hit any key to return to system");
      }
    } else {
      EXPECT_EQ(modes, 0u) << "the shell's settings stay";
      EXPECT_EQ(terminal.bytes.substr(written_before), "") << "nothing goes over the shell's prompt";
    }
    if (c.end == End::log_complete) {
      EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 5 GAMES.ZIP\r\n");
    }
  }
}

TEST_F(TerminalTest, ABackgroundRunLeavesTheTerminalAlone) {
  TempDrive drive;
  drive.write("ZEL/DOWNLOAD.TXT", records(3));
  drive.write("ZEL/ZELFILES.LST", kGamesEntry);
  TerminalSetup setup;
  setup.output = drive.path("progress").string();
  setup.background = true;
  Terminal terminal(TALLYRPT_EXE, setup);
  EXPECT_EQ(terminal.finish(), 0) << "not stopped for the terminal";
  EXPECT_EQ(terminal.bytes, "") << "the screen is left as it is";
  EXPECT_NE(terminal.settings().c_lflag & ECHO, 0u) << "the settings too";
  EXPECT_EQ(drive.read("progress"),
            "Inputting download.txt file\r\nSorting download names\r\nCompiling C:\\ZEL\\UNPOP.TXT listing\r\n");
  EXPECT_EQ(drive.read("ZEL/UNPOP.TXT"), " 3 GAMES.ZIP\r\n");
}

// The report goes where the standard output goes; the standard error, still the terminal,
// gets no diagnostic line, in the foreground or the background.
TEST_F(TerminalTest, AFailureWithTheOutputRedirectedAddsNothingToTheScreen) {
  for (bool background : {false, true}) {
    TempDrive drive;
    TerminalSetup setup;
    setup.output = drive.path("report").string();
    setup.background = background;
    Terminal terminal(TALLYRPT_EXE, setup);
    EXPECT_EQ(terminal.finish(), 53);
    EXPECT_EQ(terminal.bytes.find("tallyrpt:"), std::string::npos) << terminal.bytes;
    EXPECT_EQ(terminal.bytes.find("File not found"), std::string::npos) << terminal.bytes;
    EXPECT_NE(drive.read("report").find("\r\nFile not found in module TALLYRPT at address "), std::string::npos);
  }
}

TEST_F(TerminalTest, ATerminalWithoutEscapeSequencesIsWrittenAsATeletype) {
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    TempDrive drive;
    TerminalSetup setup;
    setup.input_redirected = true;
    setup.term = term;
    Terminal tallyrpt(TALLYRPT_EXE, setup);
    EXPECT_EQ(tallyrpt.finish(), 53);
    EXPECT_EQ(tallyrpt.bytes.find('\x1b'), std::string::npos) << (term ? term : "unset");
    EXPECT_EQ(tallyrpt.screen.line(1), "Inputting download.txt file");
    EXPECT_TRUE(tallyrpt.screen.line(3).starts_with("File not found in module TALLYRPT at address "));

    Terminal ranklst(RANKLST_EXE, setup);  // which does not ask where the cursor is
    EXPECT_EQ(ranklst.finish(), 53);
    EXPECT_EQ(ranklst.bytes.find('\x1b'), std::string::npos) << (term ? term : "unset");
    EXPECT_TRUE(ranklst.screen.line(2).starts_with("File not found in module RANKLST  at address "));
  }
}

TEST_F(TerminalTest, AUsageErrorLeavesTheScreenAndTheSettingsAlone) {
  TempDrive drive;
  TerminalSetup setup;
  setup.arguments = "--bogus";
  Terminal terminal(TALLYRPT_EXE, setup);
  termios before = terminal.settings();
  EXPECT_EQ(terminal.finish(), 2);
  EXPECT_EQ(terminal.bytes, "tallyrpt: unknown argument '--bogus'; see 'tallyrpt --help'\r\n") << "no clearing, no prompt";
  EXPECT_EQ(terminal.settings().c_lflag, before.c_lflag);
}

TEST_F(TerminalTest, AScrollKeepsWhatStoodAbove) {
  TempDrive drive;
  TerminalSetup setup;
  setup.input_redirected = true;
  setup.before = "i=1; while [ $i -le 30 ]; do echo line $i; i=$((i+1)); done";
  Terminal terminal(RANKLST_EXE, setup);
  EXPECT_EQ(terminal.finish(), 53);
  EXPECT_EQ(terminal.screen.line(1), "line 9");
  EXPECT_EQ(terminal.screen.line(22), "line 30");
  EXPECT_TRUE(terminal.screen.line(23).starts_with("File not found in module RANKLST  at address "));
  EXPECT_EQ(terminal.screen.line(25), "") << "line 25 stays out of the window";
}

}  // namespace
}  // namespace zel::testing
