// Coverage from AGG's exact-area scanline rasteriser: geometry goes through AGG's curve
// flattening, dashing, stroking and (projective) transform, then sweeps into the mask.
#include "coverage.h"
#include "dash.h"
#include "area_sweep.h"
#include "snapped_outline.h"
#include "stroke_outline.h"

#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_scanline_u.h>
#include <agg_trans_perspective.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarvo::raster {

namespace {

// Device coordinates beyond this make AGG's adaptive curve subdivision run away; such
// curves are cut into a fixed number of lines instead (far off-screen, nobody sees it).
constexpr float kHugeCoordinate = 1e6f;
constexpr int kHugeCurveSegments = 16;

bool hasCurves(const gfx::Path& p) {
  for (gfx::PathVerb v : p.verbs())
    if (v == gfx::PathVerb::kQuad || v == gfx::PathVerb::kCubic) return true;
  return false;
}

void toAggPath(const gfx::Path& p, bool flattenCurves, agg::path_storage& out) {
  out.remove_all();
  const auto& pts = p.points();
  size_t i = 0;
  gfx::Point last{0, 0};
  for (gfx::PathVerb v : p.verbs()) {
    switch (v) {
      case gfx::PathVerb::kMove: out.move_to(pts[i].x, pts[i].y); break;
      case gfx::PathVerb::kLine: out.line_to(pts[i].x, pts[i].y); break;
      case gfx::PathVerb::kQuad:
        if (!flattenCurves) {
          out.curve3(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y);
          break;
        }
        for (int k = 1; k <= kHugeCurveSegments; ++k) {
          double t = double(k) / kHugeCurveSegments, u = 1 - t;
          out.line_to(u * u * last.x + 2 * u * t * pts[i].x + t * t * pts[i + 1].x,
                      u * u * last.y + 2 * u * t * pts[i].y + t * t * pts[i + 1].y);
        }
        break;
      case gfx::PathVerb::kCubic:
        if (!flattenCurves) {
          out.curve4(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
          break;
        }
        for (int k = 1; k <= kHugeCurveSegments; ++k) {
          double t = double(k) / kHugeCurveSegments, u = 1 - t;
          out.line_to(
              u * u * u * last.x + 3 * u * u * t * pts[i].x + 3 * u * t * t * pts[i + 1].x + t * t * t * pts[i + 2].x,
              u * u * u * last.y + 3 * u * u * t * pts[i].y + 3 * u * t * t * pts[i + 1].y + t * t * t * pts[i + 2].y);
        }
        break;
      case gfx::PathVerb::kClose: out.close_polygon(); break;
    }
    i += gfx::pointsForVerb(v);
    if (v == gfx::PathVerb::kClose) {
      // The contour's start is where the next one begins unless it moves.
      continue;
    }
    last = pts[i - 1];
  }
}

agg::trans_perspective toAgg(const gfx::Matrix& m) {
  // AGG's perspective matrix is column-vector style: sx shy w0 / shx sy w1 / tx ty w2.
  return agg::trans_perspective(m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]);
}

agg::line_cap_e capOf(gfx::StrokeCap c) {
  switch (c) {
    case gfx::StrokeCap::kRound: return agg::round_cap;
    case gfx::StrokeCap::kSquare: return agg::square_cap;
    default: return agg::butt_cap;
  }
}

agg::line_join_e joinOf(gfx::StrokeJoin j) {
  switch (j) {
    case gfx::StrokeJoin::kRound: return agg::round_join;
    case gfx::StrokeJoin::kBevel: return agg::bevel_join;
    default: return agg::miter_join_revert;
  }
}

// Perspective: points with w ≤ 0 lie behind the eye and would flip when divided. Contours
// are projected here with each edge clipped at a small positive w first (closed contours
// as polygons, open ones as polylines), then divided.
constexpr double kMinW = 1.0 / 65536;

struct Homogeneous {
  double x, y, w;
};

Homogeneous crossing(const Homogeneous& a, const Homogeneous& b) {
  double t = (kMinW - a.w) / (b.w - a.w);
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), kMinW};
}

void emitProjected(const std::vector<Homogeneous>& pts, bool closed, agg::path_storage& out) {
  if (pts.size() < 2) return;
  out.move_to(pts[0].x / pts[0].w, pts[0].y / pts[0].w);
  for (size_t i = 1; i < pts.size(); ++i) out.line_to(pts[i].x / pts[i].w, pts[i].y / pts[i].w);
  if (closed) out.close_polygon();
}

