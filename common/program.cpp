#include "program.h"

#include <new>
#include <string>

namespace zel {

Program::Program(std::string_view module_name, std::int32_t pool_capacity, Host& host)
    : host_(host),
      module_name_(module_name),
      pool_capacity_(pool_capacity),
      console_(host),
      files_(host),
      reader_(files_),
      writer_(files_, console_) {}

int Program::run(const std::function<void(Program&)>& phases) {
  start_program();
  try {
    host_.trap_divide_faults([&] { phases(*this); });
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
  report(error);
  files_.abandon_output_files();
  close_remaining_files(error.at());
  if (console_.both_streams_are_console()) console_.wait_for_key();
  host_.end_run();
  return error.number();
}

void Program::report(const FatalError& error) {
  std::string line = "\r\n";
  line.append(message_text(error.number()));
  line.append(" in ").append("module ").append(module_name_).append(" at address ");
  line.append(error.at().address()).append("\r\n");
  console_.write_report(line);
}

int Program::close_remaining_files(CallSite at) {
  int first = 0;
  while (files_.any_open()) {
    try {
      files_.close_all_files(at);
    } catch (const FatalError& error) {
      report(error);
      if (first == 0) first = error.number();
    }
  }
  return first;
}

}  // namespace zel
