// The command line. With no argument a program runs as it always has. "--help" prints what
// it does, "--version" its name and version; anything else is a usage error, told in one
// line on the standard error. Either way nothing else happens: no screen, no file, no
// terminal setting is touched.
#pragma once

#include <optional>
#include <string_view>

namespace zel {

// What a program says of itself. Its --help is the usage, how drives are named on this
// system, the exit status and where the manual is; each line ended by LF.
struct ProgramInfo {
  std::string_view name;         // as the command is called: "tallyrpt"
  std::string_view usage;        // the usage line and what the program does
  std::string_view exit_status;  // its last line ends with a full stop
};

// The exit status when the arguments end the program before it runs (0 after --help or
// --version, 2 after a usage error); nothing when there are none.
std::optional<int> answer_arguments(int argc, const char* const* argv, const ProgramInfo& info);

}  // namespace zel