void projectContour(const std::vector<Homogeneous>& in, bool closed, agg::path_storage& out) {
  if (in.empty()) return;
  std::vector<Homogeneous> kept;
  if (closed) {
    for (size_t i = 0; i < in.size(); ++i) {
      const Homogeneous& a = in[i];
      const Homogeneous& b = in[(i + 1) % in.size()];
      bool aIn = a.w >= kMinW, bIn = b.w >= kMinW;
      if (aIn) kept.push_back(a);
      if (aIn != bIn) kept.push_back(crossing(a, b));
    }
    emitProjected(kept, true, out);
    return;
  }
  // Open: each visible run becomes its own polyline.
  for (size_t i = 0; i < in.size(); ++i) {
    const Homogeneous& a = in[i];
    if (a.w >= kMinW) kept.push_back(a);
    if (i + 1 == in.size()) break;
    const Homogeneous& b = in[i + 1];
    if ((a.w >= kMinW) != (b.w >= kMinW)) {
      kept.push_back(crossing(a, b));
      if (a.w >= kMinW) {
        emitProjected(kept, false, out);
        kept.clear();
      }
    }
  }
  emitProjected(kept, false, out);
}

template <typename Source>
void projectPath(Source& src, const gfx::Matrix& m, agg::path_storage& out) {
  out.remove_all();
  std::vector<Homogeneous> contour;
  bool closed = false;
  auto flush = [&] {
    projectContour(contour, closed, out);
    contour.clear();
    closed = false;
  };
  src.rewind(0);
  double x, y;
  unsigned cmd;
  while (!agg::is_stop(cmd = src.vertex(&x, &y))) {
    if (agg::is_move_to(cmd)) {
      flush();
    }
    if (agg::is_vertex(cmd)) {
      auto h = m.mapHomogeneous(float(x), float(y));
      contour.push_back({h[0], h[1], h[2]});
    } else if (agg::is_end_poly(cmd)) {
      if (agg::is_closed(cmd)) closed = true;
      flush();
    }
  }
  flush();
}

class AggCoverage final : public CoverageRasterizer {
 public:
  const char* name() const override { return "agg"; }

