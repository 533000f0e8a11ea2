// Measuring a path's contours as Skia does: each contour split into lines and curves,
// curves halved until each piece lies within tolerance (½ / resScale, "cheap" distance: the
// larger axis) of its chord, the chords' lengths summed. A distance along a contour is then a
// parameter interpolated linearly between the pieces' ends. (Chord sums fall a little short of
// the curve's length, so distances land slightly further along than the true arc length would
// put them.) A cubic that stands for a conic (the path's arcs, ovals and rounded corners) is
// measured as that conic: halved in its own parameter, its halves' midpoints checked against
// their chords, so its pieces, and the parameters distances map to, are the conic's.
// Dashes, trims and scripts' contour measures use it.
#pragma once

#include "path.h"
#include "ref_counted.h"

#include <vector>

namespace tarvo::gfx {

class ContourMeasure : public RefCounted {
 public:
  // One line, quadratic or cubic of a contour: its points (start first).
  struct Piece {
    int order = 1;  // 1 line, 2 quad (or conic), 3 cubic
    Point p[4];
    // A conic: order 2, p[1] pulled toward with weight w.
    bool conic = false;
    float w = 1;
    Point at(double t) const;
    // The direction of travel at t (not normalised).
    Point tangent(double t) const;
    // The polar form: a quad's f(a, b), a cubic's f(a, b, c) — control points of the
    // curve between two parameters.
    Point blossom(double a, double b, double c = 0) const;
    // A conic's piece between two parameters: its control point and weight.
    void conicBetween(double t0, double t1, Point* control, float* weight) const;
  };

  ContourMeasure(std::vector<Piece> pieces, bool closed, float tolerance);
  float length() const { return steps_.empty() ? 0.f : steps_.back().distance; }
  bool isClosed() const { return closed_; }
  // The contour between two distances (clamped to the contour) appended to out, starting a
  // new contour there when moveTo (else continuing the last one).
  void segment(float start, float stop, bool moveTo, Path* out) const;
  // The point and unit tangent at a distance (clamped to the contour); false for a contour
  // of no length or a distance that is not a number.
  bool posTan(float distance, Point* position, Point* tangent) const;

 private:
  // Where a contour's measured length grows: after a chord ending at parameter t of piece.
  struct Step {
    float distance;
    int piece;
    double t;
  };
  void chord(int piece, Point from, Point to, double t);
  void split(int piece, const Point* q, double t0, double t1, int depth);
  void splitConic(int piece, double t0, Point p0, double t1, Point p1, int depth);
  void locate(float distance, int* piece, double* t) const;
  static void emit(const Piece& s, double t0, double t1, Path* out);

  std::vector<Piece> pieces_;
  bool closed_;
  float tolerance_;
  std::vector<Step> steps_;
};

// The path's contours in order, each measured; a closed contour (every contour when
// forceClosed) gets its closing line. Contours of a lone move are left out.
std::vector<Ref<ContourMeasure>> measureContours(const Path& path, bool forceClosed, float resScale);

}  // namespace tarvo::gfx
