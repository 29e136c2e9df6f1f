// A place on the display, line and column counted from 1: where the host says the
// terminal's cursor is, and where the display model (display.h) keeps its own.
#pragma once

namespace zel {

struct Cursor {
  int line = 1;
  int column = 1;
  bool operator==(const Cursor&) const = default;
};

}  // namespace zel
