#include "realm/services/word_runs.h"

#include <algorithm>
#include <cstring>

namespace tarvo::realm {
namespace {

constexpr size_t kChunkWords = 64;  // 256 bytes compared at once while nothing differs

}  // namespace

void diffWordRuns(const uint32_t* current, uint32_t* mirror, size_t start, size_t end, std::vector<WordRun>& runs) {
  size_t index = start;
  while (index < end) {
    // Skip equal chunks whole; memcmp compiles to vector compares.
    if (end - index >= kChunkWords && std::memcmp(current + index, mirror + index, kChunkWords * 4) == 0) {
      index += kChunkWords;
      continue;
    }
    const size_t chunkEnd = std::min(end, index + kChunkWords);
    while (index < chunkEnd && current[index] == mirror[index]) ++index;
    if (index == chunkEnd) continue;
    // A run may go on past the chunk; follow it word by word.
    const size_t first = index;
    while (index < end && current[index] != mirror[index]) ++index;
    std::memcpy(mirror + first, current + first, (index - first) * 4);
    runs.emplace_back(first, index - 1);
  }
}

}  // namespace tarvo::realm
