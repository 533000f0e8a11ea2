// Canvas._drawPatch: a Coons patch (four cubic edges, optional corner colours and texture
// coordinates) drawn as a triangle mesh through the drawing layer's vertex draw.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bind/bind.h"
#include "gfx/canvas.h"
#include "gfx/vertices.h"
#include "module/drawing/drawing_bindings.h"
#include "module/drawing/drawing_effect_bindings.h"
#include "module/drawing/drawing_values.h"

namespace tarvo::render::drawing {
namespace {

using gfx::Point;

// Cells per side: one per ten device pixels of the longer of the two opposite edges (control
// polygon length), at least 8, and few enough for the mesh's vertex and index limits.
constexpr float kCellPixels = 10;
constexpr int kMinCells = 8;

// Bernstein weights, which sum to 1. At t = 0 only p[0] counts and at t = 1 only p[3], so edges
// sharing a corner meet there exactly.
Point cubicPoint(const Point* p, float t) {
  const float s = 1 - t;
  const float a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
  return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}
// Maps the control points through the matrix first, so the length follows the canvas's scale. A
// control polygon is at least as long as its curve, so the cell count taken from it errs towards a
// finer mesh.
float polygonLength(const gfx::Matrix& m, const Point* p) {
  Point d[4];
  m.mapPoints(d, p, 4);
  float length = 0;
  for (int i = 1; i < 4; ++i) length += std::hypot(d[i].x - d[i - 1].x, d[i].y - d[i - 1].y);
  return length;
}
// Mixes along the upper and lower sides by u, then between them by v. The corners run clockwise,
// hence c[3] before c[2]: both sides must go left to right.
gfx::Color4f bilerp(const gfx::Color4f* c, float u, float v) {
  // Corners: upper-left, upper-right, lower-right, lower-left.
  const auto mix = [](const gfx::Color4f& a, const gfx::Color4f& b, float t) {
    return gfx::Color4f{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
  };
  return mix(mix(c[0], c[1], u), mix(c[3], c[2], u), v);
}

// Twelve points clockwise from the upper-left corner: the top edge 0‥3, the right edge 3‥6,
// the bottom edge 6‥9 (right to left) and the left edge 9‥11 then 0.
void drawPatch(gfx::Canvas& canvas, std::uint32_t cubics, std::uint32_t colors, std::uint32_t texCoords,
               gfx::BlendMode mode, gfx::Paint& paint) {
  gfx::Canvas& target = liveCanvas(canvas, kCanvasGone);
  // The unsigned cast turns a negative value into a huge one, so a single comparison rejects both
  // ends of the range.
  if (static_cast<std::uint32_t>(mode) > static_cast<std::uint32_t>(gfx::BlendMode::kLuminosity)) {
    typeError("Canvas._drawPatch: not a blend mode");
  }
  const float* v = memoryAt<const float>(cubics, "Canvas._drawPatch: no cubics");
  Point p[12];
  for (int i = 0; i < 12; ++i) {
    p[i] = {v[2 * i], v[2 * i + 1]};
    // One coordinate that is NaN or infinite drops the whole patch silently, before any measuring
    // or meshing.
    if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return;
  }
  const Point top[4] = {p[0], p[1], p[2], p[3]};
  // Bottom and left take their points against the clockwise order, so that opposite edges run the
  // same way and one u or v means matching places on both.
  const Point bottom[4] = {p[9], p[8], p[7], p[6]};
  const Point left[4] = {p[0], p[11], p[10], p[9]};
  const Point right[4] = {p[3], p[4], p[5], p[6]};
  const gfx::Matrix m = target.getTotalMatrix();
  // Edges of 250 and 180 pixels give 25 cells; a longest edge of 60 gives 6, raised to 8.
  int cellsX = std::max(kMinCells, int(std::max(polygonLength(m, top), polygonLength(m, bottom)) / kCellPixels));
  int cellsY = std::max(kMinCells, int(std::max(polygonLength(m, left), polygonLength(m, right)) / kCellPixels));
  // A grid needs one more vertex than cells each way, and six indices per cell. Halving both
  // counts roughly keeps their proportion and may go below kMinCells, but not below 1.
  while ((cellsX + 1) * (cellsY + 1) > int(gfx::Vertices::kMaxVertices) ||
         6 * cellsX * cellsY > int(gfx::Vertices::kMaxIndices)) {
    cellsX = std::max(1, cellsX / 2);
    cellsY = std::max(1, cellsY / 2);
  }
  gfx::Color4f corners[4];
  if (colors != 0) {
    const auto* words = memoryAt<const std::uint32_t>(colors, "Canvas._drawPatch: no colours");
    for (int i = 0; i < 4; ++i) corners[i] = gfx::Color4f::fromARGB(words[i]);
  }
  Point texCorners[4];
  if (texCoords != 0) {
    const float* t = memoryAt<const float>(texCoords, "Canvas._drawPatch: no texture coordinates");
    for (int i = 0; i < 4; ++i) texCorners[i] = {t[2 * i], t[2 * i + 1]};
  }
  std::vector<Point> positions, texs;
  std::vector<gfx::Color> vertexColors;
  for (int y = 0; y <= cellsY; ++y) {
    const float v01 = float(y) / float(cellsY);
    // The side edges depend on v01 alone, so one evaluation serves the whole row.
    const Point l = cubicPoint(left, v01), r = cubicPoint(right, v01);
    for (int x = 0; x <= cellsX; ++x) {
      const float u = float(x) / float(cellsX);
      const Point t = cubicPoint(top, u), b = cubicPoint(bottom, u);
      // The two ruled surfaces added, less the bilinear surface of the corners.
      const float bx = (1 - v01) * ((1 - u) * p[0].x + u * p[3].x) + v01 * ((1 - u) * p[9].x + u * p[6].x);
      const float by = (1 - v01) * ((1 - u) * p[0].y + u * p[3].y) + v01 * ((1 - u) * p[9].y + u * p[6].y);
      // Each ruled surface already contains the corners, so the sum counts them twice. At u = 0,
      // v01 = 0 it is p[0] + p[0] - p[0]; along v01 = 0 the side and corner terms cancel and leave
      // the top curve itself.
      positions.push_back({(1 - v01) * t.x + v01 * b.x + (1 - u) * l.x + u * r.x - bx,
                           (1 - v01) * t.y + v01 * b.y + (1 - u) * l.y + u * r.y - by});
      if (colors != 0) vertexColors.push_back(bilerp(corners, u, v01).toARGB());
      if (texCoords != 0) {
        const Point top01 = {texCorners[0].x + (texCorners[1].x - texCorners[0].x) * u,
                             texCorners[0].y + (texCorners[1].y - texCorners[0].y) * u};
        const Point bottom01 = {texCorners[3].x + (texCorners[2].x - texCorners[3].x) * u,
                                texCorners[3].y + (texCorners[2].y - texCorners[3].y) * u};
        texs.push_back({top01.x + (bottom01.x - top01.x) * v01, top01.y + (bottom01.y - top01.y) * v01});
      }
    }
  }
  std::vector<std::uint16_t> indices;
  for (int y = 0; y < cellsY; ++y)
    for (int x = 0; x < cellsX; ++x) {
      // Must match the row by row order in which positions were pushed: with 8 cells across, at(2,
      // 1) is 1 * 9 + 2 = 11.
      const auto at = [&](int i, int j) { return std::uint16_t(j * (cellsX + 1) + i); };
      // Two triangles per cell, sharing the diagonal from (x, y) to (x + 1, y + 1).
      indices.insert(indices.end(),
                     {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  // Without colours or texture coordinates those vectors are still empty here; otherwise they hold
  // one entry per position.
  const auto mesh = gfx::Vertices::make(gfx::Vertices::Mode::kTriangles, std::move(positions), std::move(texs),
                                        std::move(vertexColors), std::move(indices));
  if (!mesh) return;
  target.drawVertices(mesh.get(), mode, paint);
  drawnInto(canvas);
}

}  // namespace

void registerPatchDraw() { bind::Class<gfx::Canvas>::registered().method<&drawPatch>("_drawPatch"); }

}  // namespace tarvo::render::drawing
