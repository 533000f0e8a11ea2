#include "path.h"

#include <cmath>

namespace tarvo::gfx {

namespace {
// Control distance of a cubic quarter circle, and the weight of the quarter turn's conic.
constexpr float kKappa = 0.5522847498f;
constexpr float kQuarterWeight = 0.707106781f;
// How far along each leg toward a conic's control point its cubic's control points lie.
float cubicLeg(float w) { return 4 * w / (3 * (1 + w)); }
}  // namespace

int pointsForVerb(PathVerb v) {
  switch (v) {
    case PathVerb::kMove:
    case PathVerb::kLine: return 1;
    case PathVerb::kQuad: return 2;
    case PathVerb::kCubic: return 3;
    case PathVerb::kClose: return 0;
  }
  return 0;
}

void Path::reset() {
  verbs_.clear();
  points_.clear();
  conics_.clear();
  convexity_ = PathConvexity::kUnknown;
  lastMoveIndex_ = -1;
  needsMove_ = true;
}

Path& Path::moveTo(float x, float y) {
  // Consecutive moves collapse into the last one.
  if (!verbs_.empty() && verbs_.back() == PathVerb::kMove) {
    points_.back() = {x, y};
  } else {
    verbs_.push_back(PathVerb::kMove);
    points_.push_back({x, y});
  }
  lastMoveIndex_ = int(points_.size()) - 1;
  needsMove_ = false;
  if (convexity_ == PathConvexity::kConvex && verbs_.size() > 1) convexity_ = PathConvexity::kUnknown;
  return *this;
}

void Path::injectMoveIfNeeded() {
  if (!needsMove_) return;
  Point start = lastMoveIndex_ >= 0 ? points_[lastMoveIndex_] : Point{0, 0};
  moveTo(start.x, start.y);
}

Path& Path::lineTo(float x, float y) {
  injectMoveIfNeeded();
  verbs_.push_back(PathVerb::kLine);
  points_.push_back({x, y});
  return *this;
}

Path& Path::quadTo(float x1, float y1, float x2, float y2) {
  injectMoveIfNeeded();
  verbs_.push_back(PathVerb::kQuad);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  return *this;
}

Path& Path::cubicTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  injectMoveIfNeeded();
  verbs_.push_back(PathVerb::kCubic);
  points_.push_back({x1, y1});
  points_.push_back({x2, y2});
  points_.push_back({x3, y3});
  return *this;
}

Path& Path::arcConicTo(float x1, float y1, float x2, float y2, float w) {
  injectMoveIfNeeded();
  const Point a = points_.back();
  const float k = cubicLeg(w);
  cubicTo(a.x + (x1 - a.x) * k, a.y + (y1 - a.y) * k, x2 + (x1 - x2) * k, y2 + (y1 - y2) * k, x2, y2);
  if (w > 0 && w <= 1) conics_.push_back({uint32_t(verbs_.size() - 1), w});
  return *this;
}

Point Path::conicControl(const Point cubic[4], float weight) {
  // Both legs lead to the control point; their mean keeps a transformed cubic's rounding even.
  const double k = cubicLeg(weight);
  const double x = (cubic[0].x + (cubic[1].x - cubic[0].x) / k + cubic[3].x + (cubic[2].x - cubic[3].x) / k) / 2;
  const double y = (cubic[0].y + (cubic[1].y - cubic[0].y) / k + cubic[3].y + (cubic[2].y - cubic[3].y) / k) / 2;
  return {float(x), float(y)};
}

bool Path::setConicTags(std::vector<ConicTag> tags) {
  for (size_t i = 0; i < tags.size(); ++i) {
    const ConicTag& t = tags[i];
    if (t.verb >= verbs_.size() || verbs_[t.verb] != PathVerb::kCubic || !(t.weight > 0 && t.weight <= 1) ||
        (i && t.verb <= tags[i - 1].verb))
      return false;
  }
  conics_ = std::move(tags);
  return true;
}

Path& Path::close() {
  if (!verbs_.empty() && verbs_.back() != PathVerb::kClose && !needsMove_) {
    if (verbs_.back() != PathVerb::kMove) verbs_.push_back(PathVerb::kClose);
  }
  needsMove_ = true;
  return *this;
}

