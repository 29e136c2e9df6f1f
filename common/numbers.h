// Single-precision numbers: every count of the programs is an IEEE single, and every
// arithmetic result is rounded to single precision when it is stored, so whole numbers
// are exact up to 16,777,216. Faults raise 6 ("Overflow": out of range, or no defined
// value) and 11 ("Division by zero").
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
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
Single subtract_single(Single a, Single b, CallSite at = {});
Single divide_single(Single a, Single b, CallSite at = {});

// The nearest whole number, ties to even; 6 outside -32,768 to 32,767.
std::int16_t single_to_int16(Single x, CallSite at = {});
inline Single int16_to_single(std::int16_t i) { return static_cast<Single>(i); }
// Less than, equal to or greater than zero; exact, with no tolerance.
inline int compare_single(Single a, Single b) { return a < b ? -1 : a > b ? 1 : 0; }
// The greatest whole number not greater than x.
Single whole_part(Single x);

// The printed form: a sign ("-", or one blank), then at most seven significant digits in
// fixed form, or in exponent form (‹ 1E+07›) where fixed form would need more.
Text single_to_text(Single x, CallSite at = {});

}  // namespace zel
