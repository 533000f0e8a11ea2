#pragma once

#include "gfx/matrix.h"
#include "gfx/path.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tarvo::raster {

// A filled path's outline in device pixels as Skia's analytic anti-aliasing sees it
// before it measures areas: points kept in 16.16 fixed point from their 1/256-pixel
// truncation, every edge end snapped to a quarter pixel in y, curves cut at their y
// extremes and stepped by forward differences in 2^k lines (k from the curve's bend), the
// steps' ends snapped as Skia snaps them. Filling this outline by exact area gives
// Skia's edge coverage, where filling the true curve differs by up to a tenth of a
// pixel along sloped and curved edges.
struct SnappedOutline {
  struct Point {
    double x, y;
    bool moveTo;  // starts a contour (every contour is closed)
  };
  std::vector<Point> points;
};

// A path of lines, quads, conics and cubics (a stroke's outline carries its round joins and
// caps as conics), every contour filled as closed.
struct CurveOutline {
  enum class Verb : uint8_t { kMove, kLine, kQuad, kConic, kCubic, kClose };
  std::vector<Verb> verbs;
  std::vector<gfx::Point> points;
  std::vector<float> weights;  // one per conic

  void moveTo(gfx::Point p) { add(Verb::kMove, {p}); }
  void lineTo(gfx::Point p) { add(Verb::kLine, {p}); }
  void quadTo(gfx::Point c, gfx::Point e) { add(Verb::kQuad, {c, e}); }
  void conicTo(gfx::Point c, gfx::Point e, float w) {
    add(Verb::kConic, {c, e});
    weights.push_back(w);
  }
  void close() { verbs.push_back(Verb::kClose); }
  void reset() {
    verbs.clear();
    points.clear();
    weights.clear();
  }

 private:
  void add(Verb v, std::initializer_list<gfx::Point> pts) {
    verbs.push_back(v);
    points.insert(points.end(), pts);
  }
};

// Device coordinates up to this magnitude fit the fixed point with room for the curve
// steps' differences; beyond it the caller fills the path its own way.
constexpr float kSnappedOutlineLimit = 8192.f;

// Fills out with path under an affine matrix; false (out unspecified) when a mapped point
// is not finite or lies beyond kSnappedOutlineLimit.
bool snapOutline(const gfx::Path& path, const gfx::Matrix& matrix, SnappedOutline* out);
bool snapOutline(const CurveOutline& outline, const gfx::Matrix& matrix, SnappedOutline* out);

// The quads Skia draws an ellipse quarter with, for the cubic that stands for one
// (see above; points in device pixels): its conic halved until each quad lies within a
// quarter pixel of it, appended three points a quad. False, nothing appended, for any other
// cubic.
bool ellipseQuarterQuads(const gfx::Point cubic[4], std::vector<gfx::Point>* quads);

}  // namespace tarvo::raster
