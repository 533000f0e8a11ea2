// Rounded single-colour borders rasterised once into alpha-only nine-patch images at device
// resolution, most recently used first, and stretched to each box.
#pragma once

#include "layout/box/box_geometry.h"
#include "layout/box/box_services.h"

#include "gfx/image.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::render::box {

// Cache width and height, the clamped radii, the border width, the inset and the scale,
// compared for exact equality.
using BorderRasterKey = std::array<double, 9>;

// "border:" + the key's 72 bytes (little-endian doubles) as lowercase hex + ";".
std::string borderRasterKeyText(const BorderRasterKey& key);

class BorderRasterCache {
 public:
  static constexpr std::uint64_t kPixelBudget = std::uint64_t(1) << 25;
  static constexpr std::int32_t kTraceKind = 15;

  struct Entry {
    BorderRasterKey key;
    gfx::Ref<gfx::Image> image;
  };

  // Draws the ring of a box (clamped radii, border width, inset, sanitised scale ≥ 1) with
  // paint, rasterising it on a miss.
  void draw(gfx::Canvas& canvas, const gfx::Paint& paint, double x, double y, double w, double h,
            const BoxRadii& clamped, double width, double inset, double scale, BoxServices& services);

  const std::vector<Entry>& entries() const { return entries_; }
  std::uint64_t pixelCount() const { return pixels_; }

 private:
  gfx::Ref<gfx::Image> rasterize(const BorderRasterKey& key, const BoxRadii& clamped, double width, double inset,
                                 double scale, BoxServices& services);
  std::vector<Entry> entries_;
  std::uint64_t pixels_ = 0;
};

}  // namespace tarvo::render::box
