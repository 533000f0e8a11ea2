#pragma once

// Shape coverage kept from one buffer to the next for the draws of retained pictures. A draw
// the command buffer names as a retained picture's (DrawIdentity) is the same draw at every
// playback of that picture; where it lands under the same matrix over the same band area, its
// coverage there is the one the band made last time, and is taken back instead of being
// rasterised again. The pixels are still blended op by op, in order, every frame: only the
// coverage is reused. Draws made afresh each frame carry no identity and are never kept, so
// they cannot fill the memo with entries nothing takes back. Internal to the executor's files
// in this folder.

#include "command_decoder.h"
#include "coverage.h"

#include "gfx/geometry.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tarvo::raster::detail {

// Everything a shape draw's coverage over one area is made from, as bytes: the draw's identity,
// the path (fill type, verbs, points, bit for bit), the matrix, the area, the fill and stroke
// (width, cap, join, miter, dash), anti-aliasing and where the outline was flattened. Equal
// bytes make equal coverage; the identity only says the draw is worth keeping.
class CoverageInputs {
 public:
  void reset() { words_.clear(); }
  template <class T>
  void put(const T& value);
  void putBytes(const void* data, size_t size);
  const std::vector<uint8_t>& bytes() const { return words_; }
  uint64_t hash() const;

 private:
  std::vector<uint8_t> words_;
};

// The kept coverage, within a byte limit, in shards each behind its own lock (the bands on the
// pool look their shapes up at once). An entry that no draw took back in the last kKeptBuffers
// buffers is dropped: a retained picture that went away leaves nothing behind for long.
class CoverageMemo {
 public:
  static constexpr uint64_t kKeptBuffers = 4;
  explicit CoverageMemo(size_t limitBytes) : limitBytes_(limitBytes) {}
  // The coverage kept under inputs equal to these, or null. It stays valid while held, even
  // once the memo drops it.
  std::shared_ptr<const Mask> find(const CoverageInputs& inputs);
  // Keeps coverage under inputs, unless it would take the memo past its limit.
  void keep(const CoverageInputs& inputs, std::shared_ptr<const Mask> coverage);
  // Ends a buffer: drops the entries unused for kKeptBuffers buffers.
  void endBuffer();
  size_t entries() const;
  size_t bytes() const { return bytes_.load(); }
  // Coverage taken back and made afresh (kept or not) since the memo was made.
  uint64_t hits() const { return hits_.load(); }
  uint64_t misses() const { return misses_.load(); }

 private:
  struct Entry {
    std::vector<uint8_t> inputs;
    std::shared_ptr<const Mask> coverage;
    uint64_t usedIn = 0;  // the last buffer that made or took it
    size_t bytes() const { return inputs.size() + coverage->coverage.size(); }
  };
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_map<uint64_t, Entry> entries;  // by the inputs' hash
  };
  static constexpr int kShardBits = 4;
  Shard& shardOf(uint64_t hash) { return shards_[size_t(hash >> (64 - kShardBits))]; }

  size_t limitBytes_;
  std::atomic<size_t> bytes_{0};
  std::atomic<uint64_t> hits_{0}, misses_{0};
  uint64_t buffer_ = 1;  // written only between buffers
  std::array<Shard, size_t(1) << kShardBits> shards_;
};

template <class T>
void CoverageInputs::put(const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  putBytes(&value, sizeof(T));
}

}  // namespace tarvo::raster::detail
