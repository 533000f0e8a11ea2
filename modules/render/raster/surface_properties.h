// The surface property sets a surface is made with.
#pragma once

#include <cstdint>

namespace tarvo::raster {

// The two process-wide surface property sets: the text-mask set (no four-sample paths, glyph
// masks used as rasterised) and the default set (see kFourSampleSmallPathsFlag for 0x40).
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
