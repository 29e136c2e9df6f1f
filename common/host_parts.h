// What the hosts share that does not know the system: their failures, their table of open
// files and the read-ahead of an input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "host.h"

namespace zel {

inline HostStatus failed(HostError error, int system_code = 0) {
  return HostStatus{error, DeviceFailure::none, false, system_code};
}
inline HostStatus device_failed(DeviceFailure kind, bool on_character_device, int system_code = 0) {
  return HostStatus{HostError::device_failed, kind, on_character_device, system_code};
}

// The open files of a host: a handle is the place of its entry, taken again once free.
template <typename Entry>
class OpenFiles {
 public:
  Entry& add(HostHandle& handle) {
    std::size_t slot = 0;
    while (slot < entries_.size() && entries_[slot]) ++slot;
    if (slot == entries_.size()) entries_.emplace_back();
    handle = static_cast<HostHandle>(slot);
    return entries_[slot].emplace();
  }
  Entry& operator[](HostHandle handle) { return *entries_[static_cast<std::size_t>(handle)]; }
  // The entry, which leaves the table.
  Entry take(HostHandle handle) {
    std::optional<Entry>& slot = entries_[static_cast<std::size_t>(handle)];
    Entry entry = std::move(*slot);
    slot.reset();
    return entry;
  }

 private:
  std::vector<std::optional<Entry>> entries_;
};

// An input is read in pieces of kHostPiece bytes, as a buffer cache would serve it, so that
// small reads (a pipe's 512-byte blocks) cost a copy, not a system call each. A read of a
// whole piece or more, with nothing read ahead left, is the system's straight into the
// caller's buffer: it needs no copy at all.
class ReadAhead {
 public:
  // Whether a read of `size` bytes, once nothing read ahead is left, goes straight to the
  // caller's buffer.
  static bool reads_straight(std::size_t size) { return size >= kHostPiece; }

  bool used_up() const { return start_ == end_; }
  // Where the next piece is read to, and then how much of it came.
  char* room() {
    bytes_.resize(kHostPiece);
    return bytes_.data();
  }
  void filled(std::size_t size) {
    start_ = 0;
    end_ = size;
  }
  // Copies up to `size` bytes of the piece; returns how many.
  std::size_t take(char* to, std::size_t size) {
    std::size_t taken = std::min(size, end_ - start_);
    std::memcpy(to, bytes_.data() + start_, taken);
    start_ += taken;
    return taken;
  }

 private:
  std::vector<char> bytes_;
  std::size_t start_ = 0, end_ = 0;
};

}  // namespace zel
