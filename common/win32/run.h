// The run of a program on the Windows host. From begin to end a break key (Ctrl-C,
// Ctrl-Break) does nothing, typed keys are not echoed where the standard input is the
// console, and the display takes escape sequences. end puts the console modes back as they
// were, once; a closed console window, a logoff or a shutdown puts them back too before the
// system ends the process (a new file not yet committed goes with it, marked for deletion).
// A processor divide fault in the body of trap_divide_faults ends that body with "Division by
// zero" (11), raised as the programs' own error.
#pragma once

#include <functional>

#include "win32/console.h"

namespace zel::win32 {

class Run {
 public:
  void begin(Console& console);
  void end();
  void trap_divide_faults(const std::function<void()>& body);
};

}  // namespace zel::win32
