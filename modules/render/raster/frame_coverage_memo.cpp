// Retained draws' shape coverage kept between buffers under everything it is made from.
#include "frame_coverage_memo.h"

#include <cstring>

namespace tarvo::raster::detail {

void CoverageInputs::putBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  words_.insert(words_.end(), bytes, bytes + size);
}

uint64_t CoverageInputs::hash() const {
  // Eight bytes a step, each mixed in by a multiply and a rotation; the tail byte by byte.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ words_.size();
  size_t i = 0;
  for (; i + 8 <= words_.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, words_.data() + i, 8);
    h = (h ^ (v * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    h = (h << 31) | (h >> 33);
  }
  for (; i < words_.size(); ++i) h = (h ^ words_[i]) * 0x100000001B3ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

std::shared_ptr<const Mask> CoverageMemo::find(const CoverageInputs& inputs) {
  const uint64_t h = inputs.hash();
  Shard& shard = shardOf(h);
  std::lock_guard lock(shard.mutex);
  auto it = shard.entries.find(h);
  if (it == shard.entries.end() || it->second.inputs != inputs.bytes()) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  it->second.usedIn = buffer_;
  hits_.fetch_add(1, std::memory_order_relaxed);
  return it->second.coverage;
}

void CoverageMemo::keep(const CoverageInputs& inputs, std::shared_ptr<const Mask> coverage) {
  if (!coverage) return;
  const size_t size = inputs.bytes().size() + coverage->coverage.size();
  const uint64_t h = inputs.hash();
  Shard& shard = shardOf(h);
  std::lock_guard lock(shard.mutex);
  auto it = shard.entries.find(h);
  // Another draw's inputs of the same hash give way to the newest.
  const size_t replaced = it == shard.entries.end() ? 0 : it->second.bytes();
  // Reserved before it is checked, so bands keeping in other shards at once stay within the limit.
  if (bytes_.fetch_add(size) + size - replaced > limitBytes_) {
    bytes_ -= size;
    return;
  }
  if (it != shard.entries.end()) shard.entries.erase(it);
  shard.entries.emplace(h, Entry{inputs.bytes(), std::move(coverage), buffer_});
  bytes_ -= replaced;
}

void CoverageMemo::endBuffer() {
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (auto it = shard.entries.begin(); it != shard.entries.end();) {
      if (it->second.usedIn + kKeptBuffers <= buffer_) {
        bytes_ -= it->second.bytes();
        it = shard.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  ++buffer_;
}

size_t CoverageMemo::entries() const {
  size_t n = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    n += shard.entries.size();
  }
  return n;
}

}  // namespace tarvo::raster::detail
