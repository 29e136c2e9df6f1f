// The run of a program under the POSIX host: its standard descriptors, its signals and the
// divide fault. At the start any closed standard descriptor is opened on the null device.
// From begin_run to end_run a break key does nothing, output to a closed pipe and a
// file-size limit fail a write instead of ending the run, a run in the background is not
// stopped for its terminal, and every other signal that ends a process and can be caught
// puts the terminal back and removes the new file not yet committed (run_record.h), then
// ends the program as the signal does. end_run puts every action and setting back.
#pragma once

#include <functional>

#include "posix/files.h"
#include "posix/terminal.h"

namespace zel::posix {

class Run {
 public:
  // Fills the standard descriptors.
  Run(Terminal& terminal, Files& files);

  void begin_run();
  void end_run();
  // Runs `body`; a processor divide fault in it (SIGFPE, sent or not) ends the process as
  // `end` says (host.h), with the new file not yet committed removed and exit status 11.
  void trap_divide_faults(const DivideFaultEnd& end, const std::function<void()>& body);

 private:
  static void change_action(int signal_number, const struct sigaction& action);
  static void restore_and_end(int signal_number);
  static void end_at_divide_fault(int signal_number);

  Terminal& terminal_;
  Files& files_;
};

}  // namespace zel::posix
