// What the hosts share that does not know the system: their failures, their table of open
// files, the read-ahead of an input, the write loop and the names of their new files. Each
// host gives only its system call (a read, a write) or its own comparison of names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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

  // A host's read of up to `size` bytes into `buffer`: from what is read ahead, or where that
  // is used up, through `read_some(to, size, got)`, the system's read, which gives a status
  // and the bytes it read (0 at the end of the file).
  template <typename ReadSome>
  HostStatus read(char* buffer, std::size_t size, std::size_t& bytes_read, ReadSome read_some) {
    bytes_read = 0;
    if (used_up()) {
      bool straight = reads_straight(size);
      std::size_t got = 0;
      if (HostStatus status = read_some(straight ? buffer : room(), straight ? size : kHostPiece, got); !status.ok())
        return status;
      if (straight) {
        bytes_read = got;
        return {};
      }
      filled(got);
    }
    bytes_read = take(buffer, size);
    return {};
  }

 private:
  std::vector<char> bytes_;
  std::size_t start_ = 0, end_ = 0;
};

// What one system write did: the bytes it took, or a failure. No bytes and no failure is a
// write that can take no more (a full disk, a file-size limit); its status may still carry
// the system's code of why.
struct WriteStep {
  std::size_t put = 0;
  HostStatus failure;
};

// A write that can take no more, for the system's reason `system_code`.
inline WriteStep write_refused(int system_code) {
  return WriteStep{0, HostStatus{HostError::none, DeviceFailure::none, false, system_code}};
}

// Writes `size` bytes through `write_some(bytes, size)`, one system write, until all are
// written; a write that takes none ends the loop short, which the caller sees in `written`
// (a full disk is a short write, not an error), with that step's status. A failure ends it
// with that failure.
template <typename WriteSome>
HostStatus write_until_done(const char* bytes, std::size_t size, std::size_t& written, WriteSome write_some) {
  written = 0;
  while (written < size) {
    WriteStep step = write_some(bytes + written, size - written);
    if (!step.failure.ok() || step.put == 0) return step.failure;
    written += step.put;
  }
  return {};
}

// Whether two names are the same but for the letter case of A to Z.
template <typename Char>
bool same_ignoring_ascii_case(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  auto fold = [](Char c) { return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](Char x, Char y) {
           return fold(x) == fold(y);
         });
}

// The name of a run's new file beside its target: a prefix the host spells after the target
// (`.NAME.`), kRandomLetters letters and digits drawn at random, and the end mark. No person
// names a copy so, which lets a later run know for sure what a killed run left.
template <typename Char>
class NewFileName {
 public:
  using String = std::basic_string<Char>;
  using View = std::basic_string_view<Char>;
  static constexpr std::size_t kRandomLetters = 8;
  static constexpr Char kEnd = Char('~');

  static String make(View prefix, std::random_device& random) {
    String name(prefix);
    for (std::size_t i = 0; i < kRandomLetters; ++i)
      name.push_back(static_cast<Char>(kLetters[random() % kLetters.size()]));
    name.push_back(kEnd);
    return name;
  }

  // Whether `name` is one that make gives for `prefix`, the prefix in any letter case as
  // `same_ignoring_case(a, b)` compares them (the host's own rule; by default A to Z).
  template <typename SameIgnoringCase>
  static bool is_one(View name, View prefix, SameIgnoringCase same_ignoring_case) {
    if (name.size() != prefix.size() + kRandomLetters + 1 || name.back() != kEnd ||
        !same_ignoring_case(name.substr(0, prefix.size()), prefix))
      return false;
    View random = name.substr(prefix.size(), kRandomLetters);
    return std::all_of(random.begin(), random.end(), [](Char c) {
      return c >= 0 && c < 128 && kLetters.find(static_cast<char>(c)) != std::string_view::npos;
    });
  }
  static bool is_one(View name, View prefix) { return is_one(name, prefix, same_ignoring_ascii_case<Char>); }

 private:
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
};

}  // namespace zel
