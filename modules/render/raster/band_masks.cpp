// A band's coverage masks: a shape's fill and stroke rasterised, and blurred by a mask filter.
#include "band_renderer.h"

#include "blur_engine.h"
#include "image_filter.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace tarvo::raster::detail {

namespace {

// Limits that keep any one draw's rasterisation bounded in time: a stroke wider than this
// many device pixels covers any surface anyway, and a path cut into more dashes than this
// is drawn solid.
constexpr double kMaxStrokePixels = 65536;
constexpr double kMaxDashes = 100000;

// How much stroking work grows with the matrix. With perspective, strokes are made in
// local units (and projected afterwards), so only the local width counts; the device
// scale there is unbounded near the eye and says nothing about the work.
double lengthScale(const Matrix& m) {
  if (m.hasPerspective()) return 1.0;
  return std::max(double(m.getMaxScale()), 1e-9);
}

// Length of the control polygon: at least the path's length.
double controlLength(const gfx::Path& p) {
  double length = 0;
  const auto& pts = p.points();
  for (size_t i = 1; i < pts.size(); ++i) length += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
  return length;
}

}  // namespace

void BandRenderer::makeSharedMask(size_t index, WorkerPool* pool) {
  WorkerPool* own = pool_;
  pool_ = pool;
  current_ = index;
  std::optional<Mask> mask = blurredMask(buffer_.ops[index], top().fullClip);
  if (mask) shared_.masks[index] = std::move(*mask);
  pool_ = own;
}

// A draw's coverage blurred by its mask filter, unclipped, over the shape's area grown
// by the kernel's reach; coverage further than that outside limit reaches nothing there.
std::optional<Mask> BandRenderer::blurredMask(const DecodedOp& op, const IRect& limit) {
  const DecodedPaint& p = op.paint;
  const bool stroke = op.forceStroke || p.style != gfx::PaintStyle::kFill;
  const bool fill = !op.forceStroke && p.style != gfx::PaintStyle::kStroke;
  const Matrix& m = top().matrix;
  const float sigma = maskDeviceSigma(p, m);
  int r = gaussianRadius(sigma);
  Rect local = op.path.getBounds();
  if (stroke) local = local.makeOutset(strokeReach(p), strokeReach(p));
  Rect dev = m.mapRect(local);
  if (!dev.isFinite()) return std::nullopt;
  IRect area = dev.roundOut();
  area = {area.left - r - 2, area.top - r - 2, area.right + r + 2, area.bottom + r + 2};
  if (!area.intersect({limit.left - r - 2, limit.top - r - 2, limit.right + r + 2, limit.bottom + r + 2}))
    return std::nullopt;
  Mask mask{area, std::vector<uint8_t>(size_t(area.width()) * area.height(), 0)};
  rasterizeInto(op, p, fill, stroke, &mask);
  std::vector<uint8_t> original;
  if (p.maskFilter.style != 0) original = mask.coverage;
  blurMask(mask.coverage, area, sigma, pool_);
  for (size_t i = 0; i < original.size(); ++i) {
    unsigned b = mask.coverage[i], o = original[i];
    switch (p.maskFilter.style) {
      case 1: mask.coverage[i] = uint8_t(o + b - div255(o * b)); break;  // solid
      case 2: mask.coverage[i] = uint8_t(div255(b * (255 - o))); break;  // outer
      case 3: mask.coverage[i] = uint8_t(div255(b * o)); break;          // inner
      default: break;
    }
  }
  return mask;
}

// A draw whose coverage is blurred (a blur mask filter): the mask made for all bands,
// or (inside a filtered draw's own layer) one made here; only the visible part is
// blitted.
void BandRenderer::drawBlurred(const DecodedOp& op, const DecodedPaint& p, const Source& src) {
  std::optional<Mask> own;
  const Mask* mask = nullptr;
  if (auto it = shared_.masks.find(current_); it != shared_.masks.end() && &buffer_.ops[current_] == &op) {
    mask = &it->second;
  } else {
    own = blurredMask(op, top().clip.bounds);
    if (!own) return;
    mask = &*own;
  }
  IRect visible = mask->area;
  if (!visible.intersect(top().clip.bounds)) return;
  const IRect& area = mask->area;
  Mask clipped{visible, std::vector<uint8_t>(size_t(visible.width()) * visible.height())};
  for (int y = visible.top; y < visible.bottom; ++y)
    std::memcpy(clipped.coverage.data() + size_t(y - visible.top) * visible.width(),
                mask->coverage.data() + size_t(y - area.top) * area.width() + (visible.left - area.left),
                size_t(visible.width()));
  blit(visible, &clipped, src, p.blend);
}

// The frame's shared flattened curves for an op of the buffer (whose path lives as long as
// the frame); none for ops made while drawing.
FlattenedPaths* BandRenderer::sharedFlattening(const DecodedOp& op) const {
  const DecodedOp* first = buffer_.ops.data();
  const std::less<const DecodedOp*> before;
  return !before(&op, first) && before(&op, first + buffer_.ops.size()) ? &shared_.flattened : nullptr;
}

