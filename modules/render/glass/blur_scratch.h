// Blurred copies of a backdrop: off-screen scratch surfaces reused per source surface and
// size (at most eight, the least recently used going first), Gaussian blur filters made once
// per sigma tenth, and the padded and plain blurs that draw through them and return a fresh
// snapshot. The blur is the drawing layer's (three box passes, or the exact kernel for small
// sigmas), run in bands on its worker pool.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gfx/image.h"
#include "gfx/image_filters.h"
#include "gfx/surface.h"

namespace tarvo::render::glass {

// A scratch dimension in steps: 64, 128, 256, 512, then multiples of 128.
int scratchDimension(int n);
// A sigma in tenths of a pixel, halves rounded away from zero; negative sigmas count as 0.
std::int32_t blurFilterKey(double sigma);
// A handle as scripts pass it (a double): truncated; −1 and below (and not-a-number) read as
// 0, 2^32 and above as the all-ones handle.
std::uint32_t handleFromDouble(double value);

class ScratchSurfaces {
 public:
  struct Entry {
    gfx::Ref<gfx::Surface> source;
    gfx::Ref<gfx::Surface> surface;
    std::int32_t width = 0, height = 0;
    std::uint64_t stamp = 0;
  };
  static constexpr std::size_t kMaxEntries = 8;

  // The surface kept for (source, width, height), or a new one like the source (8-bit RGBA,
  // premultiplied); retained for the caller, null when none can be made.
  gfx::Ref<gfx::Surface> surface(gfx::Surface& source, int width, int height);
  // The Gaussian blur of sigma key / 10 (decal edges), made once per key.
  gfx::Ref<gfx::ImageFilter> blurFilter(std::int32_t key);

  void mark(std::uint32_t surfaceHandle) { markers_.insert(surfaceHandle); }
  bool marked(std::uint32_t surfaceHandle) const { return markers_.count(surfaceHandle) != 0; }
  // Forgets the scratch surfaces made for source and the marker that names its handle.
  void dispose(const gfx::Surface* source, std::uint32_t surfaceHandle);
  void clear();

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t filterCount() const { return filters_.size(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::int32_t, gfx::Ref<gfx::ImageFilter>> filters_;
  std::unordered_set<std::uint32_t> markers_;
  std::uint64_t stamps_ = 0;
};

// The glass renderer's backdrop blur: the image scaled by scale into a region of width ×
// height with pads on each side (so the clamped edge pixels flow into the blur and the
// region's edges do not darken), blurred by sigma × scale, and the region without its pads
// snapshotted. Null when the sizes, handles or scale are unusable or a step fails.
gfx::Ref<gfx::Image> blurPadded(ScratchSurfaces& scratch, int width, int height, int left, int top, int right,
                                int bottom, gfx::Surface* surface, gfx::Image* image, double sigma, double scale);
// The image drawn at the origin through a Gaussian blur of sigma; its first width × height
// pixels snapshotted.
gfx::Ref<gfx::Image> blurPlain(ScratchSurfaces& scratch, int width, int height, gfx::Surface* surface,
                               gfx::Image* image, double sigma);

}  // namespace tarvo::render::glass
