#pragma once

#include "matrix.h"
#include "rrect.h"

#include <cstdint>
#include <vector>

namespace tarvo::gfx {

enum class PathFillType : uint8_t { kWinding, kEvenOdd, kInverseWinding, kInverseEvenOdd };
enum class PathDirection : uint8_t { kCW, kCCW };
enum class PathVerb : uint8_t { kMove, kLine, kQuad, kCubic, kClose };
enum class PathConvexity : uint8_t { kUnknown, kConvex, kConcave };

// Contours of lines, quadratic and cubic curves. Elliptical arcs and corners are kept as
// cubics (the circle constant), so every consumer handles only these verbs; the conic each
// such cubic stands for is remembered beside it (see arcConicTo), for measuring lengths
// along the arc as the conic runs.
// A conic arc piece: from p0 to p2 pulled toward p1 with weight w (cos of half its sweep).
struct ArcConic {
  Point p0, p1, p2;
  float w;
};
// The arc from unit vector start to unit vector stop on the unit circle as conics: one per
// whole quarter turn from the start, then one for what is left (none when the ends meet).
int unitArcConics(Point start, Point stop, bool clockwise, ArcConic out[5]);

class Path {
 public:
  Path() = default;

  PathFillType fillType() const { return fillType_; }
  void setFillType(PathFillType t) { fillType_ = t; }
  bool isInverseFillType() const {
    return fillType_ == PathFillType::kInverseWinding || fillType_ == PathFillType::kInverseEvenOdd;
  }
  void toggleInverseFillType() { fillType_ = PathFillType(uint8_t(fillType_) ^ 2); }
  bool isEvenOdd() const { return fillType_ == PathFillType::kEvenOdd || fillType_ == PathFillType::kInverseEvenOdd; }

  Path& moveTo(float x, float y);
  Path& lineTo(float x, float y);
  Path& quadTo(float x1, float y1, float x2, float y2);
  Path& cubicTo(float x1, float y1, float x2, float y2, float x3, float y3);
  // An elliptical arc piece: the conic from the current point to (x2, y2) pulled toward
  // (x1, y1) with weight w (0 < w ≤ 1), appended as the cubic that stands for it (control
  // points 4w / 3(1 + w) of the way toward (x1, y1)) and remembered as that conic.
  Path& arcConicTo(float x1, float y1, float x2, float y2, float w);
  Path& close();
  // Start index: rectangle corners 0..3 clockwise from the upper-left.
  Path& addRect(const Rect& r, PathDirection dir = PathDirection::kCW, unsigned startIndex = 0);
  // Start index: 0..3 at the top, right, bottom and left extremes.
  Path& addOval(const Rect& r, PathDirection dir = PathDirection::kCW, unsigned startIndex = 1);
  Path& addCircle(float cx, float cy, float radius, PathDirection dir = PathDirection::kCW);
  // Start index: 0..7, the ends of the straight sides clockwise from the top side's left end.
  Path& addRRect(const RRect& rr, PathDirection dir = PathDirection::kCW, unsigned startIndex = 6);
  Path& addArc(const Rect& oval, float startDeg, float sweepDeg);
  // Appends an elliptical arc; joins it to the current contour with a line unless
  // forceMoveTo or there is no contour.
  Path& arcTo(const Rect& oval, float startDeg, float sweepDeg, bool forceMoveTo);
  enum class AddMode { kAppend, kExtend };
  Path& addPath(const Path& src, const Matrix& m = Matrix(), AddMode mode = AddMode::kAppend);
  Path& addPath(const Path& src, float dx, float dy) { return addPath(src, Matrix::translate(dx, dy)); }
  Path& addPoly(const Point* pts, int count, bool closeIt);

  void reset();
  void transform(const Matrix& m);
  Path makeTransform(const Matrix& m) const {
    Path p = *this;
    p.transform(m);
    return p;
  }
  Path makeOffset(float dx, float dy) const { return makeTransform(Matrix::translate(dx, dy)); }

  bool isEmpty() const { return verbs_.empty(); }
  int countVerbs() const { return int(verbs_.size()); }
  int countPoints() const { return int(points_.size()); }
  const std::vector<PathVerb>& verbs() const { return verbs_; }
  const std::vector<Point>& points() const { return points_; }
  // Bounds of all points including control points.
  Rect getBounds() const;
  bool getLastPt(Point* p) const;

  // A hint set by shape adders and PathBuilder; isConvex() computes when unknown.
  void setConvexityHint(PathConvexity c) { convexity_ = c; }
  PathConvexity convexityHint() const { return convexity_; }
  bool isConvex() const;

