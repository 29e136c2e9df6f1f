// The error number that an operation raises, or 0 when it raises none.
#pragma once

#include "errors.h"
#include "text.h"

namespace zel::testing {

template <typename Operation>
int raised_by(Operation&& operation) {
  try {
    operation();
  } catch (const FatalError& error) {
    return error.number();
  }
  return 0;
}

// An intermediate text of the given bytes, as an operation returns one.
inline Text value(std::string_view bytes) { return Text::build(bytes, CallSite()); }

// The pool of one test: empty and of the given capacity (a large one by default).
inline void fresh_pool(std::int32_t capacity = 1 << 30) { TextPool::instance().reset(capacity); }

}  // namespace zel::testing
