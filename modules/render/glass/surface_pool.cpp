/*
 * Lends out surfaces that match a key surface, a width and a height, and keeps them for later
 * requests. A request first looks for an idle match and otherwise makes a new surface, evicting
 * old entries to make room when it is to be kept. Each reuse or insertion takes the next stamp,
 * which is what eviction orders by, and the byte total follows each insertion and removal.
 */
#include "glass/surface_pool.h"

#include <algorithm>

namespace tarvo::render::glass {

void SurfacePool::configure(std::int64_t maxSurfaces, std::int64_t maxBytes) {
  maxSurfaces_ = maxSurfaces;
  maxBytes_ = maxBytes;
  // With limits of 0 this empties the pool, since the loop in evict also ends once no entry is
  // left.
  evict(0, 0);
}

gfx::Ref<gfx::Surface> SurfacePool::surface(gfx::Surface& key, int width, int height) {
  for (Entry& entry : entries_) {
    // A count of 1 is the pool's own reference, so a surface still held by an earlier caller is
    // passed over.
    if (entry.key.get() == &key && entry.surface->refCount() == 1 && entry.surface->width() == width &&
        entry.surface->height() == height) {
      entry.stamp = ++stamps_;
      return entry.surface;
    }
  }
  gfx::Ref<gfx::Surface> made = key.makeSurface(width, height);
  if (!made) return nullptr;
  const std::int64_t bytes = std::int64_t{4} * width * height;
  if (maxSurfaces_ <= 0 || maxBytes_ <= 0 || bytes > maxBytes_) return made;
  // Room is made before the insertion, so the new entry cannot be the one evicted: with a limit of
  // 2 and two entries held, 2 + 1 > 2 drops one.
  evict(1, bytes);
  entries_.push_back({gfx::Ref<gfx::Surface>::retain(&key), made, static_cast<std::int32_t>(bytes), ++stamps_});
  totalBytes_ += static_cast<std::uint32_t>(bytes);
  return made;
}

void SurfacePool::evict(std::int64_t extra, std::int64_t extraBytes) {
  while (!entries_.empty() && !(static_cast<std::int64_t>(entries_.size()) + extra <= maxSurfaces_ &&
                                static_cast<std::int64_t>(totalBytes_) <= maxBytes_ - extraBytes)) {
    // The smallest stamp; the first met wins a tie.
    const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                         [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
    totalBytes_ -= static_cast<std::uint32_t>(oldest->bytes);
    entries_.erase(oldest);
  }
}

void SurfacePool::dispose(const gfx::Surface* key) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [this, key](const Entry& entry) {
                                  if (entry.key.get() != key) return false;
                                  // Subtracting inside the predicate is sound because remove_if
                                  // applies it exactly once per entry.
                                  totalBytes_ -= static_cast<std::uint32_t>(entry.bytes);
                                  return true;
                                }),
                 entries_.end());
}

void SurfacePool::clear() {
  entries_.clear();
  totalBytes_ = 0;
  // Stamps may restart because no entry is left to compare with.
  stamps_ = 0;
}

}  // namespace tarvo::render::glass
