/*
 * Draws an image cut into a grid of cells, stretching some and keeping others at source size. Both
 * axes go through the same layout step, which turns divisions into matching lists of source and
 * destination edges. The lattice draw then pairs those edges row by row and paints a cell at a
 * time. The nine-patch draw only builds divisions from its centre rectangle and hands them to the
 * lattice draw.
 */
#include "lattice.h"

#include "canvas.h"
#include "image.h"

namespace tarvo::gfx {

// Cell parity decides its kind: even cells are fixed, odd ones scalable. Divisions {10, 20} over
// 0..30 laid into 0..100 give 20 fixed and 10 scalable units, so the middle cell scales by (100 -
// 20) / 10 = 8 and the edges land at 0, 10, 90, 100. Into 0..10 the fixed cells halve and the
// edges are 0, 5, 5, 10.
std::optional<LatticeAxis> layoutLatticeAxis(const std::vector<int>& divs, int start, int end, float dstStart,
                                             float dstEnd) {
  // The negated comparison also turns away NaN destination edges.
  if (end <= start || !(dstEnd >= dstStart)) return std::nullopt;
  LatticeAxis axis;
  axis.src.push_back(float(start));
  int last = start;
  for (size_t i = 0; i < divs.size(); ++i) {
    // A division equal to start is accepted and leaves a zero-width fixed cell first, which shifts
    // the parity so the next cell is scalable.
    if (divs[i] < start || divs[i] >= end || (i > 0 && divs[i] <= last)) return std::nullopt;
    axis.src.push_back(float(divs[i]));
    last = divs[i];
  }
  axis.src.push_back(float(end));
  float fixed = 0, scalable = 0;
  for (size_t i = 0; i + 1 < axis.src.size(); ++i) (i % 2 ? scalable : fixed) += axis.src[i + 1] - axis.src[i];
  const float length = dstEnd - dstStart;
  float fixedScale = 1, scalableScale = 0;
  if (scalable == 0) {
    fixedScale = fixed > 0 ? length / fixed : 0;
  } else if (length < fixed) {
    fixedScale = length / fixed;
  } else {
    scalableScale = (length - fixed) / scalable;
  }
  axis.dst.push_back(dstStart);
  for (size_t i = 0; i + 1 < axis.src.size(); ++i) {
    float size = (axis.src[i + 1] - axis.src[i]) * (i % 2 ? scalableScale : fixedScale);
    axis.dst.push_back(axis.dst.back() + size);
  }
  axis.dst.back() = dstEnd;  // no rounding drift at the far edge
  return axis;
}

void Canvas::drawImageLattice(const Image* image, const Lattice& lattice, const Rect& dst, FilterMode filter,
                              const Paint* paint) {
  if (!image || !dst.isFinite() || dst.isEmpty()) return;
  IRect bounds = lattice.bounds.value_or(IRect::makeWH(image->width(), image->height()));
  // Divisions are checked against the clipped bounds, so one lying outside the image makes the
  // layout fail and nothing is drawn.
  if (!bounds.intersect(IRect::makeWH(image->width(), image->height()))) return;
  auto xs = layoutLatticeAxis(lattice.xDivs, bounds.left, bounds.right, dst.left, dst.right);
  auto ys = layoutLatticeAxis(lattice.yDivs, bounds.top, bounds.bottom, dst.top, dst.bottom);
  const size_t columns = lattice.xDivs.size() + 1, rows = lattice.yDivs.size() + 1;
  const bool typed = !lattice.rectTypes.empty();
  // A lattice that does not describe its image draws nothing.
  if (!xs || !ys || (typed && lattice.rectTypes.size() != columns * rows)) return;
  if (typed && !lattice.colors.empty() && lattice.colors.size() != columns * rows) return;
  SamplingOptions sampling = filter == FilterMode::kLinear ? SamplingOptions::linear() : SamplingOptions::nearest();
  // Cells are drawn without anti-aliasing: neighbours share fractional edges, which
  // anti-aliased cells would both cover partly and leave a seam along.
  Paint cellPaint = paint ? *paint : Paint();
  cellPaint.setAntiAlias(false);
  paint = &cellPaint;
  for (size_t row = 0; row < rows; ++row)
    for (size_t col = 0; col < columns; ++col) {
      Rect d = Rect::makeLTRB(xs->dst[col], ys->dst[row], xs->dst[col + 1], ys->dst[row + 1]);
      Rect s = Rect::makeLTRB(xs->src[col], ys->src[row], xs->src[col + 1], ys->src[row + 1]);
      // Scalable cells squeezed to nothing by a small destination end here.
      if (d.isEmpty()) continue;
      Lattice::RectType type = typed ? lattice.rectTypes[row * columns + col] : Lattice::RectType::kDefault;
      if (type == Lattice::RectType::kTransparent) continue;
      if (type == Lattice::RectType::kFixedColor) {
        // The copy keeps the paint's other settings, but its shader must go or it would take the
        // place of the cell's colour. Without a colour list the colour is 0.
        Paint solid = *paint;
        solid.setShader(nullptr);
        solid.setColor(lattice.colors.empty() ? 0 : lattice.colors[row * columns + col]);
        drawRect(d, solid);
        continue;
      }
      if (s.isEmpty()) continue;
      drawImageRect(image, s, d, sampling, paint, SrcRectConstraint::kStrict);
    }
}

void Canvas::drawImageNine(const Image* image, const IRect& center, const Rect& dst, FilterMode filter,
                           const Paint* paint) {
  if (!image) return;
  IRect c = center;
  if (!c.intersect(IRect::makeWH(image->width(), image->height()))) return;
  Lattice lattice;
  // Divisions on the image's edge are dropped: the cell before them is empty.
  for (int x : {c.left, c.right})
    if (x > 0 && x < image->width() && (lattice.xDivs.empty() || x > lattice.xDivs.back())) lattice.xDivs.push_back(x);
  for (int y : {c.top, c.bottom})
    if (y > 0 && y < image->height() && (lattice.yDivs.empty() || y > lattice.yDivs.back())) lattice.yDivs.push_back(y);
  // A centre touching the left edge lost its division at 0 in the loop, so it is put back to keep
  // the parity right. For width 30 and a centre of 0..20, {20} becomes {0, 20}: an empty fixed
  // cell, a scalable 0..20 and a fixed 20..30. A centre covering the full width leaves no
  // divisions, and the single cell stretches.
  if (c.left == 0 && !lattice.xDivs.empty() && lattice.xDivs.front() != 0)
    lattice.xDivs.insert(lattice.xDivs.begin(), 0);
  if (c.top == 0 && !lattice.yDivs.empty() && lattice.yDivs.front() != 0)
    lattice.yDivs.insert(lattice.yDivs.begin(), 0);
  drawImageLattice(image, lattice, dst, filter, paint);
}

}  // namespace tarvo::gfx
