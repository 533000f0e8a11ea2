#include "realm/canvas/direct_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "realm/canvas/canvas_painter.h"

namespace tarvo::realm::canvas {
namespace {

// Path data of one rectangle: a move and three lines, each 7 numbers of command and
// transform and 2 of point, and the close that fillRect adds (a fill closes it anyway).
constexpr std::size_t kRecordLength = 9, kOpenRectangle = 4 * kRecordLength, kClosedRectangle = kOpenRectangle + 7;
constexpr double kMoveTo = 0, kLineTo = 1, kClose = 6;
// Whole-pixel corners this far out are still exact in cairo's fixed-point coordinates.
constexpr double kFarthest = 1 << 22;

struct Point {
  double x, y;
};

// The record's point under the record's own transform, when it is a whole device pixel.
bool devicePixel(const double* record, Point& out) {
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(record[i])) return false;
  double x = record[7], y = record[8];
  Affine{record[1], record[2], record[3], record[4], record[5], record[6]}.apply(x, y);
  if (!(std::fabs(x) <= kFarthest && std::fabs(y) <= kFarthest) || std::trunc(x) != x || std::trunc(y) != y)
    return false;
  out = {x, y};
  return true;
}

// The device box of a path that is exactly one axis-aligned rectangle of whole pixels.
bool pixelRectangle(std::span<const double> records, PixelBox& box) {
  if (records.size() != kOpenRectangle && records.size() != kClosedRectangle) return false;
  if (records.size() == kClosedRectangle && records[kOpenRectangle] != kClose) return false;
  Point p[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const double* record = records.data() + i * kRecordLength;
    if (record[0] != (i == 0 ? kMoveTo : kLineTo) || !devicePixel(record, p[i])) return false;
  }
  const bool alongX = p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x;
  const bool alongY = p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y;
  if (!alongX && !alongY) return false;
  box = {int(std::min(p[0].x, p[2].x)), int(std::min(p[0].y, p[2].y)), int(std::max(p[0].x, p[2].x)),
         int(std::max(p[0].y, p[2].y))};
  return true;
}

// A colour channel as cairo stores it for a solid source (the nearest of 65,536 steps) and
// then writes it into 8-bit pixels (the step's high byte).
uint8_t pixelChannel(double value) {
  const double unit = std::isfinite(value) ? std::clamp(value / 255, 0.0, 1.0) : 0;
  return uint8_t(uint16_t(unit * 65535.0 + 0.5) >> 8);
}

}  // namespace

bool fillPixelRectangle(CanvasSurface& canvas, std::span<const double> records, const DrawState& state) {
  const Paint& paint = state.fill;
  if (paint.gradient || paint.pattern || state.op != CAIRO_OPERATOR_OVER || planDrawing(state).shadow) return false;
  // Opaque under the global alpha: the colour replaces what lies under it. (An alpha that is
  // not finite paints nothing.)
  const auto opaque = [](double alpha) { return std::isfinite(alpha) && alpha >= 1; };
  if (!opaque(paint.color[3]) || !opaque(state.alpha)) return false;
  if (!canvas.clipIsBox() || cairo_status(canvas.context()) != CAIRO_STATUS_SUCCESS) return false;
  PixelBox box;
  if (!pixelRectangle(records, box)) return false;
  const uint8_t rgba[4] = {pixelChannel(paint.color[0]), pixelChannel(paint.color[1]), pixelChannel(paint.color[2]),
                           255};
  uint32_t word;
  std::memcpy(&word, rgba, sizeof word);
  canvas.fillPixels(box.intersect(canvas.clipBox()), word);
  return true;
}

bool clearPixelRectangle(CanvasSurface& canvas, std::span<const double> records) {
  if (!canvas.clipIsBox() || cairo_status(canvas.context()) != CAIRO_STATUS_SUCCESS) return false;
  PixelBox box;
  if (!pixelRectangle(records, box)) return false;
  canvas.fillPixels(box.intersect(canvas.clipBox()), 0);
  return true;
}

}  // namespace tarvo::realm::canvas
