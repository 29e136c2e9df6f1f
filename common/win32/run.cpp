#include "win32/run.h"

#include <csetjmp>

#include "errors.h"
#include "win32_calls.h"

namespace zel::win32 {
namespace {

Win32Calls& sys = win32_calls();

// The console settings a run changed, put back at its end and when the console is closed
// (the system then ends the process from another thread, so they are kept here).
struct RunSettings {
  HANDLE input = INVALID_HANDLE_VALUE, display = INVALID_HANDLE_VALUE;
  DWORD old_input_mode = 0, old_display_mode = 0;
  volatile LONG input_to_restore = 0, display_to_restore = 0;
};
RunSettings the_run;

void restore_console() {
  if (InterlockedExchange(&the_run.input_to_restore, 0)) sys.set_console_mode(the_run.input, the_run.old_input_mode);
  if (InterlockedExchange(&the_run.display_to_restore, 0))
    sys.set_console_mode(the_run.display, the_run.old_display_mode);
}

// A break key does nothing during a run; a closed console window, a logoff or a shutdown
// ends the process once the console is put back. A new file not yet committed goes with the
// process, as it is marked for deletion.
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  restore_console();
  return FALSE;
}

// Where a divide fault returns to: the run's trap (Run::trap_divide_faults). The buffer is
// filled with no frame named, so that the jump back restores every register it saved and
// unwinds nothing on its way.
jmp_buf divide_fault_return;
[[noreturn]] void return_from_divide_fault() { longjmp(divide_fault_return, 1); }

// The system is left to end its handling of the fault, and the thread resumes in a call that
// jumps back to the trap, on the stack below the fault's, aligned as for a call.
LONG WINAPI on_divide_fault(EXCEPTION_POINTERS* fault) {
  DWORD code = fault->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_INT_DIVIDE_BY_ZERO && code != EXCEPTION_INT_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  CONTEXT& context = *fault->ContextRecord;
#if defined(__x86_64__)
  context.Rsp = ((context.Rsp - 256) & ~DWORD64{15}) - 8;
  context.Rip = reinterpret_cast<DWORD64>(&return_from_divide_fault);
#elif defined(__aarch64__)
  context.Sp = (context.Sp - 256) & ~DWORD64{15};
  context.Pc = reinterpret_cast<DWORD64>(&return_from_divide_fault);
#else
#error "no way to resume after a divide fault on this processor"
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void Run::begin(Console& console) {
  sys.set_console_ctrl_handler(on_console_event, TRUE);
  HANDLE input = sys.get_std_handle(STD_INPUT_HANDLE);
  DWORD mode;
  if (sys.get_console_mode(input, &mode)) {
    the_run.input = input;
    the_run.old_input_mode = mode;
    InterlockedExchange(&the_run.input_to_restore, 1);
    sys.set_console_mode(input, mode & ~ENABLE_ECHO_INPUT);
  }
  HANDLE display = console.display();
  if (display != INVALID_HANDLE_VALUE && sys.get_console_mode(display, &mode)) {
    the_run.display = display;
    the_run.old_display_mode = mode;
    InterlockedExchange(&the_run.display_to_restore, 1);
    sys.set_console_mode(display, mode | Console::kDisplayMode);
  }
}

void Run::end() {
  restore_console();
  sys.set_console_ctrl_handler(on_console_event, FALSE);
}

void Run::trap_divide_faults(const std::function<void()>& body) {
  // The handler is removed on every way out: a fault's error, another error, the body's end.
  struct Trap {
    PVOID handler = sys.add_vectored_exception_handler(1, on_divide_fault);
    ~Trap() { sys.remove_vectored_exception_handler(handler); }
  } trap;
  // A fault jumps back here from the middle of the operation, which is not resumed.
  if (_setjmp(divide_fault_return, nullptr) != 0) raise_error(kDivisionByZero, CallSite());
  body();
}

}  // namespace zel::win32
