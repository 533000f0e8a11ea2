// Ratios and quadratic roots strictly inside (0, 1), as curves are cut where they turn: shared by
// the edge builder and the stroker so that both cut a curve at the same parameters.
#pragma once

#include <cmath>
#include <utility>

namespace tarvo::raster {

// numer / denom when it lies strictly inside (0, 1).
inline bool unitDivide(float numer, float denom, float* ratio) {
  if (numer < 0) {
    numer = -numer;
    denom = -denom;
  }
  if (denom == 0 || numer == 0 || numer >= denom) return false;
  const float r = numer / denom;
  if (std::isnan(r) || r == 0) return false;
  *ratio = r;
  return true;
}

// Roots of A t² + B t + C strictly inside (0, 1), ascending, duplicates merged.
inline int unitQuadRoots(float A, float B, float C, float roots[2]) {
  if (A == 0) return unitDivide(-C, B, roots) ? 1 : 0;
  const double dr = double(B) * B - 4 * double(A) * C;
  if (dr < 0) return 0;
  const float R = float(std::sqrt(dr));
  if (!std::isfinite(R)) return 0;
  const float Q = B < 0 ? -(B - R) / 2 : -(B + R) / 2;
  int n = 0;
  if (unitDivide(Q, A, &roots[n])) ++n;
  if (unitDivide(C, Q, &roots[n])) ++n;
  if (n == 2) {
    if (roots[0] > roots[1]) std::swap(roots[0], roots[1]);
    else if (roots[0] == roots[1]) n = 1;
  }
  return n;
}

}  // namespace tarvo::raster
