#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarvo::realm {

// (first, last) word indexes of one run of changed words, both inclusive.
using WordRun = std::pair<size_t, size_t>;

// For each maximal run of indexes in [start, end) where `current` and `mirror` differ, in
// increasing order: copies the run into the mirror and appends it to `runs`. Afterwards the
// mirror equals the current words over [start, end).
void diffWordRuns(const uint32_t* current, uint32_t* mirror, size_t start, size_t end, std::vector<WordRun>& runs);

}  // namespace tarvo::realm
