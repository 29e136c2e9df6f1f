// A host whose drive is a map of file paths to their bytes, for the fuzzing harnesses:
// quick, the same on every machine, and open to inspection after a run (which files are
// still open, how each output was written).
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "host.h"

namespace zel::fuzzing {

class MemoryHost final : public Host {
 public:
  // Files by their full path in upper case, as "C:\ZEL\UNPOP.TXT".
  std::map<std::string, std::string> files;
  // The sizes of the writes of each output file, in the order made.
  std::map<std::string, std::vector<std::size_t>> writes;
  int open_files = 0;
  std::string output;
  std::string errors;  // the standard error's bytes
  // A read gives at most this many bytes, fewer than a disk file's reads ask for, so that
  // the readers meet the ends of what they hold within small inputs.
  static constexpr std::size_t kMostRead = 512;

  static std::string key(const HostPath& path) {
    std::string full(1, path.drive);
    full += ':';
    for (const std::string& name : path.names) {
      full += '\\';
      for (char c : name) full += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return full;
  }

  bool drive_exists(char drive) override { return drive == 'C'; }

  HostStatus open_input(const HostPath& path, InputUse, HostHandle& handle) override {
    auto file = files.find(key(path));
    if (file == files.end()) return HostStatus{HostError::not_found};
    return open(Slot{false, file->first, file->second, 0}, handle);
  }
  HostStatus open_output(const HostPath& path, HostHandle& handle) override {
    writes[key(path)].clear();
    return open(Slot{true, key(path), {}, 0}, handle);
  }
  HostStatus read(HostHandle handle, char* buffer, std::size_t size, std::size_t& bytes_read) override {
    Slot& slot = slots_[static_cast<std::size_t>(handle)];
    bytes_read = slot.bytes.copy(buffer, std::min(size, kMostRead), slot.position);
    slot.position += bytes_read;
    return {};
  }
  bool input_may_wait(HostHandle) override { return false; }
  HostStatus write(HostHandle handle, const char* bytes, std::size_t size, std::size_t& bytes_written) override {
    Slot& slot = slots_[static_cast<std::size_t>(handle)];
    slot.bytes.append(bytes, size);
    writes[slot.path].push_back(size);
    bytes_written = size;
    return {};
  }
  HostStatus close(HostHandle handle) override {
    Slot& slot = slots_[static_cast<std::size_t>(handle)];
    if (slot.output) files[slot.path] = slot.bytes;
    discard(handle);
    return {};
  }
  void discard(HostHandle handle) override {
    slots_[static_cast<std::size_t>(handle)] = Slot{};
    --open_files;
  }

  bool output_is_console() override { return false; }
  bool input_is_console() override { return false; }
  void write_output(std::string_view bytes) override { output.append(bytes); }
  int display_columns() override { return 0; }
  bool display_is_teletype() override { return false; }
  Cursor display_cursor() override { return {}; }
  void write_display(std::string_view) override {}
  bool error_is_terminal() override { return false; }
  void write_error(std::string_view bytes) override { errors.append(bytes); }
  std::string machine_path(const HostPath& path) override { return key(path); }
  std::string system_reason(int system_code) override { return "system error " + std::to_string(system_code); }
  void begin_run() override {}
  void end_run() override {}
  void wait_for_key() override {}
  void trap_divide_faults(const DivideFaultEnd&, const std::function<void()>& body) override { body(); }

 private:
  struct Slot {
    bool output = false;
    std::string path, bytes;
    std::size_t position = 0;
  };
  HostStatus open(Slot slot, HostHandle& handle) {
    slots_.push_back(std::move(slot));
    handle = static_cast<HostHandle>(slots_.size() - 1);
    ++open_files;
    return {};
  }

  std::vector<Slot> slots_;
};

}  // namespace zel::fuzzing
