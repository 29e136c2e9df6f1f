// What a host's reads of a disk file give, whatever their size: the file's bytes in order;
// a small read from the piece read ahead, and a read of a whole piece or more, once nothing
// read ahead is left, straight from the system into the reader's buffer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

namespace zel::testing {

// The bytes of a file of three pieces and 1000 bytes.
inline std::string three_pieces_and_more() {
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < 3 * kHostPiece + 1000; ++i) bytes += std::to_string(i) + ",";
  bytes.resize(3 * kHostPiece + 1000);
  return bytes;
}

// Reads the file of those bytes, open as `handle`, in reads of several sizes; the host's
// system reads are added to `system_reads`, each as the buffer it read into.
inline void expect_reads_in_order(Host& host, HostHandle handle, const std::vector<const void*>& system_reads) {
  struct Case {
    std::size_t size, given;
    int system_reads;
    bool straight;  // the last of them into the reader's buffer
  } cases[] = {
      {512, 512, 1, false},
      {kHostPiece, kHostPiece - 512, 0, false},  // the rest of the piece
      {kHostPiece, kHostPiece, 1, true},
      {100, 100, 1, false},
      {kHostPiece + 7, kHostPiece - 100, 0, false},
      {2 * kHostPiece, 1000, 1, true},  // the last bytes
      {kHostPiece, 0, 1, true},         // the end
  };
  std::string read;
  for (const Case& c : cases) {
    std::vector<char> buffer(c.size);
    std::size_t reads_before = system_reads.size(), got = 0;
    ASSERT_TRUE(host.read(handle, buffer.data(), c.size, got).ok());
    EXPECT_EQ(got, c.given) << c.size;
    EXPECT_EQ(system_reads.size() - reads_before, static_cast<std::size_t>(c.system_reads)) << c.size;
    if (c.system_reads > 0) {
      EXPECT_EQ(system_reads.back() == buffer.data(), c.straight) << c.size;
    }
    read.append(buffer.data(), got);
  }
  EXPECT_EQ(read, three_pieces_and_more());
}

}  // namespace zel::testing
