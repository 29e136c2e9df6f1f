// RANKLST: the unpopular-files listing reordered in place. Every item of the listing is
// read (list input drops each line's leading blank), the items are sorted as texts, and
// the listing is rewritten: first the items whose second character is a blank (counts of
// one digit), then all others, each item as one line.
#pragma once

#include <vector>

#include "program.h"
#include "text.h"

namespace zel {

constexpr std::int32_t kRanklstPool = 53642;
constexpr std::string_view kRanklstListingPath = "c:\\zel\\unpop.txt";

// The listing's items. Empty ones take no text storage, so the pool does not bound how many
// there are: they are counted, not kept, and the table stays as small as the pool.
struct LineTable {
  std::vector<Text> lines = std::vector<Text>(1);  // the items that are not empty; 1-based
  std::size_t empty_items = 0;
  std::size_t size() const { return lines.size() - 1; }
};

void reorder_listing(Program& program, LineTable& table, Text& spare);
// RANKLST's run.
void run_ranklst(Program& program);

}  // namespace zel
