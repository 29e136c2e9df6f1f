// The record that the POSIX host's signal handlers read: what an ending signal puts back
// (the run's terminal settings) and removes (the new file of an output not yet committed;
// these programs write one file at a time), what a run continued in the foreground sets
// again, and what a divide fault writes. It is plain data, since a handler may read nothing
// else: the handlers only read it, and every change is made with the signals of the
// handlers that read it held back. The descriptors in it are owned elsewhere (the
// terminal's, the new file's owners).
#pragma once

#include <signal.h>
#include <termios.h>

#include <string>
#include <utility>
#include <vector>

#include "host.h"

namespace zel::posix {

struct RunSettings {
  std::vector<std::pair<int, struct sigaction>> saved;  // the actions the run replaced
  termios old_input{};  // as the run found them
  volatile sig_atomic_t input_to_restore = false;
  // As the run has them now; the shell puts its own in place while the run is stopped.
  termios input_in_use{};
  volatile sig_atomic_t input_in_use_set = false;
  int terminal = -1;
  // The new file: its directory's descriptor, its name there and its own descriptor.
  int new_file_directory = -1;
  std::string new_file_name;
  int new_file_fd = -1;
  volatile sig_atomic_t new_file_pending = false;
  // How a divide fault ends the run; set by the trap before its handler is in place.
  DivideFaultEnd divide_fault_end;
};
extern RunSettings the_run;

}  // namespace zel::posix
