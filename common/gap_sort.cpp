#include "gap_sort.h"

namespace zel {

void gap_sort(std::vector<Text>& keys, std::size_t n, std::vector<Single>* companions, Text& spare,
              CallSite at) {
  // Positions are plain whole numbers: the same steps as with singles, for any table size.
  for (std::size_t gap = n / 2; gap > 0; gap /= 2) {
    std::size_t limit = n - gap;
    for (std::size_t i = 1; i <= limit; ++i) {
      for (std::size_t j = i; j >= 1; j -= gap) {
        std::size_t k = j + gap;
        if (compare_text(keys[j], keys[k]) <= 0) break;
        exchange_through(spare, keys[j], keys[k], at);
        if (companions != nullptr) std::swap((*companions)[j], (*companions)[k]);
        if (j <= gap) break;
      }
    }
  }
}

}  // namespace zel
