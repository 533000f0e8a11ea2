/*
 * Moves glyph positions onto a device pixel grid and holds the rounding rules that shaping and
 * line layout share with it. Snapping maps each pen through the transform and pixel scale, rounds
 * it in device space and maps it back, so callers keep working in local coordinates. The remaining
 * functions round heights, advances and sizes to steps of 1/A, and ShapingSwitchKey gathers the
 * style switches that tell shaping results apart.
 */
#include "text/pixel_grid.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace tarvo::render::text {

GridMatrix GridMatrix::postScaled(float sx, float sy) const {
  GridMatrix r = *this;
  for (int c = 0; c < 3; ++c) {
    r.m[c] *= sx;
    r.m[3 + c] *= sy;
  }
  return r;
}

// Divides the adjugate by the determinant, in double. The entries are copied first, so out may be
// this matrix; on false it may be partly written.
bool GridMatrix::invert(GridMatrix* out) const {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  const double det = a * A + b * B + c * C;
  if (det == 0 || !std::isfinite(det)) return false;
  const double inv[9] = {A, -(b * i - c * h), b * f - c * e, B, a * i - c * g, -(a * f - c * d),
                         C, -(a * h - b * g), a * e - b * d};
  for (int k = 0; k < 9; ++k) {
    const double v = inv[k] / det;
    if (!std::isfinite(v)) return false;
    out->m[k] = float(v);
  }
  return true;
}

void GridMatrix::map(float x, float y, float* ox, float* oy) const {
  float rx = m[0] * x + m[1] * y + m[2];
  float ry = m[3] * x + m[4] * y + m[5];
  if (hasPerspective()) {
    const float w = m[6] * x + m[7] * y + m[8];
    if (w != 0) {
      rx /= w;
      ry /= w;
    }
  }
  *ox = rx;
  *oy = ry;
}

// Gives 1 to 3 horizontal positions per pixel. An upright, evenly scaled whole size from 6 to 24
// gets 3 up to 16 and 2 above; otherwise the size decides: 30 gives 1 / 30 / 0.03 = 1.11, so 2,
// and 40 gives 1.
int phaseCount(float s, const GridMatrix& M) {
  const float sx = s * M.m[0], kx = s * M.m[1], ky = s * M.m[3], sy = s * M.m[4];
  if (sx == std::floor(sx) && sx >= 6 && sx <= 24 && kx == 0 && ky == 0 && (sy == sx || sy == -sx)) {
    return sx <= 16 ? 3 : 2;
  }
  const double v = std::ceil(std::hypot(double(sy), double(ky)) /
                             std::fabs(double(sx) * double(sy) - double(kx) * double(ky)) / 0.03);
  int g;
  // Converting NaN or an out-of-range double to int is undefined, so those are settled before the
  // cast.
  if (std::isnan(v)) {
    g = 0;
  } else if (v >= double(std::numeric_limits<int32_t>::max())) {
    g = std::numeric_limits<int32_t>::max();
  } else if (v <= double(std::numeric_limits<int32_t>::min())) {
    g = std::numeric_limits<int32_t>::min();
  } else {
    g = int(v);
  }
  return std::clamp(g, 1, 3);
}

