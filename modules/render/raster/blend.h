#pragma once

#include "pixel_format.h"

#include "gfx/blend_mode.h"

namespace tarvo::raster {

// Blends a premultiplied source over a premultiplied destination with one of the 29
// modes, by the published formulas (Porter-Duff, the separable and the non-separable
// modes of the compositing standard). The result is not clamped for Plus beyond 1.
PremulColor blend(gfx::BlendMode mode, const PremulColor& src, const PremulColor& dst);

}  // namespace tarvo::raster