  // Rebuilds from raw verbs and points; false when the counts do not agree.
  bool setRaw(std::vector<PathVerb> verbs, std::vector<Point> points, PathFillType ft);

  // A cubic (by its verb index) that stands for a conic of this weight; in verb order.
  struct ConicTag {
    uint32_t verb;
    float weight;
    friend bool operator==(const ConicTag& a, const ConicTag& b) { return a.verb == b.verb && a.weight == b.weight; }
  };
  const std::vector<ConicTag>& conicTags() const { return conics_; }
  // Marks cubics as standing for conics (as arcConicTo does); false (the path unchanged)
  // unless the verbs are cubics in increasing order and the weights lie in (0, 1].
  bool setConicTags(std::vector<ConicTag> tags);
  // The control point of the conic of this weight that a tagged cubic (its four points,
  // start first) stands for.
  static Point conicControl(const Point cubic[4], float weight);

  // The same outline: fill type, verbs and points (a cubic equals the one its conic tag
  // stands beside, as scripts rebuilding a path from its verbs expect).
  friend bool operator==(const Path& a, const Path& b) {
    return a.fillType_ == b.fillType_ && a.verbs_ == b.verbs_ && a.points_ == b.points_;
  }

 private:
  void injectMoveIfNeeded();
  void appendArc(const Rect& oval, float startDeg, float sweepDeg, bool connect);
  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  std::vector<ConicTag> conics_;
  PathFillType fillType_ = PathFillType::kWinding;
  PathConvexity convexity_ = PathConvexity::kUnknown;
  int lastMoveIndex_ = -1;  // index into points_ of the current contour's start
  bool needsMove_ = true;   // after close(): the next segment starts a new contour
};

int pointsForVerb(PathVerb v);

// Builds a Path; snapshot() copies, detach() hands it over and starts empty.
class PathBuilder {
 public:
  PathBuilder() = default;
  explicit PathBuilder(PathFillType ft) { path_.setFillType(ft); }
  PathBuilder& setFillType(PathFillType ft) {
    path_.setFillType(ft);
    return *this;
  }
  PathBuilder& setIsConvex(bool convex) {
    convexHint_ = convex ? PathConvexity::kConvex : PathConvexity::kUnknown;
    return *this;
  }
  PathBuilder& moveTo(float x, float y) { return wrap(path_.moveTo(x, y)); }
  PathBuilder& lineTo(float x, float y) { return wrap(path_.lineTo(x, y)); }
  PathBuilder& quadTo(float x1, float y1, float x2, float y2) { return wrap(path_.quadTo(x1, y1, x2, y2)); }
  PathBuilder& cubicTo(float x1, float y1, float x2, float y2, float x3, float y3) {
    return wrap(path_.cubicTo(x1, y1, x2, y2, x3, y3));
  }
  PathBuilder& close() { return wrap(path_.close()); }
  PathBuilder& addRect(const Rect& r, PathDirection d = PathDirection::kCW, unsigned start = 0) {
    return wrap(path_.addRect(r, d, start));
  }
  PathBuilder& addOval(const Rect& r, PathDirection d = PathDirection::kCW, unsigned start = 1) {
    return wrap(path_.addOval(r, d, start));
  }
  PathBuilder& addCircle(float cx, float cy, float radius, PathDirection d = PathDirection::kCW) {
    return wrap(path_.addCircle(cx, cy, radius, d));
  }
  PathBuilder& addRRect(const RRect& rr, PathDirection d = PathDirection::kCW, unsigned start = 6) {
    return wrap(path_.addRRect(rr, d, start));
  }
  PathBuilder& addArc(const Rect& oval, float startDeg, float sweepDeg) {
    return wrap(path_.addArc(oval, startDeg, sweepDeg));
  }
  PathBuilder& arcTo(const Rect& oval, float startDeg, float sweepDeg, bool forceMoveTo) {
    return wrap(path_.arcTo(oval, startDeg, sweepDeg, forceMoveTo));
  }
  PathBuilder& addPath(const Path& src, const Matrix& m = Matrix()) { return wrap(path_.addPath(src, m)); }
  PathBuilder& offset(float dx, float dy) {
    path_.transform(Matrix::translate(dx, dy));
    return *this;
  }
  Rect computeBounds() const { return path_.getBounds(); }
  Path snapshot() const;
  Path detach();

 private:
  PathBuilder& wrap(Path&) { return *this; }
  Path path_;
  PathConvexity convexHint_ = PathConvexity::kUnknown;
};

}  // namespace tarvo::gfx
