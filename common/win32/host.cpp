// The host of a Windows machine (host.h): one object for each concern, the files, the
// console and the run, each of which reaches the system through the call table alone.
#include <memory>

#include "host.h"
#include "win32/console.h"
#include "win32/files.h"
#include "win32/names.h"
#include "win32/run.h"
#include "win32/system_errors.h"

namespace zel {
namespace {

class Win32Host final : public Host {
 public:
  bool drive_exists(char drive) override { return files_.drive_exists(drive); }

  HostStatus open_input(const HostPath& path, InputUse use, HostHandle& handle) override {
    return files_.open_input(path, use, handle);
  }
  HostStatus open_output(const HostPath& path, HostHandle& handle) override { return files_.open_output(path, handle); }
  HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read) override {
    return files_.read(handle, buffer, size, bytes_read);
  }
  bool input_may_wait(HostHandle handle) override { return files_.input_may_wait(handle); }
  HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written) override {
    return files_.write(handle, bytes, size, bytes_written);
  }
  HostStatus close(HostHandle handle) override { return files_.close(handle); }
  void discard(HostHandle handle) override { files_.discard(handle); }

  bool output_is_console() override { return console_.output_is_console(); }
  bool input_is_console() override { return console_.input_is_console(); }
  void write_output(std::string_view bytes) override { console_.write_output(bytes); }
  int display_columns() override { return console_.display_columns(); }
  bool display_is_teletype() override { return console_.display_is_teletype(); }
  Cursor display_cursor() override { return console_.display_cursor(); }
  void write_display(std::string_view bytes) override { console_.write_display(bytes); }

  bool error_is_terminal() override { return console_.error_is_console(); }
  void write_error(std::string_view bytes) override { console_.write_error(bytes); }
  std::string machine_path(const HostPath& path) override {
    return files_.drive_exists(path.drive) ? win32::system_path_bytes(path) : std::string();
  }
  std::string system_reason(int system_code) override { return win32::error_text(static_cast<DWORD>(system_code)); }

  void begin_run() override { run_.begin(console_); }
  // The holds of the run's inputs end with it.
  void end_run() override {
    run_.end();
    files_.release_holds();
  }
  void wait_for_key() override { console_.wait_for_key(); }
  void trap_divide_faults(const DivideFaultEnd& end, const std::function<void()>& body) override {
    run_.trap_divide_faults(end, console_, body);
  }

 private:
  // Declared in this order so that the files (the holds first) are closed before the display.
  win32::Console console_;
  win32::Run run_;
  win32::Files files_;
};

}  // namespace

std::unique_ptr<Host> make_win32_host() { return std::make_unique<Win32Host>(); }

}  // namespace zel
