// Standard descriptors, the signals of a run and the divide-fault trap.
#include "posix/run.h"

#include <fcntl.h>
#include <unistd.h>

#include "errors.h"
#include "posix/new_file.h"
#include "posix/run_record.h"

#ifdef ZEL_COVERAGE
extern "C" void __gcov_dump();
#endif

namespace zel::posix {

RunSettings the_run;

namespace {

// The signals whose default action ends the process and that a run catches to put the
// terminal back and remove its uncommitted file. SIGINT, SIGPIPE and SIGXFSZ are ignored
// during a run instead, and SIGFPE is the divide-fault trap's.
constexpr int kEndingSignals[] = {SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGSEGV,
                                  SIGUSR1, SIGUSR2, SIGALRM,   SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF,
                                  SIGIO,   SIGPWR,  SIGSYS,    SIGSTKFLT};
// Ignored during a run: a break key does nothing; output to a closed pipe fails as a write
// instead of ending the run; a file-size limit makes a write fail (a full disk); a run in
// the background is not stopped for its output.
constexpr int kIgnoredSignals[] = {SIGINT, SIGPIPE, SIGXFSZ, SIGTTOU, SIGTTIN};

// A process that ends in a handler writes its coverage first.
void dump_coverage() {
#ifdef ZEL_COVERAGE
  __gcov_dump();
#endif
}

// Opens any of the standard descriptors 0, 1 and 2 that is closed on the null device, so
// that no file the program opens later takes its number and receives console output. An
// opening takes the lowest free number, which is the one being filled; it stays open as
// that stream for the life of the process.
void fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (sys.fcntl_getfd(fd) < 0 && errno == EBADF && sys.open("/dev/null", O_RDWR | O_NOCTTY, 0) < 0)
      sys.open("/", O_RDONLY | O_DIRECTORY, 0);  // takes the number all the same
}

}  // namespace

Run::Run(Terminal& terminal, Files& files) : terminal_(terminal), files_(files) { fill_standard_descriptors(); }

void Run::begin_run() {
  the_run.saved.clear();
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal_number : kIgnoredSignals) change_action(signal_number, ignore);
  struct sigaction resume{};
  resume.sa_handler = Terminal::set_input_again;
  resume.sa_flags = SA_RESTART;  // the run goes on where it was stopped
  sigfillset(&resume.sa_mask);
  change_action(SIGCONT, resume);
  terminal_.begin_run();
  the_run.terminal = terminal_.display();
  struct sigaction restore{};
  restore.sa_handler = restore_and_end;
  sigfillset(&restore.sa_mask);
  auto catch_unless_ignored = [&](int signal_number) {
    struct sigaction old{};
    // A signal the program was started with ignored (nohup) stays ignored.
    if (sys.sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
      change_action(signal_number, restore);
  };
  for (int signal_number : kEndingSignals) catch_unless_ignored(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) catch_unless_ignored(signal_number);
}

void Run::end_run() {
  terminal_.end_run();
  for (auto& [signal_number, old] : the_run.saved) sys.sigaction(signal_number, &old, nullptr);
  the_run.saved.clear();
  files_.release_holds();
}

void Run::trap_divide_faults(const DivideFaultEnd& end, const std::function<void()>& body) {
  the_run.divide_fault_end = end;
  struct sigaction trap{}, old{};
  trap.sa_handler = end_at_divide_fault;
  sigfillset(&trap.sa_mask);
  sys.sigaction(SIGFPE, &trap, &old);
  try {
    body();
  } catch (...) {
    sys.sigaction(SIGFPE, &old, nullptr);
    throw;
  }
  sys.sigaction(SIGFPE, &old, nullptr);
}

void Run::change_action(int signal_number, const struct sigaction& action) {
  struct sigaction old{};
  sys.sigaction(signal_number, &action, &old);
  the_run.saved.emplace_back(signal_number, old);
}

// An ending signal in the background leaves the terminal to the shell. The record owns
// nothing, and the process ends here: the new file's descriptor is closed by hand.
void Run::restore_and_end(int signal_number) {
  Terminal::put_back_for_ending_signal();
  if (the_run.new_file_pending)
    remove_new_file(the_run.new_file_directory, the_run.new_file_name.c_str(), the_run.new_file_fd,
                    [] { sys.close(the_run.new_file_fd); });
  dump_coverage();
  // Delivered with its default action once the handler returns, as the signal is blocked
  // until then.
  sys.signal(signal_number, SIG_DFL);
  sys.raise(signal_number);
}

// The fault is not resumed, and no frame of the run is left by a jump: the process ends here,
// as a fatal error ends it, in steps safe in a handler. The other signals wait until the new
// file is gone, and then only a second SIGFPE waits, so that an ending signal can still end
// the wait for a key.
void Run::end_at_divide_fault(int) {
  const DivideFaultEnd& end = the_run.divide_fault_end;
  auto write_report = [&](std::string_view bytes) {
    if (end.report_to_display)
      Terminal::write_display_for_signal(bytes);
    else
      Terminal::write_output(bytes);
  };
  write_report(end.report);
  Terminal::write_error(end.diagnostic);
  if (the_run.new_file_pending) {
    the_run.new_file_pending = false;
    remove_new_file(the_run.new_file_directory, the_run.new_file_name.c_str(), the_run.new_file_fd,
                    [] { sys.close(the_run.new_file_fd); });
  }
  sigset_t fault_only;
  sigemptyset(&fault_only);
  sigaddset(&fault_only, SIGFPE);
  sys.sigprocmask(SIG_SETMASK, &fault_only, nullptr);
  if (end.wait_for_key) {
    write_report(kKeyPrompt);
    Terminal::wait_for_key_for_signal();
    write_report("\r\n");
  }
  Terminal::put_back_for_ending_signal();
  dump_coverage();
  sys.exit_at_once(kDivisionByZero);
}

}  // namespace zel::posix