Path& Path::addRect(const Rect& r, PathDirection dir, unsigned startIndex) {
  bool wasEmpty = isEmpty();
  const Point pts[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  unsigned i = startIndex % 4;
  moveTo(pts[i].x, pts[i].y);
  for (int k = 1; k < 4; ++k) {
    i = dir == PathDirection::kCW ? (i + 1) % 4 : (i + 3) % 4;
    lineTo(pts[i].x, pts[i].y);
  }
  close();
  if (wasEmpty) convexity_ = PathConvexity::kConvex;
  return *this;
}

Path& Path::addOval(const Rect& r, PathDirection dir, unsigned startIndex) {
  return addRRect(RRect::makeOval(r), dir, (startIndex % 4) * 2 + 1);
}

Path& Path::addCircle(float cx, float cy, float radius, PathDirection dir) {
  if (radius < 0) return *this;
  return addOval(Rect::makeLTRB(cx - radius, cy - radius, cx + radius, cy + radius), dir, 1);
}

Path& Path::addRRect(const RRect& rr, PathDirection dir, unsigned startIndex) {
  if (rr.isEmpty()) return *this;
  bool wasEmpty = isEmpty();
  const Rect& b = rr.rect();
  auto rad = rr.allRadii();
  // The eight ends of the straight sides, clockwise from the top side's left end.
  const Point p[8] = {{b.left + rad[0].x, b.top},     {b.right - rad[1].x, b.top},    {b.right, b.top + rad[1].y},
                      {b.right, b.bottom - rad[2].y}, {b.right - rad[2].x, b.bottom}, {b.left + rad[3].x, b.bottom},
                      {b.left, b.bottom - rad[3].y},  {b.left, b.top + rad[0].y}};
  // Corner between p[i] and p[i+1] for odd i: the rectangle corner that pulls the curve.
  auto cornerOf = [&](int oddIndex) -> Point {
    switch (oddIndex) {
      case 1: return {b.right, b.top};
      case 3: return {b.right, b.bottom};
      case 5: return {b.left, b.bottom};
      default: return {b.left, b.top};
    }
  };
  unsigned start = startIndex % 8;
  moveTo(p[start].x, p[start].y);
  int i = int(start);
  for (int k = 0; k < 8; ++k) {
    int next = dir == PathDirection::kCW ? (i + 1) % 8 : (i + 7) % 8;
    int segment = dir == PathDirection::kCW ? i : next;  // segment index between segment and segment+1
    Point a = p[i], e = p[next];
    if (segment % 2 == 0) {
      if (!(a == e)) lineTo(e.x, e.y);
    } else {
      Point c = cornerOf(segment);
      if (a == e) {
        // A square corner: nothing to curve.
      } else {
        cubicTo(a.x + (c.x - a.x) * kKappa, a.y + (c.y - a.y) * kKappa, e.x + (c.x - e.x) * kKappa,
                e.y + (c.y - e.y) * kKappa, e.x, e.y);
        conics_.push_back({uint32_t(verbs_.size() - 1), kQuarterWeight});
      }
    }
    i = next;
  }
  // The last segment returns to the start: drop a trailing line onto the start point.
  if (verbs_.back() == PathVerb::kLine && points_.back() == p[start]) {
    verbs_.pop_back();
    points_.pop_back();
  }
  close();
  if (wasEmpty) convexity_ = PathConvexity::kConvex;
  return *this;
}

namespace {

// An arc's ends as unit vectors, sines and cosines within 1/4096 of zero taken as zero.
Point unitAt(float radians) {
  auto snap = [](float v) { return std::fabs(v) <= 1.f / 4096 ? 0.f : v; };
  return {snap(std::cos(radians)), snap(std::sin(radians))};
}

}  // namespace

int unitArcConics(Point start, Point stop, bool clockwise, ArcConic out[5]) {
  float x = start.x * stop.x + start.y * stop.y, y = start.x * stop.y - start.y * stop.x;
  if (std::fabs(y) <= 1.f / 4096 && x > 0 && ((y >= 0 && clockwise) || (y <= 0 && !clockwise))) return 0;
  if (!clockwise) y = -y;
  int quadrant = 0;
  if (y == 0) {
    quadrant = 2;
  } else if (x == 0) {
    quadrant = y > 0 ? 1 : 3;
  } else {
    if (y < 0) quadrant += 2;
    if ((x < 0) != (y < 0)) quadrant += 1;
  }
  static const Point kQuadrantPoints[] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  int count = 0;
  for (int i = 0; i < quadrant; ++i)
    out[count++] = {kQuadrantPoints[i * 2], kQuadrantPoints[i * 2 + 1], kQuadrantPoints[i * 2 + 2], kQuarterWeight};
  const Point last = kQuadrantPoints[quadrant * 2];
  const float dot = last.x * x + last.y * y;
  if (dot < 1) {
    Point off{last.x + x, last.y + y};
    const float cosHalf = std::sqrt((1 + dot) / 2);
    const float length = std::hypot(off.x, off.y);
    if (length > 0) {
      off = {off.x / length / cosHalf, off.y / length / cosHalf};
      if (!(std::fabs(off.x - last.x) <= 1.f / 4096 && std::fabs(off.y - last.y) <= 1.f / 4096))
        out[count++] = {last, off, {x, y}, cosHalf};
    }
  }
  // Turned to start at start, mirrored for an anticlockwise sweep.
  for (int i = 0; i < count; ++i)
    for (Point* p : {&out[i].p0, &out[i].p1, &out[i].p2}) {
      const float px = p->x, py = clockwise ? p->y : -p->y;
      *p = {start.x * px - start.y * py, start.y * px + start.x * py};
    }
  return count;
}

void Path::appendArc(const Rect& oval, float startDeg, float sweepDeg, bool connect) {
  // Whole turns off the start (exactly, as fmod is): at a start as large as 1e30 the stop
  // would equal it, and the pull-back below would never move it.
  startDeg = std::fmod(startDeg, 360.f);
  float cx = oval.centerX(), cy = oval.centerY(), rx = oval.width() / 2, ry = oval.height() / 2;
  if (std::fabs(sweepDeg) < 360.f) {
    // Whole quarter turns from the start, then the rest, each a conic arc carried by the
    // cubic that stands for it (control points at 4w / 3(1 + w) of the way to the conic's).
    const float startRad = startDeg * float(M_PI / 180), stopRad = (startDeg + sweepDeg) * float(M_PI / 180);
    const Point startV = unitAt(startRad);
    Point stopV = unitAt(stopRad);
    // Just short of a full turn, rounding can make the ends meet: pull the stop back.
    for (float stop = stopRad; startV == stopV && std::fabs(sweepDeg) > 359.f;) {
      stop -= std::copysign(1.f / 512, sweepDeg);
      stopV = unitAt(stop);
    }
    ArcConic conics[5];
    const int count = unitArcConics(startV, stopV, sweepDeg > 0, conics);
    auto map = [&](Point p) { return Point{cx + rx * p.x, cy + ry * p.y}; };
    const Point first = count ? map(conics[0].p0) : map(stopV);
    if (connect) lineTo(first.x, first.y);
    else moveTo(first.x, first.y);
    for (int i = 0; i < count; ++i) {
      const Point c = map(conics[i].p1), e = map(conics[i].p2);
      arcConicTo(c.x, c.y, e.x, e.y, conics[i].w);
    }
    return;
  }
  double start = double(startDeg) * M_PI / 180.0;
  double sweep = double(sweepDeg) * M_PI / 180.0;
  Point first{float(cx + rx * std::cos(start)), float(cy + ry * std::sin(start))};
  if (connect) lineTo(first.x, first.y);
  else moveTo(first.x, first.y);
  int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
  double step = sweep / pieces;
  double k = 4.0 / 3.0 * std::tan(step / 4);
  // Each piece is exactly the cubic of the conic of weight cos(step / 2).
  const float weight = float(std::cos(step / 2));
  double a = start;
  for (int i = 0; i < pieces; ++i) {
    double b = a + step;
    double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    cubicTo(float(cx + rx * (ca - k * sa)), float(cy + ry * (sa + k * ca)), float(cx + rx * (cb + k * sb)),
            float(cy + ry * (sb - k * cb)), float(cx + rx * cb), float(cy + ry * sb));
    if (weight > 0 && weight <= 1) conics_.push_back({uint32_t(verbs_.size() - 1), weight});
    a = b;
  }
}

Path& Path::arcTo(const Rect& oval, float startDeg, float sweepDeg, bool forceMoveTo) {
  if (oval.width() < 0 || oval.height() < 0) return *this;
  bool connect = !forceMoveTo && !verbs_.empty() && !needsMove_;
  appendArc(oval, startDeg, sweepDeg, connect);
  return *this;
}

Path& Path::addArc(const Rect& oval, float startDeg, float sweepDeg) {
  if (oval.isEmpty() || sweepDeg == 0) return *this;
  if (std::fabs(sweepDeg) >= 360.f) {
    // A full turn is an oval starting at the nearest extreme.
    float s = std::fmod(startDeg, 360.f);
    if (s < 0) s += 360.f;
    unsigned index = unsigned(std::lround(s / 90.f)) % 4;
    return addOval(oval, sweepDeg > 0 ? PathDirection::kCW : PathDirection::kCCW, (index + 1) % 4);
  }
  appendArc(oval, startDeg, sweepDeg, false);
  return *this;
}

Path& Path::addPath(const Path& src, const Matrix& m, AddMode mode) {
  if (src.isEmpty()) return *this;
  bool wasEmpty = isEmpty();
  size_t pi = 0, tag = 0;
  bool firstVerb = true;
  // A conic keeps its weight under an affine map, not under perspective.
  const bool keepConics = !m.hasPerspective();
  for (size_t vi = 0; vi < src.verbs_.size(); ++vi) {
    const PathVerb v = src.verbs_[vi];
    int n = pointsForVerb(v);
    Point pts[3];
    for (int i = 0; i < n; ++i) pts[i] = m.mapXY(src.points_[pi + i].x, src.points_[pi + i].y);
    pi += n;
    switch (v) {
      case PathVerb::kMove:
        if (firstVerb && mode == AddMode::kExtend && !verbs_.empty() && !needsMove_) lineTo(pts[0].x, pts[0].y);
        else moveTo(pts[0].x, pts[0].y);
        break;
      case PathVerb::kLine: lineTo(pts[0].x, pts[0].y); break;
      case PathVerb::kQuad: quadTo(pts[0].x, pts[0].y, pts[1].x, pts[1].y); break;
      case PathVerb::kCubic:
        cubicTo(pts[0].x, pts[0].y, pts[1].x, pts[1].y, pts[2].x, pts[2].y);
        if (tag < src.conics_.size() && src.conics_[tag].verb == vi) {
          if (keepConics) conics_.push_back({uint32_t(verbs_.size() - 1), src.conics_[tag].weight});
          ++tag;
        }
        break;
      case PathVerb::kClose: close(); break;
    }
    firstVerb = false;
  }
  if (wasEmpty && src.convexity_ == PathConvexity::kConvex && !m.hasPerspective()) convexity_ = PathConvexity::kConvex;
  return *this;
}

Path& Path::addPoly(const Point* pts, int count, bool closeIt) {
  if (count <= 0) return *this;
  moveTo(pts[0].x, pts[0].y);
  for (int i = 1; i < count; ++i) lineTo(pts[i].x, pts[i].y);
  if (closeIt) close();
  return *this;
}

void Path::transform(const Matrix& m) {
  for (auto& p : points_) p = m.mapXY(p.x, p.y);
  // An affine map keeps a conic's weight; under perspective the cubics are only cubics.
  if (m.hasPerspective()) {
    convexity_ = PathConvexity::kUnknown;
    conics_.clear();
  }
}

Rect Path::getBounds() const {
  if (points_.empty()) return Rect::makeEmpty();
  Rect r{points_[0].x, points_[0].y, points_[0].x, points_[0].y};
  for (auto& p : points_) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x);
    r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

bool Path::getLastPt(Point* p) const {
  if (points_.empty()) return false;
  *p = points_.back();
  return true;
}

bool Path::isConvex() const {
  if (convexity_ != PathConvexity::kUnknown) return convexity_ == PathConvexity::kConvex;
  // One contour whose turns all have the same sign (control points included, which is
  // conservative for curves).
  int moves = 0;
  for (auto v : verbs_)
    if (v == PathVerb::kMove) ++moves;
  if (moves > 1) return false;
  int sign = 0;
  size_t n = points_.size();
  if (n < 3) return true;
  double turning = 0;
  for (size_t i = 0; i < n; ++i) {
    Point a = points_[i], b = points_[(i + 1) % n], c = points_[(i + 2) % n];
    double cross = double(b.x - a.x) * (c.y - b.y) - double(b.y - a.y) * (c.x - b.x);
    double dot = double(b.x - a.x) * (c.x - b.x) + double(b.y - a.y) * (c.y - b.y);
    turning += std::atan2(cross, dot);
    if (cross == 0) continue;
    int s = cross > 0 ? 1 : -1;
    if (sign == 0) sign = s;
    else if (s != sign) return false;
  }
  // Turning the same way all along is not enough: a star turns round twice.
  return std::fabs(turning) < 2 * M_PI + 1e-3;
}

bool Path::setRaw(std::vector<PathVerb> verbs, std::vector<Point> points, PathFillType ft) {
  size_t need = 0;
  for (auto v : verbs) {
    if (uint8_t(v) > uint8_t(PathVerb::kClose)) return false;
    need += pointsForVerb(v);
  }
  if (need != points.size()) return false;
  if (!verbs.empty() && verbs.front() != PathVerb::kMove) return false;
  reset();
  fillType_ = ft;
  // Replayed through the builders so contour bookkeeping stays right.
  size_t pi = 0;
  for (auto v : verbs) {
    const Point* p = points.data() + pi;
    switch (v) {
      case PathVerb::kMove: moveTo(p[0].x, p[0].y); break;
      case PathVerb::kLine: lineTo(p[0].x, p[0].y); break;
      case PathVerb::kQuad: quadTo(p[0].x, p[0].y, p[1].x, p[1].y); break;
      case PathVerb::kCubic: cubicTo(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y); break;
      case PathVerb::kClose: close(); break;
    }
    pi += pointsForVerb(v);
  }
  return true;
}

Path PathBuilder::snapshot() const {
  Path p = path_;
  if (convexHint_ != PathConvexity::kUnknown) p.setConvexityHint(convexHint_);
  return p;
}

Path PathBuilder::detach() {
  Path p = snapshot();
  path_ = Path();
  path_.setFillType(p.fillType());
  convexHint_ = PathConvexity::kUnknown;
  return p;
}

}  // namespace tarvo::gfx
