// A host for tests: the machine's own files, with any call made to fail on demand, the
// calls counted, and the console captured.
#pragma once

#include <array>
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "host.h"

namespace zel::testing {

enum class Call { open_input, open_output, read, write, close, kCount };

class TestHost : public Host {
 public:
  TestHost() : real_(make_system_host()) {}

  // The nth call of `call` from now on (1 = the next) fails with `status`.
  void fail(Call call, HostStatus status, int nth = 1) { faults_[{call, calls(call) + nth}] = status; }
  void fail(Call call, HostError error, int nth = 1) { fail(call, HostStatus{error}, nth); }
  // Calls made to fail that have not come yet do not fail.
  void forget_failures() { faults_.clear(); }
  // The nth write from now on stores only `accepted` bytes, as on a full disk.
  void short_write(std::size_t accepted, int nth = 1) { short_writes_[calls(Call::write) + nth] = accepted; }
  int calls(Call call) const { return counts_[static_cast<int>(call)]; }

  std::string output;  // everything written to the standard output
  bool output_console = false;
  bool input_console = false;
  bool inputs_wait = false;  // every input said to be one whose reads may wait
  // The most bytes a read gives, fewer than asked, as a system may give them.
  std::size_t most_read = std::numeric_limits<std::size_t>::max();
  std::vector<const char*> read_places;  // where each read put its bytes
  int display_columns_ = 0;  // no display unless a test gives one
  bool teletype = false;
  Cursor cursor;             // where the display's cursor is said to be
  std::string display;       // everything written to the display
  std::string errors;        // everything written to the standard error
  bool error_terminal = false;
  int cursor_queries = 0;
  int keys_waited = 0;
  bool in_run = false;

  bool drive_exists(char letter) override { return real_->drive_exists(letter); }

  HostStatus open_input(const HostPath& path, InputUse use, HostHandle& handle) override {
    if (auto fault = take(Call::open_input)) return *fault;
    return real_->open_input(path, use, handle);
  }
  HostStatus open_output(const HostPath& path, HostHandle& handle) override {
    if (auto fault = take(Call::open_output)) return *fault;
    return real_->open_output(path, handle);
  }
  HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& got) override {
    if (auto fault = take(Call::read)) return *fault;
    read_places.push_back(buffer);
    return real_->read(handle, buffer, std::min(size, most_read), got);
  }
  bool input_may_wait(HostHandle handle) override { return inputs_wait || real_->input_may_wait(handle); }
  HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& written) override {
    if (auto fault = take(Call::write)) return *fault;
    if (auto accepted = short_writes_.find(calls(Call::write)); accepted != short_writes_.end())
      size = std::min(size, accepted->second);
    return real_->write(handle, bytes, size, written);
  }
  HostStatus close(HostHandle handle) override {
    if (auto fault = take(Call::close)) {
      real_->discard(handle);
      return *fault;
    }
    return real_->close(handle);
  }
  void discard(HostHandle handle) override { real_->discard(handle); }

  bool output_is_console() override { return output_console; }
  bool input_is_console() override { return input_console; }
  void write_output(std::string_view bytes) override { output.append(bytes); }
  int display_columns() override { return display_columns_; }
  bool display_is_teletype() override { return teletype; }
  Cursor display_cursor() override {
    ++cursor_queries;
    return cursor;
  }
  void write_display(std::string_view bytes) override { display.append(bytes); }
  bool error_is_terminal() override { return error_terminal; }
  void write_error(std::string_view bytes) override { errors.append(bytes); }
  std::string machine_path(const HostPath& path) override { return real_->machine_path(path); }
  std::string system_reason(int system_code) override { return real_->system_reason(system_code); }
  void begin_run() override { in_run = true; }
  // The real host's end of a run lets go of the files it still holds; with no beginning
  // passed on, it has no settings to put back.
  void end_run() override {
    in_run = false;
    real_->end_run();
  }
  void wait_for_key() override { ++keys_waited; }
  void trap_divide_faults(const DivideFaultEnd& end, const std::function<void()>& body) override {
    real_->trap_divide_faults(end, body);
  }

 private:
  // Counts the call; returns its fault, if one is armed.
  std::optional<HostStatus> take(Call call) {
    int nth = ++counts_[static_cast<int>(call)];
    auto fault = faults_.find({call, nth});
    if (fault == faults_.end()) return std::nullopt;
    HostStatus status = fault->second;
    faults_.erase(fault);
    return status;
  }

  std::unique_ptr<Host> real_;
  std::array<int, static_cast<int>(Call::kCount)> counts_{};
  std::map<std::pair<Call, int>, HostStatus> faults_;
  std::map<int, std::size_t> short_writes_;
};

}  // namespace zel::testing
