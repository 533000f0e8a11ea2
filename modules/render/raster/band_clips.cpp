// A band's clips: rectangles narrowing its bounds, other shapes as coverage masks.
#include "band_renderer.h"

#include <cstring>

namespace tarvo::raster::detail {

void BandRenderer::clip(const DecodedOp& op) {
  State& s = top();
  Clip& c = s.clip;
  const Matrix& m = s.matrix;
  bool keepInside = op.clipIntersect != op.path.isInverseFillType();
  narrowFullClip(op, m, s.fullClip);
  if (c.bounds.isEmpty()) return;
  if (keepInside && op.isRect && m.rectStaysRect()) {
    Rect dev = m.mapRect(op.rect);
    IRect exact = dev.round();
    if (!op.clipAA || exact.toRect() == dev) {
      if (!c.bounds.intersect(exact)) c.bounds = {};
      return;
    }
  }
  IRect area = c.bounds;
  if (keepInside) {
    IRect shapeArea = m.mapRect(op.path.getBounds()).roundOut();
    shapeArea = {shapeArea.left - 1, shapeArea.top - 1, shapeArea.right + 1, shapeArea.bottom + 1};
    if (!area.intersect(shapeArea)) {
      c.bounds = {};
      return;
    }
  }
  if (!keepInside) {
    differenceClip(op, area);
    return;
  }
  Mask shape{area, std::vector<uint8_t>(size_t(area.width()) * area.height(), 0)};
  Shape geometry;
  geometry.path = &op.path;
  geometry.matrix = m;
  geometry.antiAlias = op.clipAA;
  geometry.flattened = sharedFlattening(op);
  // A clip that maps to non-finite coordinates keeps nothing (or, as a difference, all).
  if (m.mapRect(op.path.getBounds()).isFinite()) coverage_->rasterize(geometry, &shape);
  if (!keepInside)
    for (uint8_t& v : shape.coverage) v = uint8_t(255u - v);
  if (c.mask) combineRows(&shape, *c.mask);
  c.bounds = area;
  c.mask = std::make_shared<Mask>(std::move(shape));
}

// A clip that keeps what is outside a shape: only the shape's bounds (and a pixel round
// them) are rasterised and inverted; the rest of the clip keeps its coverage. A shape
// clear of the clip, or one that maps to non-finite coordinates, leaves it as it is.
void BandRenderer::differenceClip(const DecodedOp& op, const IRect& area) {
  Clip& c = top().clip;
  const Matrix& m = top().matrix;
  const Rect dev = m.mapRect(op.path.getBounds());
  if (!dev.isFinite()) return;
  IRect inner = dev.roundOut();
  inner = {inner.left - 1, inner.top - 1, inner.right + 1, inner.bottom + 1};
  if (!inner.intersect(area)) return;
  Mask shape{inner, std::vector<uint8_t>(size_t(inner.width()) * inner.height(), 0)};
  Shape geometry;
  geometry.path = &op.path;
  geometry.matrix = m;
  geometry.antiAlias = op.clipAA;
  geometry.flattened = sharedFlattening(op);
  coverage_->rasterize(geometry, &shape);
  const int width = area.width();
  Mask result{area, {}};
  if (c.mask) {
    result.coverage.resize(size_t(width) * area.height());
    for (int y = area.top; y < area.bottom; ++y)
      std::memcpy(
          result.coverage.data() + size_t(y - area.top) * width,
          &c.mask->coverage[size_t(y - c.mask->area.top) * c.mask->area.width() + (area.left - c.mask->area.left)],
          size_t(width));
  } else {
    result.coverage.assign(size_t(width) * area.height(), 255);
  }
  const int innerWidth = inner.width();
  for (int y = inner.top; y < inner.bottom; ++y) {
    uint8_t* row = result.coverage.data() + size_t(y - area.top) * width + (inner.left - area.left);
    const uint8_t* cut = shape.coverage.data() + size_t(y - inner.top) * innerWidth;
    if (c.mask)
      for (int i = 0; i < innerWidth; ++i) row[i] = uint8_t(div255(unsigned(255u - cut[i]) * row[i]));
    else
      for (int i = 0; i < innerWidth; ++i) row[i] = uint8_t(255u - cut[i]);
  }
  c.bounds = area;
  c.mask = std::make_shared<Mask>(std::move(result));
}

// Scales mask by the previous clip's coverage over mask's area (inside it), a row at a
// time in lanes: this runs for every clip of every band.
void BandRenderer::combineRows(Mask* mask, const Mask& previous) {
  const IRect& area = mask->area;
  const int width = area.width();
  for (int y = area.top; y < area.bottom; ++y) {
    uint8_t* row = mask->coverage.data() + size_t(y - area.top) * width;
    const uint8_t* prev =
        &previous.coverage[size_t(y - previous.area.top) * previous.area.width() + (area.left - previous.area.left)];
    scaledCoverageRow(row, row, prev, width);
  }
}

}  // namespace tarvo::raster::detail
