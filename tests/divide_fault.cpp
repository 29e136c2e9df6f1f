// A program whose phase divides by zero while its listing C:\ZEL\UNPOP.TXT is being written,
// for the tests of a divide fault: the fault ends the process, so it is run as one.
#include <cstdio>

#include "command_line.h"
#include "program.h"

namespace {

constexpr zel::ProgramInfo kDivideFault{
    "divide_fault",
    "usage: divide_fault\n"
    "\n"
    "Shows one line, writes a line of C:\\ZEL\\UNPOP.TXT and divides by zero before its close.\n",
    "Exit status: 11, Division by zero; 0 when the run went on after the fault."};
constexpr std::string_view kModule = "DIVIDE  ";

// Says so when the process comes to its normal end, which a fault's end never reaches: after
// the fault nothing of the program runs, no frame left and no exit handler.
struct NormalEnd {
  ~NormalEnd() { std::fputs("the process came to its normal end\r\n", stdout); }
} normal_end;

// A division the processor itself faults on: not checked by a sanitizer first.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) int divide(int count, int by) { return count / by; }

void divide_while_writing(zel::Program& program) {
  program.writer().write_line("Dividing");
  program.files().open_text_file("C:\\ZEL\\UNPOP.TXT", 1, zel::FileMode::Output);
  program.writer().select_file(1);
  program.writer().write_line("written before the fault");
  volatile int seven = 7, zero = 0;
  volatile int quotient = divide(seven, zero);
  // Reached only when the fault did not end the run: the listing is then replaced.
  program.writer().select_file(1);
  program.writer().write_line(quotient == 0 ? "after the fault" : "after the fault, a quotient");
}

}  // namespace

int main(int argc, char** argv) { return zel::run_main(argc, argv, kDivideFault, kModule, 4096, divide_while_writing); }
