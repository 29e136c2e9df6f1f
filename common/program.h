// The program frame: what happens from a program's start until it returns to the system.
//
// run() starts the program, runs its phases once, and ends it: normally, with every file
// closed and exit status 0; or, when any operation raises an error, through the fatal
// error report on the standard output:
//   CR LF, the error's text, " in ", "module ", the 8-byte module name, " at address ",
//   the failure location "XXXX:YYYY", CR LF
// after which the files are closed (a file being written is dropped, so the file it was
// to replace stays as it was), "Hit any key to return to system" waits for a key when both
// standard streams are the console, and the exit status is the error number. A failure while
// the files are closed at either end is reported the same way, after any earlier report;
// the exit status is the number of the first report. Memory that the machine cannot give is
// "Out of memory" (7), reported the same way. Each report is followed by a diagnostic line
// on the standard error (diagnostic.h) where that is not a terminal.
//
// A refusal of memory must still be reported, yet the report, the error on its way up (the
// C++ runtime allocates each exception) and the closing of the files need memory too. So a
// program holds a reserve of memory from its start and gives it back at the first refusal,
// or at the first report; run_main ends the program at once with the report where even the
// reserve cannot be had, before anything is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "command_line.h"
#include "console.h"
#include "errors.h"
#include "files.h"
#include "host.h"
#include "in_place_line.h"

namespace zel {

// Module names are exactly 8 bytes, blank padded.
constexpr std::string_view kTallyrptModule = "TALLYRPT";
constexpr std::string_view kRanklstModule = "RANKLST ";

// A fatal error report, built in place: the memory it reports may be gone.
class ReportLine : public InPlaceLine<96> {
 public:
  ReportLine(int error_number, std::string_view module_name, CallSite at);
};

class Program {
 public:
  Program(std::string_view module_name, std::int32_t pool_capacity, Host& host);

  // Returns the exit status.
  int run(const std::function<void(Program&)>& phases);

  Console& console() { return console_; }
  FileTable& files() { return files_; }
  ListInputReader& reader() { return reader_; }
  LineWriter& writer() { return writer_; }

 private:
  void start_program();
  int end_program();
  int fatal_error(const FatalError& error);
  // The report on the console, and the diagnostic line on the standard error; `reading` is
  // the file being read when the error came.
  void report(const FatalError& error, const OpenFile* reading = nullptr);
  void write_diagnostic(const FatalError& error, const OpenFile* reading);
  // Closes what is still open; reports each failure. Returns the first error number, or 0.
  int close_remaining_files(CallSite at);

  Host& host_;
  std::string_view module_name_;
  std::int32_t pool_capacity_;
  Console console_;
  FileTable files_;
  ListInputReader reader_;
  LineWriter writer_;
};

// A program's main: takes the reserve of memory, answers the arguments, makes the system's
// host and runs the phases. Returns the exit status. Memory refused before the run begins,
// the reserve's included, is "Out of memory", reported on the standard output with nothing
// opened and no setting changed.
int run_main(int argc, char** argv, const ProgramInfo& info, std::string_view module_name, std::int32_t pool_capacity,
             void (*phases)(Program&));

}  // namespace zel
