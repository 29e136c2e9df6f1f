// A line of text built in a fixed array of its own, for what must be written when memory may
// be gone: a fatal error's report, its diagnostic line. What does not fit is cut off.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace zel {

template <std::size_t kBytes>
class InPlaceLine {
 public:
  std::string_view view() const { return {bytes_, size_}; }

 protected:
  void append(std::string_view part) {
    std::size_t size = std::min(part.size(), kBytes - size_);
    std::memcpy(bytes_ + size_, part.data(), size);
    size_ += size;
  }

 private:
  char bytes_[kBytes];
  std::size_t size_ = 0;
};

}  // namespace zel