bool snapRunToPixelGrid(GridRun& run, float x, float y, const GridMatrix& transform, float pixelScale,
                        const GridSnap& snap) {
  if (!snap.active()) return false;
  const GridMatrix M = transform.postScaled(pixelScale, pixelScale);
  GridMatrix I;
  if (!M.invert(&I)) return false;
  int g = 1;
  if ((snap.coreTextGlyphs || (snap.coreTextHorizontalPhases & 1)) && run.fontSize > 0) g = phaseCount(run.fontSize, M);
  if (g >= 2) run.subpixel = true;
  const float L = snap.localBaselineScale;
  for (size_t i = 0; i < run.x.size() && i < run.y.size(); ++i) {
    float Y = y + run.y[i];
    // Rounds the baseline up to a step of 1/L: with L = 2, 10.2 becomes 10.5. The small
    // subtraction keeps float noise from pushing a baseline already on a step to the next one.
    if (L > 0) Y = std::ceil(Y * L - 0.0001f) / L;
    const float X = x + run.x[i];
    float dx, dy;
    M.map(X, Y, &dx, &dy);
    if (g >= 2) {
      const float gf = float(g);
      // Picks one of g positions per pixel after a shift of half of 1 - 1/g: with g = 2, 10.2
      // becomes 10.45 and then 10.5.
      dx = std::floor((dx + (1 - 1 / gf) * 0.5f) * gf + 0.5f) / gf;
    }
    if (snap.coreTextGlyphs && L <= 0) dy = std::ceil(dy);
    float lx, ly;
    // Back to local space and relative to (x, y) again, as the run came in.
    I.map(dx, dy, &lx, &ly);
    run.x[i] = lx - x;
    run.y[i] = ly - y;
  }
  return true;
}

double roundedLineHeight(double h, bool hinting, float A) {
  if (!hinting) return h;
  if (A > 0) return std::round(double(A) * h) / double(A);
  return std::round(h);
}

// Rounds each advance, not each position, and adds them up from the unchanged first one. With A =
// 1, positions 0, 4.4, 8.8 become 0, 4, 8, where rounding positions would end at 9.
void roundPositions(std::vector<float>& positions, float A) {
  if (positions.empty() || !(A > 0)) return;
  float previousShaped = positions[0];
  float accumulated = positions[0];
  for (size_t k = 1; k < positions.size(); ++k) {
    const float shaped = positions[k];
    const float product = A * (shaped - previousShaped);
    accumulated = accumulated + float(std::floor(double(product) + 0.5)) / A;
    previousShaped = shaped;
    positions[k] = accumulated;
  }
}

float deviceShapingSize(float size, float A) { return std::max(0.0f, std::floor(A * size)); }

float scaleToShapedSize(float v, float s, float A) {
  if (s <= 0) return v;
  return ((v / s) * std::floor(A * s)) / A;
}

float shapingUnitsPerPixel(float size, bool deviceAdvance, bool precise) {
  if (deviceAdvance) return 256.0f;
  if (precise) {
    int e = 0;
    std::frexp(std::max(double(size), 1.0), &e);
    // The size is below 2^e, so size times units stays below 2^26: size 14 has e = 4 and gets
    // 2^22.
    return float(std::ldexp(1.0, 26 - e));
  }
  return 65536.0f;
}

bool isHyphenForBreaks(uint32_t c) {
  switch (c) {
    case 0x002D:
    case 0x00AD:
    case 0x058A:
    case 0x05BE:
    case 0x1400:
    case 0x2010:
    case 0x2013:
    case 0x2027:
    case 0x2E17:
    case 0x2E40: return true;
    default: return false;
  }
}

ShapingSwitchKey ShapingSwitchKey::of(const ParagraphStyle& style) {
  ShapingSwitchKey key;
  key.subpixel = style.subpixelEnabled;
  // coreTextGlyphs overrides the phases, so styles differing only in phases share a key while it
  // is on.
  key.phases = style.coreTextGlyphs ? 1 : style.coreTextHorizontalPhases;
  key.advanceRoundingScale = style.advanceRoundingScale;
  key.deferOverlongWords = style.deferOverlongWords;
  return key;
}

size_t ShapingSwitchKey::hash() const {
  // The scale is hashed on a 1/4096 grid (equal keys hash alike; the test compares exactly).
  const double grid = std::round(double(advanceRoundingScale) * 4096.0);
  size_t h = std::hash<bool>()(subpixel);
  h = h * 31 + std::hash<int>()(phases);
  h = h * 31 + std::hash<double>()(std::isnan(grid) ? 0.0 : grid);
  h = h * 31 + std::hash<bool>()(deferOverlongWords);
  return h;
}

}  // namespace tarvo::render::text
