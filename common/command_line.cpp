/*
 * Answers a command line that has arguments, in place of running the program: the whole reply is
 * built as one string, then written once to the stream that its kind selects. The caller gets an
 * exit status, or nothing when the program should go on.
 */
#include "command_line.h"

#include <cstdio>
#include <string>

#include "host.h"
#include "version.h"

namespace zel {

std::optional<int> answer_arguments(int argc, const char* const* argv, const ProgramInfo& info) {
  if (argc <= 1) return std::nullopt;
  std::string_view argument = argv[1];
  std::string text;
  std::FILE* stream = stdout;
  int status = 0;
  if (argc == 2 && argument == "--help") {
    text.append(info.usage).append("\n").append(kDrivesHelp).append("\n").append(info.exit_status);
    text.append(" ").append(manual_reference(info.name)).append("\n");
  } else if (argc == 2 && argument == "--version") {
    text.append(info.name).append(" ").append(kVersion).append("\n");
  } else {
    stream = stderr;
    status = 2;
    text.append(info.name).append(": ");
    // A known option gets this far only when argc is above 2, so argv[2] exists to be quoted.
    if (argument == "--help" || argument == "--version")
      text.append("'").append(argument).append("' takes no argument ('").append(argv[2]).append("')");
    else
      text.append("unknown argument '").append(argument).append("'");
    text.append("; see '").append(info.name).append(" --help'\n");
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  // An answer that could not be written is not a success.
  if (std::fflush(stream) != 0 && status == 0) return 1;
  return status;
}

}  // namespace zel
