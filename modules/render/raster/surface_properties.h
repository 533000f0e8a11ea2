// The surface property sets a surface is made with.
#pragma once

#include <cstdint>

namespace tarvo::raster {

// The two process-wide surface property sets: the text-mask set (glyph masks used as
// rasterised) and the default set (glyph masks corrected for gamma 1.4). The default set's
// 0x40 asks a GPU drawing backend to fill small concave paths from four samples; every surface
// here is drawn by the CPU raster, where the bit selects nothing, and the flags are carried as
// the set has them.
struct SurfacePropertySet {
  uint32_t flags;
  float textGamma;
  float textMaskBoost;
};
constexpr SurfacePropertySet kTextMaskPropertySet{0x20, 1.0f, 0.0f};
constexpr SurfacePropertySet kDefaultPropertySet{0x50, 1.4f, 0.0f};
constexpr const SurfacePropertySet& selectPropertySet(bool textMask) {
  return textMask ? kTextMaskPropertySet : kDefaultPropertySet;
}

}  // namespace tarvo::raster