  void rasterize(const Shape& shape, Mask* mask) override {
    ras_.reset();
    const gfx::IRect& a = mask->area;
    ras_.clip_box(a.left, a.top, a.right, a.bottom);
    // A stroke's outline fills by winding whatever the path's own fill type, so the
    // pieces of a stroke that overlap count once.
    evenOdd_ = shape.path->isEvenOdd() && !shape.stroke;
    ras_.filling_rule(evenOdd_ ? agg::fill_even_odd : agg::fill_non_zero);
    // Aliased geometry is sampled at pixel centres instead (see fillCentres).
    aliased_ = !shape.antiAlias;
    edges_.clear();
    const bool perspective = shape.matrix.hasPerspective();
    float scale = perspective ? 4.f : std::max(shape.matrix.getMaxScale(), 1e-3f);
    // Anti-aliased fills: the outline Skia fills, by exact area. Tried before the
    // curves are cut for AGG, which only the other branches read.
    const bool snapsFill = !perspective && !shape.stroke && !aliased_;
    if (snapsFill) {
      if (const SnappedOutline* outline =
              snapped(shape, -1, [&](SnappedOutline* out) { return snapOutline(*shape.path, shape.matrix, out); })) {
        strips_.fill(*outline, evenOdd_, mask);
        return;
      }
    }
    bool hairline = shape.stroke && shape.strokeWidth <= 0;
    bool dashed = shape.stroke && shape.dash && !shape.dash->empty();
    // Dashes of strokes are laid out along the measured contour (see dashPath), then
    // stroked as they are; hairlines and perspective keep AGG's dashes of the flattened
    // outline.
    const gfx::Path* source = shape.path;
    if (dashed && !hairline && !perspective && dashPath(*shape.path, *shape.dash, shape.dashPhase, scale, &dashed_)) {
      dashed = false;
      source = &dashed_;
    }
    // Anti-aliased strokes: Skia's outline, filled as it fills it. Tried before AGG's path
    // is made, which only a stroke whose outline cannot be made reads.
    if (shape.stroke && !hairline && !dashed && !aliased_ && !perspective) {
      if (const SnappedOutline* outline = snapped(shape, shape.strokeWidth, [&](SnappedOutline* out) {
            return strokeLikeTheLibrary(*source, shape, out);
          })) {
        strips_.fill(*outline, false, mask);
        return;
      }
    }
    gfx::Rect device = shape.matrix.mapRect(shape.path->getBounds());
    bool huge = !(std::fabs(device.left) < kHugeCoordinate && std::fabs(device.top) < kHugeCoordinate &&
                  std::fabs(device.right) < kHugeCoordinate && std::fabs(device.bottom) < kHugeCoordinate);
    agg::trans_perspective mtx = toAgg(shape.matrix);
    if (source == &dashed_) {
      toAggPath(dashed_, huge, path_);
    } else if (shape.flattened && !perspective && hasCurves(*shape.path)) {
      // The curves cut into lines once per frame; lines pass the curve converter as they are.
      const auto outline = shape.flattened->get(shape.path, scale, huge, [&] {
        toAggPath(*shape.path, huge, path_);
        agg::conv_curve<agg::path_storage> cut(path_);
        cut.approximation_scale(scale);
        FlattenedPaths::Outline out;
        cut.rewind(0);
        double x, y;
        unsigned cmd;
        while (!agg::is_stop(cmd = cut.vertex(&x, &y))) out.push_back({x, y, cmd});
        return out;
      });
      path_.remove_all();
      for (const FlattenedPaths::Vertex& v : *outline) path_.vertices().add_vertex(v.x, v.y, v.command);
    } else {
      toAggPath(*shape.path, huge, path_);
    }
    agg::conv_curve<agg::path_storage> curves(path_);
    curves.approximation_scale(scale);

    if (perspective) {
      addPerspective(curves, shape, hairline, dashed, scale);
    } else if (!shape.stroke) {
      agg::conv_transform<decltype(curves), agg::trans_perspective> t(curves, mtx);
      addPath(t);
    } else if (hairline && !dashed && ellipseHairlines(*source, shape.matrix, &hairlines_)) {
      for (auto& [line, closed] : hairlines_) hairPolyline(line, closed, shape.cap, shape.antiAlias, mask);
    } else if (hairline) {
      // One device pixel thick along the minor axis whatever the matrix: lines after
      // transforming.
      agg::conv_transform<decltype(curves), agg::trans_perspective> t(curves, mtx);
      if (dashed) {
        agg::conv_dash<decltype(t)> d(t);
        addDashes(d, shape);
        addHairline(d, shape.cap, shape.antiAlias, mask);
      } else {
        addHairline(t, shape.cap, shape.antiAlias, mask);
      }
    } else if (dashed) {
      agg::conv_dash<decltype(curves)> d(curves);
      addDashes(d, shape);
      agg::conv_stroke<decltype(d)> s(d);
      setupStroke(s, shape, shape.strokeWidth, scale);
      agg::conv_transform<decltype(s), agg::trans_perspective> t(s, mtx);
      addPath(t);
    } else {
      agg::conv_stroke<decltype(curves)> s(curves);
      setupStroke(s, shape, shape.strokeWidth, scale);
      agg::conv_transform<decltype(s), agg::trans_perspective> t(s, mtx);
      addPath(t);
    }
    if (aliased_) fillCentres(mask);
    else sweep(mask);
  }

 private:
  struct Edge {
    double x0, y0, x1, y1;
    int winding;
  };

  bool strokeLikeTheLibrary(const gfx::Path& path, const Shape& shape, SnappedOutline* out) {
    const gfx::Matrix& m = shape.matrix;
    const float sx = std::hypot(m[0], m[3]), sy = std::hypot(m[1], m[4]);
    const float resScale = std::isfinite(sx) && std::isfinite(sy) && std::max(sx, sy) > 0 ? std::max(sx, sy) : 1;
    const StrokeStyle style{shape.strokeWidth, shape.cap, shape.join, shape.miter};
    return strokeOutline(path, style, resScale, &strokeOutline_) && snapOutline(strokeOutline_, m, out);
  }

