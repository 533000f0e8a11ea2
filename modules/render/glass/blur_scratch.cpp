/*
 * Blurs an image by drawing it through a cached filter onto a cached off-screen surface and
 * snapshotting the wanted part. Both blurs round their size up with scratchDimension, so that
 * nearby sizes share a surface, and their sigma to tenths, so that nearby sigmas share a filter.
 * The surfaces are reused between calls, so each blur clears its target before drawing and takes
 * its snapshot last.
 */
#include "glass/blur_scratch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "gfx/shaders.h"

namespace tarvo::render::glass {

namespace {

// x + extent, saturating at the largest 32-bit integer.
std::int32_t saturatingEnd(std::int64_t x, std::int64_t extent) {
  // The sum is made in 64 bits, so it can be compared with the limit before it is narrowed.
  return static_cast<std::int32_t>(std::min<std::int64_t>(x + extent, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

int scratchDimension(int n) {
  if (n <= 64) return 64;
  if (n <= 128) return 128;
  if (n <= 256) return 256;
  if (n <= 512) return 512;
  // Rounds up to a multiple of 128 in 64 bits, as n + 127 could overflow an int: 513 gives 640 /
  // 128 = 5, so 640. The cap is the largest multiple of 128 an int holds.
  const std::int64_t rounded = (static_cast<std::int64_t>(n) + 127) / 128 * 128;
  return static_cast<int>(std::min<std::int64_t>(rounded, std::numeric_limits<int>::max() / 128 * 128));
}

std::int32_t blurFilterKey(double sigma) {
  const double tenths = std::max(sigma, 0.0) * 10;
  // Written as a negated comparison so that not-a-number also takes this branch and never reaches
  // the cast.
  if (!(tenths < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::round(tenths));
}

std::uint32_t handleFromDouble(double value) {
  if (!(value > -1)) return 0;
  if (value >= 4294967296.0) return 0xffffffffu;
  return value < 0 ? 0 : static_cast<std::uint32_t>(value);
}

gfx::Ref<gfx::Surface> ScratchSurfaces::surface(gfx::Surface& source, int width, int height) {
  for (Entry& entry : entries_) {
    if (entry.source.get() == &source && entry.width == width && entry.height == height) {
      entry.stamp = ++stamps_;
      return entry.surface;
    }
  }
  gfx::Ref<gfx::Surface> made = gfx::Surface::makeRaster(source.backend(), width, height, gfx::ColorType::kRGBA8888);
  if (!made) return nullptr;
  // The entry retains its source, so the address compared in the lookup cannot pass to another
  // surface while the entry lives. The new entry has the highest stamp and is therefore not the
  // one evicted below.
  entries_.push_back({gfx::Ref<gfx::Surface>::retain(&source), made, width, height, ++stamps_});
  if (entries_.size() > kMaxEntries) {
    // The smallest stamp goes; the first met wins a tie.
    entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                    [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; }));
  }
  return made;
}

gfx::Ref<gfx::ImageFilter> ScratchSurfaces::blurFilter(std::int32_t key) {
  auto found = filters_.find(key);
  if (found != filters_.end()) return found->second;
  // The filter is made from the rounded key, not the caller's sigma: 2.34 becomes key 23 and blurs
  // with 2.3.
  const float sigma = static_cast<float>(key / 10.0);
  gfx::Ref<gfx::ImageFilter> filter = gfx::ImageFilters::blur(sigma, sigma, gfx::TileMode::kDecal);
  // A failed filter is not stored, so the next call with this key tries again.
  if (filter) filters_.emplace(key, filter);
  return filter;
}

void ScratchSurfaces::dispose(const gfx::Surface* source, std::uint32_t surfaceHandle) {
  // One source may have entries in several sizes, and all of them go. Filters stay, as they depend
  // on the key alone.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [source](const Entry& entry) { return entry.source.get() == source; }),
                 entries_.end());
  markers_.erase(surfaceHandle);
}

void ScratchSurfaces::clear() {
  entries_.clear();
  filters_.clear();
  markers_.clear();
  // Restarting the stamps is sound only because no entry is left to compare with.
  stamps_ = 0;
}

gfx::Ref<gfx::Image> blurPadded(ScratchSurfaces& scratch, int width, int height, int left, int top, int right,
                                int bottom, gfx::Surface* surface, gfx::Image* image, double sigma, double scale) {
  if (width <= 0 || height <= 0 || !surface || !image || !(scale > 0)) return nullptr;
  // With width 100 and pads of 20, w is 140, the scratch surface is 256 wide, and the snapshot
  // spans x from 20 to 120.
  const std::int64_t w = std::int64_t{width} + left + right, h = std::int64_t{height} + top + bottom;
  if (w <= 0 || h <= 0 || w > std::numeric_limits<int>::max() || h > std::numeric_limits<int>::max()) return nullptr;
  gfx::Ref<gfx::Surface> target =
      scratch.surface(*surface, scratchDimension(static_cast<int>(w)), scratchDimension(static_cast<int>(h)));
  if (!target) return nullptr;
  gfx::Ref<gfx::ImageFilter> blur = scratch.blurFilter(blurFilterKey(sigma * scale));
  if (!blur) return nullptr;
  // An image point p lands at p × scale + (left, top). The pads lie outside the image, where
  // clamping repeats its edge pixels.
  gfx::Matrix local = gfx::Matrix::translate(static_cast<float>(left), static_cast<float>(top));
  local.preScale(static_cast<float>(scale), static_cast<float>(scale));
  gfx::Ref<gfx::Shader> shader = gfx::ImageShader::make(gfx::Ref<gfx::Image>::retain(image), gfx::TileMode::kClamp,
                                                        gfx::TileMode::kClamp, gfx::SamplingOptions::linear(), &local);
  if (!shader) return nullptr;
  gfx::Canvas& canvas = *target->getCanvas();
  canvas.clear(gfx::Color{0});
  gfx::Paint layer;
  layer.setImageFilter(blur);
  canvas.saveLayer(nullptr, &layer);
  gfx::Paint fill;
  fill.setShader(shader);
  canvas.drawRect(gfx::Rect::makeWH(static_cast<float>(w), static_cast<float>(h)), fill);
  // The filter is applied when the layer is restored, so this must come before the snapshot.
  canvas.restore();
  return target->makeImageSnapshot(
      gfx::IRect::makeLTRB(left, top, saturatingEnd(left, width), saturatingEnd(top, height)));
}

gfx::Ref<gfx::Image> blurPlain(ScratchSurfaces& scratch, int width, int height, gfx::Surface* surface,
                               gfx::Image* image, double sigma) {
  if (width < 1 || height < 1 || !surface || !image) return nullptr;
  gfx::Ref<gfx::Surface> target = scratch.surface(*surface, scratchDimension(width), scratchDimension(height));
  if (!target) return nullptr;
  gfx::Ref<gfx::ImageFilter> blur = scratch.blurFilter(blurFilterKey(sigma));
  if (!blur) return nullptr;
  gfx::Canvas& canvas = *target->getCanvas();
  canvas.clear(gfx::Color{0});
  gfx::Paint paint;
  paint.setImageFilter(blur);
  // There are no pads here, so the blur mixes transparent pixels into the left and top edges.
  canvas.drawImage(image, 0, 0, {}, &paint);
  return target->makeImageSnapshot(gfx::IRect::makeWH(width, height));
}

}  // namespace tarvo::render::glass
