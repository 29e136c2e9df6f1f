#include "program.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "diagnostic.h"

namespace zel {
namespace {

// Larger than the C++ runtime's own reserve for exceptions, which it takes before main: where
// this one can be had, that one was too, so an exception whose memory is refused gets some.
constexpr std::size_t kReserveBytes = 256 * 1024;
void* reserve = nullptr;

void give_back_reserve() {
  std::free(reserve);
  reserve = nullptr;
}

// operator new's handler: the first refusal gives the reserve back and ends the run with
// "Out of memory"; the refused allocation is not tried again, so the reserve's room is left
// for the end of the run.
void on_memory_refused() {
  give_back_reserve();
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

bool take_reserve() {
  reserve = std::malloc(kReserveBytes);
  if (reserve == nullptr) return false;
  std::set_new_handler(on_memory_refused);
  return true;
}

// The report of memory refused before the run began, when there may be no host: through the
// standard output's stream, which writes unbuffered when it gets no buffer.
int report_refusal_before_the_run(std::string_view module_name) {
  give_back_reserve();
  ReportLine report(kOutOfMemory, module_name, CallSite());
  std::string_view line = report.view();  // the bytes live in the report
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return kOutOfMemory;
}

}  // namespace

ReportLine::ReportLine(int error_number, std::string_view module_name, CallSite at) {
  append("\r\n");
  append(message_text(error_number));
  append(" in module ");
  append(module_name);
  append(" at address ");
  append(at.address());  // nine bytes, which a string holds in itself
  append("\r\n");
}

Program::Program(std::string_view module_name, std::int32_t pool_capacity, Host& host)
    : host_(host),
      module_name_(module_name),
      pool_capacity_(pool_capacity),
      console_(host),
      files_(host),
      reader_(files_),
      writer_(files_, console_) {}

int Program::run(const std::function<void(Program&)>& phases) {
  try {
    start_program();
    ReportLine fault_report(kDivisionByZero, module_name_, CallSite());
    DivideFaultEnd fault_end = console_.divide_fault_end(fault_report.view());
    std::string fault_line;
    if (!host_.error_is_terminal()) fault_line = diagnostic_line(module_name_, kDivisionByZero, {}, nullptr, host_);
    fault_end.diagnostic = fault_line;
    host_.trap_divide_faults(fault_end, [&] { phases(*this); });
  } catch (const FatalError& error) {
    return fatal_error(error);
  } catch (const std::bad_alloc&) {
    // The machine's memory, not the text pool, ran out: the same end as a pool that cannot
    // take a file's record.
    return fatal_error(FatalError(kOutOfMemory, CallSite()));
  }
  return end_program();
}

void Program::start_program() {
  TextPool::instance().reset(pool_capacity_);
  console_.start();
  host_.begin_run();
}

int Program::end_program() {
  int status = close_remaining_files(CallSite());
  if (status != 0 && console_.both_streams_are_console()) console_.wait_for_key();
  host_.end_run();
  return status;
}

int Program::fatal_error(const FatalError& error) {
  report(error, reader_.reading());
  reader_.end_read();
  files_.abandon_output_files();
  close_remaining_files(error.at());
  if (console_.both_streams_are_console()) console_.wait_for_key();
  host_.end_run();
  return error.number();
}

void Program::report(const FatalError& error, const OpenFile* reading) {
  // The run ends here: its reserve is for the report and the closing of the files.
  give_back_reserve();
  console_.write_report(ReportLine(error.number(), module_name_, error.at()).view());
  write_diagnostic(error, reading);
}

void Program::write_diagnostic(const FatalError& error, const OpenFile* reading) {
  FailureSubject subject = files_.take_failure_subject();
  if (host_.error_is_terminal()) return;
  try {
    host_.write_error(diagnostic_line(module_name_, error.number(), subject, reading, host_));
  } catch (const std::bad_alloc&) {
    host_.write_error(ShortDiagnosticLine(module_name_, error.number()).view());
  }
}

int Program::close_remaining_files(CallSite at) {
  int first = 0;
  auto failed = [&](const FatalError& error) {
    report(error);
    if (first == 0) first = error.number();
  };
  while (files_.any_open()) {
    try {
      files_.close_all_files(at);
    } catch (const FatalError& error) {
      failed(error);
    } catch (const std::bad_alloc&) {
      failed(FatalError(kOutOfMemory, at));
    }
  }
  return first;
}

int run_main(int argc, char** argv, const ProgramInfo& info, std::string_view module_name, std::int32_t pool_capacity,
             void (*phases)(Program&)) {
  if (!take_reserve()) return report_refusal_before_the_run(module_name);
  try {
    if (std::optional<int> status = answer_arguments(argc, argv, info)) return *status;
    std::unique_ptr<Host> host = make_system_host();
    Program program(module_name, pool_capacity, *host);
    return program.run(phases);
  } catch (const std::bad_alloc&) {
    return report_refusal_before_the_run(module_name);
  }
}

}  // namespace zel
