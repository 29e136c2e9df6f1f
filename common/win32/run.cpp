#include "win32/run.h"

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

// How a divide fault ends the run and the console it writes to, set by the trap.
DivideFaultEnd divide_fault_end;
Console* divide_fault_console = nullptr;

// The fault is not resumed, and no frame of the run is left by a jump: the process ends here,
// on the faulting thread, as a fatal error ends it. Nothing else runs on the way out.
LONG WINAPI on_divide_fault(EXCEPTION_POINTERS* fault) {
  DWORD code = fault->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_INT_DIVIDE_BY_ZERO && code != EXCEPTION_INT_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
  Console& console = *divide_fault_console;
  auto write_report = [&](std::string_view bytes) {
    if (divide_fault_end.report_to_display)
      console.write_display(bytes);
    else
      console.write_output(bytes);
  };
  write_report(divide_fault_end.report);
  console.write_error(divide_fault_end.diagnostic);
  if (divide_fault_end.wait_for_key) {
    write_report(kKeyPrompt);
    console.wait_for_key();
    write_report("\r\n");
  }
  restore_console();
  sys.terminate_process(sys.get_current_process(), kDivisionByZero);
  return EXCEPTION_CONTINUE_SEARCH;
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

void Run::trap_divide_faults(const DivideFaultEnd& end, Console& console, const std::function<void()>& body) {
  divide_fault_end = end;
  divide_fault_console = &console;
  // The handler is removed on every way out of the body: an error, its end.
  struct Trap {
    PVOID handler = sys.add_vectored_exception_handler(1, on_divide_fault);
    ~Trap() { sys.remove_vectored_exception_handler(handler); }
  } trap;
  body();
}

}  // namespace zel::win32
