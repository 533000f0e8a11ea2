#pragma once

#include "gfx/matrix.h"
#include "gfx/paint.h"
#include "gfx/path.h"
#include "snapped_outline.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace tarvo::raster {

// Curved outlines cut into lines once and shared by every raster thread that draws them in
// one frame: the bands a shape crosses each rasterise it, and would each flatten its curves
// again. An outline is kept per path and flattening (the matrix's scale, and whether the
// coordinates are too large for subdivision); paths are known by their address, so a cache
// must not outlive the paths it has seen (one frame's buffer).
class FlattenedPaths {
 public:
  struct Vertex {
    double x, y;
    unsigned command;  // the rasteriser's own vertex command
  };
  using Outline = std::vector<Vertex>;
  // The outline kept for the key, or make()'s (made outside the lock; the first one kept
  // wins, and both are the same).
  template <typename Make>
  std::shared_ptr<const Outline> get(const gfx::Path* path, float scale, bool huge, Make&& make) {
    const Key key{path, scale, huge};
    Shard& shard = shardOf(path);
    {
      std::lock_guard lock(shard.mutex);
      if (auto it = shard.outlines.find(key); it != shard.outlines.end()) return it->second;
    }
    auto made = std::make_shared<const Outline>(make());
    std::lock_guard lock(shard.mutex);
    return shard.outlines.emplace(key, std::move(made)).first->second;
  }

  // The snapped outline of a fill (width < 0) or stroke of a path under an affine matrix,
  // or null where it could not be made; made by make() (returning an optional) once.
  using SnapKey =
      std::tuple<const gfx::Path*, std::array<float, 6>, float, int, int, float, const std::vector<float>*, float>;
  template <typename Make>
  std::shared_ptr<const SnappedOutline> getSnapped(const SnapKey& key, Make&& make) {
    Shard& shard = shardOf(std::get<0>(key));
    {
      std::lock_guard lock(shard.mutex);
      if (auto it = shard.snapped.find(key); it != shard.snapped.end()) return it->second;
    }
    auto made = make();
    std::shared_ptr<const SnappedOutline> kept =
        made ? std::make_shared<const SnappedOutline>(std::move(*made)) : nullptr;
    std::lock_guard lock(shard.mutex);
    return shard.snapped.emplace(key, std::move(kept)).first->second;
  }

 private:
  using Key = std::tuple<const gfx::Path*, float, bool>;
  // Kept in shards by path, each with its own lock: the bands on the pool look shapes up
  // all the time, and behind one lock they queued on each other.
  struct Shard {
    std::mutex mutex;
    std::map<Key, std::shared_ptr<const Outline>> outlines;
    std::map<SnapKey, std::shared_ptr<const SnappedOutline>> snapped;
  };
  static constexpr int kShardBits = 4;
  Shard& shardOf(const gfx::Path* path) {
    // Paths lie a buffer's op apart: a multiplicative hash spreads their addresses.
    const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(path)) * 0x9E3779B97F4A7C15ull;
    return shards_[size_t(h >> (64 - kShardBits))];
  }
  std::array<Shard, size_t(1) << kShardBits> shards_;
};

// What to turn into coverage: a path in local coordinates under a matrix, filled or
// stroked (with joins, caps and an optional dash, all in local units; width 0 is a
// one-pixel hairline in device space).
struct Shape {
  const gfx::Path* path = nullptr;
  gfx::Matrix matrix;
  bool stroke = false;
  float strokeWidth = 0;
  gfx::StrokeCap cap = gfx::StrokeCap::kButt;
  gfx::StrokeJoin join = gfx::StrokeJoin::kMiter;
  float miter = 4;
  const std::vector<float>* dash = nullptr;  // on/off intervals; null or empty: solid
  float dashPhase = 0;
  bool antiAlias = true;
  // Where the frame shares flattened curves (path must then live as long as it); null:
  // flattened here.
  FlattenedPaths* flattened = nullptr;
};

// An 8-bit coverage mask over a device area (row-major, stride = area width).
struct Mask {
  gfx::IRect area;
  std::vector<uint8_t> coverage;
  uint8_t at(int x, int y) const { return coverage[size_t(y - area.top) * area.width() + (x - area.left)]; }
};

// Turns shapes into coverage inside an area (pixels outside are not touched). One per
// raster thread: implementations keep scratch state.
class CoverageRasterizer {
 public:
  virtual ~CoverageRasterizer() = default;
  // Fills mask->coverage for mask->area (already sized by the caller to area, zeroed).
  // Inverse fill types are the caller's business (it inverts the mask).
  virtual void rasterize(const Shape& shape, Mask* mask) = 0;
  virtual const char* name() const = 0;
};

enum class CoverageBackend { kAgg, kCairo };
std::unique_ptr<CoverageRasterizer> makeCoverageRasterizer(CoverageBackend backend);

}  // namespace tarvo::raster
