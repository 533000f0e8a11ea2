// The pool of level surfaces the blur pyramids draw into: surfaces made like a key surface,
// kept for reuse up to a surface count and a byte total that the backdrop cache's limits set
// (both 0, nothing kept, until it is configured), the least recently used going first.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/surface.h"

namespace tarvo::render::glass {

class SurfacePool {
 public:
  struct Entry {
    gfx::Ref<gfx::Surface> key;
    gfx::Ref<gfx::Surface> surface;
    std::int32_t bytes = 0;
    std::uint64_t stamp = 0;
  };

  // New limits, then everything above them goes.
  void configure(std::int64_t maxSurfaces, std::int64_t maxBytes);
  // A surface like key of width × height (8-bit RGBA): a pooled one that nobody else holds,
  // or a new one, kept when the pool is configured and it fits the byte limit; null when
  // none can be made. Retained for the caller.
  gfx::Ref<gfx::Surface> surface(gfx::Surface& key, int width, int height);
  // Forgets the surfaces made for key.
  void dispose(const gfx::Surface* key);
  void clear();

  const std::vector<Entry>& entries() const { return entries_; }
  std::uint32_t totalBytes() const { return totalBytes_; }

 private:
  // Removes the least recently used entries until extra more surfaces of extraBytes fit.
  void evict(std::int64_t extra, std::int64_t extraBytes);

  std::vector<Entry> entries_;
  std::int64_t maxSurfaces_ = 0, maxBytes_ = 0;
  std::uint32_t totalBytes_ = 0;
  std::uint64_t stamps_ = 0;
};

}  // namespace tarvo::render::glass
