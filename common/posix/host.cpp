// The host of this machine: one part per concern (names.h, files.h, terminal.h, run.h),
// each reaching the system through the call table, and the host that forwards to them.
#include <unistd.h>

#include "host.h"
#include "posix/files.h"
#include "posix/names.h"
#include "posix/run.h"
#include "posix/terminal.h"

namespace zel {
namespace {

// Named files go through files_ by handle, while the standard streams go through the terminal part
// and have no handle. Open files and held locks belong to files_ and end with the host at the
// latest.
class PosixHost final : public Host {
 public:
  bool drive_exists(char drive) override { return names_.drive_exists(drive); }

  HostStatus open_input(const HostPath& path, InputUse use, HostHandle& handle) override {
    return files_.open_input(path, use, handle);
  }
  // To replace a file it has read, a run closes the input first: only a closed input leaves a hold
  // whose lock this call can take over.
  HostStatus open_output(const HostPath& path, HostHandle& handle) override {
    return files_.open_output(path, handle);
  }
  HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read) override {
    return files_.read(handle, buffer, size, bytes_read);
  }
  bool input_may_wait(HostHandle handle) override { return files_.input_may_wait(handle); }
  HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written) override {
    return files_.write(handle, bytes, size, bytes_written);
  }
  // An output replaces its target only here, at the commit, so the status must be checked even
  // when every write succeeded. The handle is free afterwards, and the next opening may get the
  // same number.
  HostStatus close(HostHandle handle) override { return files_.close(handle); }
  // Unlike close, this keeps no hold on an input, whose lock ends at once.
  void discard(HostHandle handle) override { files_.discard(handle); }

  bool output_is_console() override { return terminal_.is_console(STDOUT_FILENO); }
  bool input_is_console() override { return terminal_.is_console(STDIN_FILENO); }
  void write_output(std::string_view bytes) override { terminal_.write_output(bytes); }
  int display_columns() override { return terminal_.display_columns(); }
  bool display_is_teletype() override { return terminal_.display_is_teletype(); }
  Cursor display_cursor() override { return terminal_.display_cursor(); }
  void write_display(std::string_view bytes) override { terminal_.write_display(bytes); }

  bool error_is_terminal() override { return posix::Terminal::is_terminal(STDERR_FILENO); }
  void write_error(std::string_view bytes) override { posix::Terminal::write_error(bytes); }
  std::string machine_path(const HostPath& path) override { return names_.machine_path(path); }
  std::string system_reason(int system_code) override { return posix::errno_text(system_code); }

  void begin_run() override { run_.begin_run(); }
  void end_run() override { run_.end_run(); }
  void wait_for_key() override { terminal_.wait_for_key(); }
  void trap_divide_faults(const DivideFaultEnd& end, const std::function<void()>& body) override {
    run_.trap_divide_faults(end, body);
  }

 private:
  // No part opens a file as it is made; the run fills the standard descriptors as it is.
  posix::Terminal terminal_;
  posix::DosNames names_;
  // Members are made in the order declared, so names_ must stand before files_, which keeps a
  // reference to it, and run_ after the two parts it is given.
  posix::Files files_{names_};
  posix::Run run_{terminal_, files_};
};

}  // namespace

std::unique_ptr<Host> make_posix_host() { return std::make_unique<PosixHost>(); }

}  // namespace zel
