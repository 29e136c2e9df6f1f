// The run of a program on the Windows host. From begin to end a break key (Ctrl-C,
// Ctrl-Break) does nothing, typed keys are not echoed where the standard input is the
// console, and the display takes escape sequences. end puts the console modes back as they
// were, once; a closed console window, a logoff or a shutdown puts them back too before the
// system ends the process (a new file not yet committed goes with it, marked for deletion).
// A processor divide fault in the body of trap_divide_faults ends the process there, as its
// DivideFaultEnd says (host.h): the report and any prompt on the console, the console put
// back, exit status 11 (the new file goes with the process).
#pragma once

#include <functional>

#include "host.h"
#include "win32/console.h"

namespace zel::win32 {

class Run {
 public:
  void begin(Console& console);
  void end();
  void trap_divide_faults(const DivideFaultEnd& end, Console& console, const std::function<void()>& body);
};

}  // namespace zel::win32
