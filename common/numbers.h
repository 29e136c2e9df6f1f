// Single-precision numbers: every count of the programs is an IEEE single, and every
// arithmetic result is rounded to single precision when it is stored, so whole numbers
// are exact up to 16,777,216. A result out of range raises 6 ("Overflow").
#pragma once

#include <cfloat>
#include <cmath>
#include <limits>

#include "errors.h"
#include "text.h"

namespace zel {

using Single = float;
static_assert(std::numeric_limits<Single>::is_iec559 && sizeof(Single) == 4);
static_assert(FLT_EVAL_METHOD == 0, "singles must not be computed with excess precision");

// A sum, checked where it is made: a tally adds one for every download.
inline Single add_single(Single a, Single b, CallSite at = {}) {
  Single sum = a + b;
  if (!std::isfinite(sum)) raise_error(kOverflow, at);
  return sum;
}

// The printed form: a sign ("-", or one blank), then at most seven significant digits in
// fixed form, or in exponent form (‹ 1E+07›) where fixed form would need more.
Text single_to_text(Single x, CallSite at = {});

}  // namespace zel