const Mask& BandRenderer::shapeCoverage(const DecodedOp& op, const DecodedPaint& p, bool fill, bool stroke, Mask* mask,
                                        bool shareOutline, std::shared_ptr<const Mask>* kept) {
  const size_t size = size_t(mask->area.width()) * size_t(mask->area.height());
  CoverageMemo* memo = shared_.coverageMemo;
  if (!memo || op.retained.picture == 0) {
    mask->coverage.assign(size, 0);
    rasterizeInto(op, p, fill, stroke, mask, shareOutline);
    return *mask;
  }
  // Everything rasterizeInto reads, bit for bit.
  CoverageInputs& in = coverageInputs_;
  in.reset();
  in.put(op.retained);
  in.put(mask->area);
  for (int i = 0; i < 9; ++i) in.put(top().matrix[i]);
  in.put(uint8_t((fill ? 1 : 0) | (stroke ? 2 : 0) | (p.antiAlias ? 4 : 0) | (shareOutline ? 8 : 0)));
  if (stroke) {
    in.put(p.strokeWidth);
    in.put(p.miter);
    in.put(p.cap);
    in.put(p.join);
    in.put(p.dashPhase);
    in.put(uint32_t(p.dash.size()));
    in.putBytes(p.dash.data(), p.dash.size() * sizeof(float));
  }
  const gfx::Path& path = op.path;
  in.put(path.fillType());
  in.put(uint32_t(path.verbs().size()));
  in.putBytes(path.verbs().data(), path.verbs().size() * sizeof(gfx::PathVerb));
  in.putBytes(path.points().data(), path.points().size() * sizeof(gfx::Point));
  in.put(uint32_t(path.conicTags().size()));
  in.putBytes(path.conicTags().data(), path.conicTags().size() * sizeof(gfx::Path::ConicTag));
  if ((*kept = memo->find(in))) return **kept;
  mask->coverage.assign(size, 0);
  rasterizeInto(op, p, fill, stroke, mask, shareOutline);
  memo->keep(in, std::make_shared<const Mask>(*mask));
  return *mask;
}

void BandRenderer::rasterizeInto(const DecodedOp& op, const DecodedPaint& p, bool fill, bool stroke, Mask* mask,
                                 bool shareOutline) {
  Shape s;
  s.path = &op.path;
  s.matrix = top().matrix;
  s.antiAlias = p.antiAlias;
  s.flattened = shareOutline ? sharedFlattening(op) : nullptr;
  // Geometry that maps to non-finite device coordinates draws nothing.
  if (!s.matrix.mapRect(op.path.getBounds()).isFinite()) return;
  if (fill) coverage_->rasterize(s, mask);
  if (!stroke) return;
  s.stroke = true;
  s.strokeWidth = p.strokeWidth;
  s.cap = p.cap;
  s.join = p.join;
  s.miter = p.miter;
  s.dash = &p.dash;
  s.dashPhase = p.dashPhase;
  double scale = lengthScale(s.matrix);
  if (double(s.strokeWidth) * scale > kMaxStrokePixels) s.strokeWidth = float(kMaxStrokePixels / scale);
  if (!p.dash.empty()) {
    double period = 0;
    for (float v : p.dash) period += v;
    // Hairline dashes are laid out in device units, others in local ones.
    double length = controlLength(op.path) * (s.strokeWidth > 0 ? 1.0 : scale);
    if (!(length / period <= kMaxDashes)) s.dash = nullptr;
  }
  // An anti-aliased stroke no wider than a device pixel is a hairline whose coverage
  // is scaled by its width (the mean of the lengths a unit width's x and y take on
  // the device, each measured as the longer side plus half the shorter).
  float hairlineCoverage = 1;
  if (!fill && p.antiAlias && s.strokeWidth > 0 && !s.matrix.hasPerspective()) {
    auto len = [](gfx::Point v) {
      float x = std::fabs(v.x), y = std::fabs(v.y);
      if (x < y) std::swap(x, y);
      return x + y / 2;
    };
    const gfx::Point o = s.matrix.mapXY(0, 0);
    const gfx::Point a = s.matrix.mapXY(s.strokeWidth, 0), b = s.matrix.mapXY(0, s.strokeWidth);
    const float l0 = len({a.x - o.x, a.y - o.y}), l1 = len({b.x - o.x, b.y - o.y});
    if (l0 <= 1 && l1 <= 1) {
      hairlineCoverage = (l0 + l1) / 2;
      s.strokeWidth = 0;
    }
  }
  if (!fill) {
    coverage_->rasterize(s, mask);
    if (hairlineCoverage < 1) {
      const unsigned k = unitToByte(hairlineCoverage);
      for (uint8_t& v : mask->coverage) v = uint8_t(div255(v * k));
    }
    return;
  }
  // Stroke and fill: the union of both coverages.
  Mask strokeMask{mask->area, std::vector<uint8_t>(mask->coverage.size(), 0)};
  coverage_->rasterize(s, &strokeMask);
  for (size_t i = 0; i < mask->coverage.size(); ++i)
    mask->coverage[i] = std::max(mask->coverage[i], strokeMask.coverage[i]);
}

}  // namespace tarvo::raster::detail