  // The shape's snapped outline, shared by the bands of a frame where the frame keeps
  // them (made here otherwise); null where make fails.
  template <typename Make>
  const SnappedOutline* snapped(const Shape& shape, float width, Make&& make) {
    if (!shape.flattened) return make(&snapped_) ? &snapped_ : nullptr;
    const gfx::Matrix& m = shape.matrix;
    const FlattenedPaths::SnapKey key{shape.path,
                                      {m[0], m[1], m[2], m[3], m[4], m[5]},
                                      width,
                                      int(shape.cap),
                                      int(shape.join),
                                      shape.miter,
                                      shape.stroke ? shape.dash : nullptr,
                                      shape.stroke ? shape.dashPhase : 0.f};
    kept_ = shape.flattened->getSnapped(key, [&]() -> std::optional<SnappedOutline> {
      // Made in the scratch outline, whose room is already grown, then kept at its own
      // size: grown point by point, a kept outline was reallocated some ten times.
      if (!make(&snapped_)) return std::nullopt;
      return SnappedOutline{{snapped_.points.begin(), snapped_.points.end()}};
    });
    return kept_.get();
  }

  // Anti-aliased outlines go to AGG's area rasteriser; aliased ones are kept as edges.
  template <typename Source>
  void addPath(Source& src) {
    if (!aliased_) {
      ras_.add_path(src);
      return;
    }
    // Every contour closed, as the rasteriser closes them.
    double startX = 0, startY = 0, lastX = 0, lastY = 0;
    bool open = false;
    auto edge = [&](double x0, double y0, double x1, double y1) {
      if (y0 != y1 && std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))
        edges_.push_back(y0 < y1 ? Edge{x0, y0, x1, y1, 1} : Edge{x1, y1, x0, y0, -1});
    };
    src.rewind(0);
    double x, y;
    unsigned cmd;
    while (!agg::is_stop(cmd = src.vertex(&x, &y))) {
      if (agg::is_move_to(cmd)) {
        if (open) edge(lastX, lastY, startX, startY);
        startX = lastX = x, startY = lastY = y;
        open = true;
      } else if (agg::is_vertex(cmd)) {
        edge(lastX, lastY, x, y);
        lastX = x, lastY = y;
      } else if (agg::is_end_poly(cmd) && open) {
        edge(lastX, lastY, startX, startY);
        lastX = startX, lastY = startY;
      }
    }
    if (open) edge(lastX, lastY, startX, startY);
  }

  // Aliased coverage as Skia samples it: a pixel is in when its centre is inside
  // the outline under the fill rule, edges half-open — a centre exactly on a left or top
  // edge is out, on a right or bottom edge in. Two shapes sharing an edge thus take each
  // centre along it exactly once: no gaps and no doubled pixels where they meet.
  void fillCentres(Mask* mask) {
    const gfx::IRect& a = mask->area;
    const int rows = a.height();
    if (rows <= 0 || a.width() <= 0) return;
    // The rows' lists keep their capacity from shape to shape.
    if (crossings_.size() < size_t(rows)) crossings_.resize(size_t(rows));
    for (int row = 0; row < rows; ++row) crossings_[size_t(row)].clear();
    for (const Edge& e : edges_) {
      // Rows whose centre y + ½ lies in (y0, y1].
      const double first = std::floor(e.y0 + 0.5), end = std::floor(e.y1 + 0.5);
      const int r0 = int(std::max<double>(first, a.top)), r1 = int(std::min<double>(end, a.bottom));
      const double slope = (e.x1 - e.x0) / (e.y1 - e.y0);
      for (int y = r0; y < r1; ++y)
        crossings_[size_t(y - a.top)].push_back({e.x0 + (y + 0.5 - e.y0) * slope, e.winding});
    }
    for (int row = 0; row < rows; ++row) {
      auto& xs = crossings_[size_t(row)];
      if (xs.empty()) continue;
      std::sort(xs.begin(), xs.end(), [](const Crossing& l, const Crossing& r) { return l.x < r.x; });
      uint8_t* out = mask->coverage.data() + size_t(row) * a.width();
      int winding = 0;
      for (size_t i = 0; i + 1 < xs.size(); ++i) {
        winding += xs[i].winding;
        const bool inside = evenOdd_ ? (winding & 1) != 0 : winding != 0;
        if (!inside) continue;
        // Pixels whose centre x + ½ lies in (xa, xb].
        const double from = std::floor(xs[i].x + 0.5), to = std::floor(xs[i + 1].x + 0.5);
        const int x0 = int(std::max<double>(from, a.left)), x1 = int(std::min<double>(to, a.right));
        if (x1 > x0) std::memset(out + (x0 - a.left), 255, size_t(x1 - x0));
      }
    }
  }

  std::vector<std::pair<std::vector<std::pair<double, double>>, bool>> hairlines_;  // reused between shapes

  struct Crossing {
    double x;
    int winding;
  };

  // A hairline as Skia draws it: along its major axis each pixel step gives one
  // pixel of coverage in all (less at the ends, by the part of the step the line spans),
  // split between the two pixels whose centres lie either side of the line at that step
  // by their distance from it; without anti-aliasing the nearer one takes it all. A
  // geometric one-pixel stroke instead covers 1/cos θ per step (41 % more at 45°).
  // Square and round caps reach half a pixel past the ends.
  template <typename Source>
  void addHairline(Source& src, gfx::StrokeCap cap, bool antiAlias, Mask* mask) {
    std::vector<std::pair<double, double>> line;
    auto flush = [&](bool closed) { hairPolyline(line, closed, cap, antiAlias, mask); };
    src.rewind(0);
    double x, y;
    unsigned cmd;
    while (!agg::is_stop(cmd = src.vertex(&x, &y))) {
      if (agg::is_move_to(cmd)) {
        flush(false);
        line.push_back({x, y});
      } else if (agg::is_vertex(cmd)) {
        if (line.empty() || line.back().first != x || line.back().second != y) line.push_back({x, y});
      } else if (agg::is_end_poly(cmd)) {
        flush(agg::is_closed(cmd));
      }
    }
    flush(false);
  }

  // One contour's points in device pixels as hairline segments (closed: back to the first
  // point; open: square and round caps reach half a pixel past the ends); clears line.
  void hairPolyline(std::vector<std::pair<double, double>>& line, bool closed, gfx::StrokeCap cap, bool antiAlias,
                    Mask* mask) {
    if (closed && line.size() > 1) line.push_back(line.front());
    if (line.size() > 1 && !closed && cap != gfx::StrokeCap::kButt) {
      extendEnd(line[0], line[1]);
      extendEnd(line[line.size() - 1], line[line.size() - 2]);
    }
    for (size_t i = 1; i < line.size(); ++i)
      hairSegment(line[i - 1].first, line[i - 1].second, line[i].first, line[i].second, antiAlias, mask);
    line.clear();
  }

  // A path of lines and ellipse quarters (circles, ovals, rounded rectangles) under an
  // affine matrix as Skia steps its hairlines: each quarter as the quads of its
  // conic, each quad in 2^k lines for k from how far its control point bends it off its
  // chord (each halving quarters that). False, with out unspecified, for paths with other
  // curves (AGG flattens those).
  static bool ellipseHairlines(const gfx::Path& path, const gfx::Matrix& matrix,
                               std::vector<std::pair<std::vector<std::pair<double, double>>, bool>>* out) {
    out->clear();
    const auto& verbs = path.verbs();
    const auto& points = path.points();
    bool anyQuarter = false;
    size_t at = 0;
    gfx::Point last{0, 0}, start{0, 0};
    std::vector<gfx::Point> quads;
    auto current = [&]() -> std::vector<std::pair<double, double>>& {
      if (out->empty() || out->back().second) out->push_back({{{last.x, last.y}}, false});
      return out->back().first;
    };
    for (const gfx::PathVerb verb : verbs) {
      switch (verb) {
        case gfx::PathVerb::kMove:
          last = start = matrix.mapXY(points[at].x, points[at].y);
          ++at;
          out->push_back({{{last.x, last.y}}, false});
          break;
        case gfx::PathVerb::kLine:
          last = matrix.mapXY(points[at].x, points[at].y);
          ++at;
          current().push_back({last.x, last.y});
          break;
        case gfx::PathVerb::kQuad: return false;
        case gfx::PathVerb::kCubic: {
          const gfx::Point cubic[4] = {last, matrix.mapXY(points[at].x, points[at].y),
                                       matrix.mapXY(points[at + 1].x, points[at + 1].y),
                                       matrix.mapXY(points[at + 2].x, points[at + 2].y)};
          at += 3;
          quads.clear();
          if (!ellipseQuarterQuads(cubic, &quads)) return false;
          anyQuarter = true;
          auto& line = current();
          for (size_t q = 0; q + 2 < quads.size(); q += 3) stepQuad(&quads[q], &line);
          last = cubic[3];
          break;
        }
        case gfx::PathVerb::kClose:
          if (!out->empty() && !out->back().second) out->back().second = true;
          last = start;
          break;
      }
    }
    for (const auto& [line, closed] : *out)
      for (const auto& [x, y] : line)
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > kHugeCoordinate || std::fabs(y) > kHugeCoordinate)
          return false;
    return anyQuarter;
  }

  // A quad's points after its start in 2^k lines: k halvings bring its bend (how far the
  // control point lies off the chord's middle, in whole pixels, the larger axis plus half
  // the smaller) under a pixel, at most 5; points evaluated at even steps of t.
  static void stepQuad(const gfx::Point q[3], std::vector<std::pair<double, double>>* line) {
    const int dx = int(std::lround(std::fabs((q[0].x + q[2].x) / 2 - q[1].x)));
    const int dy = int(std::lround(std::fabs((q[0].y + q[2].y) / 2 - q[1].y)));
    const unsigned bend = unsigned(std::max(dx, dy) + (std::min(dx, dy) >> 1));
    int level = bend == 0 ? 0 : (33 - __builtin_clz(bend)) >> 1;
    level = std::min(level, 5);
    const int lines = 1 << level;
    const float ax = q[0].x - 2 * q[1].x + q[2].x, ay = q[0].y - 2 * q[1].y + q[2].y;
    const float bx = 2 * (q[1].x - q[0].x), by = 2 * (q[1].y - q[0].y);
    for (int i = 1; i < lines; ++i) {
      const float t = float(i) / float(lines);
      line->push_back({(ax * t + bx) * t + q[0].x, (ay * t + by) * t + q[0].y});
    }
    line->push_back({q[2].x, q[2].y});
  }

  // Moves end half a pixel further from next.
  static void extendEnd(std::pair<double, double>& end, const std::pair<double, double>& next) {
    const double dx = end.first - next.first, dy = end.second - next.second, len = std::hypot(dx, dy);
    if (len <= 0) return;
    end.first += dx / len * 0.5;
    end.second += dy / len * 0.5;
  }

  // Adds coverage (saturating) to the mask pixel at major, minor along the axes given.
  static void addCoverage(Mask* mask, bool xMajor, long major, long minor, double amount) {
    const long x = xMajor ? major : minor, y = xMajor ? minor : major;
    const gfx::IRect& a = mask->area;
    if (x < a.left || x >= a.right || y < a.top || y >= a.bottom || amount <= 0) return;
    uint8_t& v = mask->coverage[size_t(y - a.top) * size_t(a.width()) + size_t(x - a.left)];
    v = uint8_t(std::min(255.0, v + amount * 255 + 0.5));
  }

  static void hairSegment(double x0, double y0, double x1, double y1, bool antiAlias, Mask* mask) {
    const bool xMajor = std::fabs(x1 - x0) >= std::fabs(y1 - y0);
    // u along the major axis, v along the minor one, u0 < u1.
    double u0 = xMajor ? x0 : y0, v0 = xMajor ? y0 : x0, u1 = xMajor ? x1 : y1, v1 = xMajor ? y1 : x1;
    if (u0 == u1) return;
    if (u0 > u1) {
      std::swap(u0, u1);
      std::swap(v0, v1);
    }
    const gfx::IRect& a = mask->area;
    const double lo = xMajor ? a.left : a.top, hi = xMajor ? a.right : a.bottom;
    const double slope = (v1 - v0) / (u1 - u0);
    const long first = long(std::floor(std::max(u0, lo - 1))), last = long(std::ceil(std::min(u1, hi + 1)));
    for (long i = first; i < last; ++i) {
      const double from = std::max(u0, double(i)), to = std::min(u1, double(i + 1));
      const double span = to - from;
      if (span <= 0) continue;
      // The line's minor position in the middle of the part of this step it spans.
      const double v = v0 + ((from + to) / 2 - u0) * slope - 0.5;
      const long row = long(std::floor(v));
      const double t = v - double(row);
      if (!antiAlias) {
        if (span >= 0.5) addCoverage(mask, xMajor, i, t < 0.5 ? row : row + 1, 1);
        continue;
      }
      addCoverage(mask, xMajor, i, row, (1 - t) * span);
      addCoverage(mask, xMajor, i, row + 1, t * span);
    }
  }

  // Fills and strokes are made in local space and projected with clipping at w > 0;
  // hairlines are projected first and stroked in device space.
  template <typename Curves>
  void addPerspective(Curves& curves, const Shape& shape, bool hairline, bool dashed, float scale) {
    if (!shape.stroke) {
      projectPath(curves, shape.matrix, projected_);
      addPath(projected_);
    } else if (hairline) {
      projectPath(curves, shape.matrix, projected_);
      // Near the eye the projected outline can be astronomically long: too many
      // dashes draw it solid, as the executor does for other strokes.
      if (dashed) {
        double period = 0, length = 0, px = 0, py = 0, x, y;
        for (float v : *shape.dash) period += v;
        projected_.rewind(0);
        unsigned cmd;
        while (!agg::is_stop(cmd = projected_.vertex(&x, &y))) {
          if (agg::is_line_to(cmd)) length += std::hypot(x - px, y - py);
          if (agg::is_vertex(cmd)) px = x, py = y;
        }
        if (!(length / period <= 100000.0)) dashed = false;
      }
      if (dashed) {
        agg::conv_dash<agg::path_storage> d(projected_);
        addDashes(d, shape);
        agg::conv_stroke<decltype(d)> s(d);
        setupStroke(s, shape, 1.0, 1.0);
        addPath(s);
      } else {
        agg::conv_stroke<agg::path_storage> s(projected_);
        setupStroke(s, shape, 1.0, 1.0);
        addPath(s);
      }
    } else if (dashed) {
      agg::conv_dash<Curves> d(curves);
      addDashes(d, shape);
      agg::conv_stroke<decltype(d)> s(d);
      setupStroke(s, shape, shape.strokeWidth, scale);
      projectPath(s, shape.matrix, projected_);
      addPath(projected_);
    } else {
      agg::conv_stroke<Curves> s(curves);
      setupStroke(s, shape, shape.strokeWidth, scale);
      projectPath(s, shape.matrix, projected_);
      addPath(projected_);
    }
  }

  template <typename Dash>
  static void addDashes(Dash& d, const Shape& shape) {
    const auto& iv = *shape.dash;
    for (size_t i = 0; i + 1 < iv.size(); i += 2) d.add_dash(iv[i], iv[i + 1]);
    d.dash_start(shape.dashPhase);
  }

  template <typename Stroke>
  static void setupStroke(Stroke& s, const Shape& shape, double width, double scale) {
    s.width(width);
    s.line_cap(capOf(shape.cap));
    s.line_join(joinOf(shape.join));
    s.miter_limit(shape.miter);
    s.approximation_scale(scale);
  }

  void sweep(Mask* mask) {
    if (!ras_.rewind_scanlines()) return;
    const gfx::IRect& a = mask->area;
    sl_.reset(ras_.min_x(), ras_.max_x());
    while (ras_.sweep_scanline(sl_)) {
      int y = sl_.y();
      if (y < a.top || y >= a.bottom) continue;
      uint8_t* row = mask->coverage.data() + size_t(y - a.top) * a.width();
      unsigned spans = sl_.num_spans();
      auto span = sl_.begin();
      for (;;) {
        int x = span->x, len = span->len;
        int x0 = std::max(x, a.left), x1 = std::min(x + len, a.right);
        if (x1 > x0) std::memcpy(row + (x0 - a.left), span->covers + (x0 - x), size_t(x1 - x0));
        if (--spans == 0) break;
        ++span;
      }
    }
  }

  // Clipping in double precision: coordinates far outside the area cannot overflow AGG's
  // fixed-point cells.
  // Its gamma stays the identity it is made with: set again for every shape, it cost a
  // 256-entry table a draw.
  agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl> ras_;
  agg::scanline_u8 sl_;
  agg::path_storage path_;
  agg::path_storage projected_;
  gfx::Path dashed_;
  SnappedOutline snapped_;
  std::shared_ptr<const SnappedOutline> kept_;  // the frame's outline being swept
  AreaSweep strips_;
  CurveOutline strokeOutline_;
  bool aliased_ = false, evenOdd_ = false;
  std::vector<Edge> edges_;                       // an aliased outline's edges, device space
  std::vector<std::vector<Crossing>> crossings_;  // per mask row: where edges cross its centre
};

}  // namespace

std::unique_ptr<CoverageRasterizer> makeAggCoverage() { return std::make_unique<AggCoverage>(); }

}  // namespace tarvo::raster
