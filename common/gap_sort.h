// gap_sort: a diminishing-increment insertion sort of a 1-based column of texts into
// ascending compare_text order, in place. The gap starts at half the number of entries and
// is halved (whole part) down to 1; two keys are exchanged only when the first is strictly
// greater, so the sort is not stable across gaps above 1.
//
// An exchange is three assignments through `spare` as the pool sees them (exchange_through),
// each asking for a copy's room while the value it replaces still exists: so a full pool ends
// the sort with "Out of string space" (14), the column partly sorted. The spare keeps the
// last value it held.
// Entries of the optional companion column move with their keys.
#pragma once

#include <cstddef>
#include <vector>

#include "errors.h"
#include "numbers.h"
#include "text.h"

namespace zel {

// Sorts keys[1..n]; entry 0 is never touched. `companions`, when given, has n + 1 entries too.
void gap_sort(std::vector<Text>& keys, std::size_t n, std::vector<Single>* companions, Text& spare,
              CallSite at = {});

}  // namespace zel
