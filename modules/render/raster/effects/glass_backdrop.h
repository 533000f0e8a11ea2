// Backdrop sampling the glass body and the refraction programs share: samples that leave the
// captured region fade towards the clamped edge sample, and the nine-probe scheme that
// measures the backdrop behind a surface.
#pragma once

#include "raster/effects/glass_math.h"

namespace tarvo::raster::effects::glass {

struct BackdropSampler {
  const Child* bg = nullptr;             // the backdrop, in backdrop pixels
  const Child* materialProbe = nullptr;  // the shared material probe image
  v2 visibleMin, visibleMax;             // the captured region
  float capturePadding = 0;
  bool sharedProbe = false;  // read the probe image instead of the backdrop
  v2 sharedProbeSize;

  v3 sample(v2 c) const;
  // The mean of the nine probes over a surface of size points at screenPos, X and Y the
  // pixel steps of a point along each axis.
  v3 scheme(v2 size, v2 screenPos, v2 x, v2 y) const;
  // The nine probes' grid point (sx, sy in 0…2) in unit surface coordinates.
  static v2 probePoint(int sx, int sy);
};

}  // namespace tarvo::raster::effects::glass
