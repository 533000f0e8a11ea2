// The surface geometry of the glass programs: per-corner radii, the rounded-rectangle
// distance and normal, and the merge of neighbouring surfaces into one smooth union with its
// contour (the glass body's merging).
#pragma once

#include "raster/effects/glass_math.h"

namespace tarvo::raster::effects::glass {

// radii: top-left, top-right, bottom-right, bottom-left; p relative to the centre.
float cornerRadiusAt(v2 p, const float4& radii);
// Negative inside.
float roundedRectDistance(v2 p, v2 halfSize, float r);
// The direction from the nearest point of the inner rectangle (inset by r); (0, 0) within
// threshold of it. edgeLength is that distance.
v2 roundedRectSurfaceNormal(v2 p, v2 halfSize, float r, float threshold, float* edgeLength = nullptr);
// The outward normal of the rounded rectangle's nearest side or corner.
v2 roundedRectNormal(v2 p, v2 halfSize, float r);

// The smooth union that merged surfaces fold into.
struct MergeFold {
  float spacing = 0;
  float acc = 0;
  v2 gradient;
  bool started = false;
  bool merged = false;
  void fold(float d, v2 n, bool own);
};

// The merge contour outside the union: three rows (x weight, y softness, z and w growth along
// the normal's axes).
float mergeContour(float dist, v2 n, const float4 rows[3]);

}  // namespace tarvo::raster::effects::glass
