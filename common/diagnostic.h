// The diagnostic line of a fatal error, for an operator's log: the program, the file the
// failure was about, as the program names it and as the machine does, and the cause, in the
// system's own words where the system gave it:
//   tallyrpt: C:\ZEL\DOWNLOAD.TXT (/srv/zel/download.txt): No such file or directory
//   tallyrpt: the text storage is full while reading C:\ZEL\ZELFILES.LST (/srv/zel/ZELFILES.LST)
//   ranklst: out of memory
// The line is written to the standard error only, and only where that is not a terminal,
// so that the screen shows what it always showed.
#pragma once

#include <string>
#include <string_view>

#include "files.h"
#include "host.h"
#include "in_place_line.h"

namespace zel {

// The line, with the host's line end, for error `error_number` of module `module_name`,
// about `subject`, or where the failure was not a file operation's, about the file being
// read (`reading`, or nullptr).
std::string diagnostic_line(std::string_view module_name, int error_number, const FailureSubject& subject,
                            const OpenFile* reading, Host& host);

// The line where memory for the whole one is refused, built in place: the program and the
// plain cause, "(out of memory for more)".
class ShortDiagnosticLine : public InPlaceLine<128> {
 public:
  ShortDiagnosticLine(std::string_view module_name, int error_number);
};

}  // namespace zel
