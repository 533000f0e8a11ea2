/*
 * Turns a path into contours whose points can be found by distance travelled. measureContours
 * walks the verbs, gathers one contour's pieces at a time and hands them to a ContourMeasure,
 * whose constructor flattens each piece into chords and records the running length in steps_. Both
 * queries, segment and posTan, then go through locate, which searches steps_ for the piece and
 * parameter at a distance. They evaluate or cut the original pieces there, so chords decide only
 * where a distance falls, not the shape that comes out. steps_ is filled in the constructor alone
 * and its distances strictly increase, which the binary search depends on.
 */
#include "contour_measure.h"

#include <algorithm>
#include <cmath>

namespace tarvo::gfx {

namespace {

float cheapDistance(Point a, double x, double y) { return float(std::max(std::fabs(a.x - x), std::fabs(a.y - y))); }
Point mid(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
// De Casteljau's construction at the middle parameter. Both halves receive the same m, so they
// meet exactly. Any order other than 2 is taken as a cubic and reads four points; lines must not
// come here.
void halve(const Point* q, int order, Point* left, Point* right) {
  if (order == 2) {
    const Point a = mid(q[0], q[1]), b = mid(q[1], q[2]), m = mid(a, b);
    left[0] = q[0], left[1] = a, left[2] = m;
    right[0] = m, right[1] = b, right[2] = q[2];
    return;
  }
  const Point a = mid(q[0], q[1]), b = mid(q[1], q[2]), c = mid(q[2], q[3]);
  const Point ab = mid(a, b), bc = mid(b, c), m = mid(ab, bc);
  left[0] = q[0], left[1] = a, left[2] = ab, left[3] = m;
  right[0] = m, right[1] = bc, right[2] = c, right[3] = q[3];
}

}  // namespace

Point ContourMeasure::Piece::at(double t) const {
  if (conic) {
    // In the polynomial form and single precision, as Skia evaluates its conics.
    const float ft = float(t), ww = w;
    // Coefficients of the numerator, evaluated by Horner's scheme. The denominator is 1 at t = 0
    // and t = 1, and with a weight of 1 it is 1 everywhere, leaving a plain quadratic.
    const float ax = p[2].x - 2 * ww * p[1].x + p[0].x, ay = p[2].y - 2 * ww * p[1].y + p[0].y;
    const float bx = 2 * (ww * p[1].x - p[0].x), by = 2 * (ww * p[1].y - p[0].y);
    const float denom = ((2 - 2 * ww) * ft + (2 * ww - 2)) * ft + 1;
    return {((ax * ft + bx) * ft + p[0].x) / denom, ((ay * ft + by) * ft + p[0].y) / denom};
  }
  const double u = 1 - t;
  switch (order) {
    case 1: return {float(u * p[0].x + t * p[1].x), float(u * p[0].y + t * p[1].y)};
    case 2:
      return {float(u * u * p[0].x + 2 * u * t * p[1].x + t * t * p[2].x),
              float(u * u * p[0].y + 2 * u * t * p[1].y + t * t * p[2].y)};
    default:
      return {float(u * u * u * p[0].x + 3 * u * u * t * p[1].x + 3 * u * t * t * p[2].x + t * t * t * p[3].x),
              float(u * u * u * p[0].y + 3 * u * u * t * p[1].y + 3 * u * t * t * p[2].y + t * t * t * p[3].y)};
  }
}

Point ContourMeasure::Piece::tangent(double t) const {
  if (conic) {
    // At an end whose control point coincides with it, the direction is the chord's.
    if ((t == 0 && p[0] == p[1]) || (t == 1 && p[1] == p[2])) return {p[2].x - p[0].x, p[2].y - p[0].y};
    // The rational curve N / D turns along N'D − ND'.
    const double u = 1 - t;
    // d is the denominator D and dd its derivative. The division by D² is left out because it
    // changes only the length of the result, and posTan normalises that.
    const double d = u * u + 2 * u * t * w + t * t, dd = 2 * (t - u) + 2 * (u - t) * w;
    auto along = [&](double a, double b, double c) {
      const double n = u * u * a + 2 * u * t * w * b + t * t * c;
      const double dn = -2 * u * a + 2 * (u - t) * w * b + 2 * t * c;
      return float(dn * d - n * dd);
    };
    return {along(p[0].x, p[1].x, p[2].x), along(p[0].y, p[1].y, p[2].y)};
  }
  const double u = 1 - t;
  switch (order) {
    case 1: return {p[1].x - p[0].x, p[1].y - p[0].y};
    case 2:
      return {float(2 * (u * (p[1].x - p[0].x) + t * (p[2].x - p[1].x))),
              float(2 * (u * (p[1].y - p[0].y) + t * (p[2].y - p[1].y)))};
    default: {
      Point d{float(3 * (u * u * (p[1].x - p[0].x) + 2 * u * t * (p[2].x - p[1].x) + t * t * (p[3].x - p[2].x))),
              float(3 * (u * u * (p[1].y - p[0].y) + 2 * u * t * (p[2].y - p[1].y) + t * t * (p[3].y - p[2].y)))};
      // At an end whose control point coincides with it, the direction is toward the next one.
      if (d.x == 0 && d.y == 0)
        d = t < 0.5 ? Point{p[2].x - p[0].x, p[2].y - p[0].y} : Point{p[3].x - p[1].x, p[3].y - p[1].y};
      return d;
    }
  }
}

// Each weight sums the ways of taking t from some arguments and 1 − t from the rest, so the order
// of the arguments does not matter and equal arguments give the point on the curve. A quad ignores
// c.
Point ContourMeasure::Piece::blossom(double a, double b, double c) const {
  if (order == 2) {
    const double w0 = (1 - a) * (1 - b), w1 = (1 - a) * b + a * (1 - b), w2 = a * b;
    return {float(w0 * p[0].x + w1 * p[1].x + w2 * p[2].x), float(w0 * p[0].y + w1 * p[1].y + w2 * p[2].y)};
  }
  const double w0 = (1 - a) * (1 - b) * (1 - c);
  const double w1 = a * (1 - b) * (1 - c) + (1 - a) * b * (1 - c) + (1 - a) * (1 - b) * c;
  const double w2 = a * b * (1 - c) + a * (1 - b) * c + (1 - a) * b * c;
  const double w3 = a * b * c;
  return {float(w0 * p[0].x + w1 * p[1].x + w2 * p[2].x + w3 * p[3].x),
          float(w0 * p[0].y + w1 * p[1].y + w2 * p[2].y + w3 * p[3].y)};
}

void ContourMeasure::Piece::conicBetween(double t0, double t1, Point* control, float* weight) const {
  // The blossom of the homogeneous points (p0, 1), (w·p1, w), (p2, 1).
  struct H {
    double x, y, z;
  };
  const H h[3] = {{p[0].x, p[0].y, 1.0}, {double(w) * p[1].x, double(w) * p[1].y, double(w)}, {p[2].x, p[2].y, 1.0}};
  auto blossomH = [&](double a, double b) {
    const double w0 = (1 - a) * (1 - b), w1 = (1 - a) * b + a * (1 - b), w2 = a * b;
    return H{w0 * h[0].x + w1 * h[1].x + w2 * h[2].x, w0 * h[0].y + w1 * h[1].y + w2 * h[2].y,
             w0 * h[0].z + w1 * h[1].z + w2 * h[2].z};
  };
  // q0 and q2 are the ends of the stretch and q1 its control point, all still multiplied by their
  // weights. Dividing by the root of the end weights' product rescales the stretch so both ends
  // weigh 1, the form arcConicTo takes. From 0 to 1 this returns p[1] and w unchanged; from 0 to
  // 0.5 the weight becomes sqrt((1 + w) / 2).
  const H q0 = blossomH(t0, t0), q1 = blossomH(t0, t1), q2 = blossomH(t1, t1);
  *control = {float(q1.x / q1.z), float(q1.y / q1.z)};
  *weight = float(q1.z / std::sqrt(q0.z * q2.z));
}

ContourMeasure::ContourMeasure(std::vector<Piece> pieces, bool closed, float tolerance)
    : pieces_(std::move(pieces)), closed_(closed), tolerance_(tolerance) {
  // The pieces must be visited in contour order, since each chord's distance is added to the
  // length reached so far.
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& s = pieces_[i];
    if (s.order == 1) chord(int(i), s.p[0], s.p[1], 1.0);
    else if (s.conic) splitConic(int(i), 0.0, s.p[0], 1.0, s.p[2], 0);
    else split(int(i), s.p, 0.0, 1.0, 0);
  }
}

void ContourMeasure::segment(float start, float stop, bool moveTo, Path* out) const {
  start = std::max(start, 0.f);
  stop = std::min(stop, length());
  // Written as a negation so that a start or stop that is not a number also ends here; the clamps
  // above let it through. A start beyond the contour's end exceeds the clamped stop and adds
  // nothing.
  if (!(start <= stop) || steps_.empty()) return;
  int p0, p1;
  double t0, t1;
  locate(start, &p0, &t0);
  locate(stop, &p1, &t1);
  const Point first = pieces_[size_t(p0)].at(t0);
  if (moveTo) out->moveTo(first.x, first.y);
  if (p0 == p1 && t0 == t1) {
    // A dash of no length: a point the stroke can cap.
    out->lineTo(first.x, first.y);
    return;
  }
  // The first piece is cut at t0 and the last at t1, while the pieces between go out whole. When
  // both ends fall on one piece, both cuts apply to it.
  for (int i = p0; i <= p1; ++i) emit(pieces_[size_t(i)], i == p0 ? t0 : 0.0, i == p1 ? t1 : 1.0, out);
}

bool ContourMeasure::posTan(float distance, Point* position, Point* tangent) const {
  if (steps_.empty() || std::isnan(distance)) return false;
  int piece;
  double t;
  locate(std::clamp(distance, 0.f, length()), &piece, &t);
  const Piece& s = pieces_[size_t(piece)];
  *position = s.at(t);
  const Point d = s.tangent(t);
  // The length may be zero where all of a piece's relevant points coincide; the tangent is then
  // the zero vector and the call still succeeds.
  const float n = std::hypot(d.x, d.y);
  *tangent = n > 0 ? Point{d.x / n, d.y / n} : Point{0, 0};
  return true;
}

void ContourMeasure::chord(int piece, Point from, Point to, double t) {
  const float d = std::hypot(to.x - from.x, to.y - from.y);
  const float before = length(), after = before + d;
  // A step is kept only if it raises the total, which keeps distances strictly increasing. Chords
  // of no length, chords too short to change the float sum and chords that are not a number leave
  // no step, so a contour made only of those measures 0.
  if (after > before) steps_.push_back({after, piece, t});
}

// Halves until within tolerance of the chord (a depth of 20 halvings at most).
void ContourMeasure::split(int piece, const Point* q, double t0, double t1, int depth) {
  const int order = pieces_[size_t(piece)].order;
  bool curvy;
  if (order == 2) {
    // This is the gap between the curve's middle point, (q0 + 2·q1 + q2) / 4, and the chord's
    // middle. For (0,0), (5,4), (10,0) it is 0 across and 4/2 − 0 = 2 down, so a tolerance of 0.5
    // makes it split.
    curvy = std::max(std::fabs(q[1].x / 2 - (q[0].x + q[2].x) / 4), std::fabs(q[1].y / 2 - (q[0].y + q[2].y) / 4)) >
            tolerance_;
  } else {
    // A cubic with its control points at the thirds of its chord is a straight line travelled at
    // even speed. Control points that lie on the chord but are unevenly spaced therefore still
    // cause a split, which locate's linear interpolation needs.
    curvy =
        cheapDistance(q[1], q[0].x + (q[3].x - q[0].x) / 3.0, q[0].y + (q[3].y - q[0].y) / 3.0) > tolerance_ ||
        cheapDistance(q[2], q[0].x + (q[3].x - q[0].x) * 2 / 3.0, q[0].y + (q[3].y - q[0].y) * 2 / 3.0) > tolerance_;
  }
  if (curvy && depth < 20) {
    Point left[4], right[4];
    halve(q, order, left, right);
    const double midT = (t0 + t1) / 2;
    // The left half goes first so that steps are appended in order of rising parameter.
    split(piece, left, t0, midT, depth + 1);
    split(piece, right, midT, t1, depth + 1);
    return;
  }
  chord(piece, q[0], q[order], t1);
}

// A conic is halved in its own parameter: the point at the middle parameter against the
// middle of the chord, the piece's ends evaluated on the whole conic.
void ContourMeasure::splitConic(int piece, double t0, Point p0, double t1, Point p1, int depth) {
  const double midT = (t0 + t1) / 2;
  const Point m = pieces_[size_t(piece)].at(midT);
  // A stretch whose middle cannot be evaluated is dropped: it adds no step and no length.
  if (!std::isfinite(m.x) || !std::isfinite(m.y)) return;
  const float dx = m.x - (p0.x + p1.x) * 0.5f, dy = m.y - (p0.y + p1.y) * 0.5f;
  if (depth < 20 && std::max(std::fabs(dx), std::fabs(dy)) > tolerance_) {
    splitConic(piece, t0, p0, midT, m, depth + 1);
    splitConic(piece, midT, m, t1, p1, depth + 1);
    return;
  }
  chord(piece, p0, p1, t1);
}

// The piece and parameter at a distance: linear between the ends of its step.
void ContourMeasure::locate(float distance, int* piece, double* t) const {
  // Finds the first step ending at or after the distance, so a distance exactly on a joint belongs
  // to the earlier piece. With lines of length 10 and 5 the steps end at 10 and 15: distance 10
  // gives the first line at t = 1, and 12 gives the second at (12 − 10) / 5 = 0.4.
  const auto it =
      std::lower_bound(steps_.begin(), steps_.end(), distance, [](const Step& s, float d) { return s.distance < d; });
  // Holds the index to the last step. The callers must have ruled out an empty steps_, for which
  // the subtraction would wrap round.
  const size_t i = std::min(size_t(it - steps_.begin()), steps_.size() - 1);
  const Step& s = steps_[i];
  const float startD = i ? steps_[i - 1].distance : 0.f;
  // The previous step's parameter counts only if it lies on the same piece; otherwise this step is
  // the first recorded on its piece and starts from 0.
  const double startT = i && steps_[i - 1].piece == s.piece ? steps_[i - 1].t : 0.0;
  *piece = s.piece;
  *t = s.distance > startD ? startT + (s.t - startT) * double(distance - startD) / double(s.distance - startD) : s.t;
  *t = std::clamp(*t, 0.0, 1.0);
}

void ContourMeasure::emit(const Piece& s, double t0, double t1, Path* out) {
  if (t1 < t0) return;
  // At the piece's end the stored point is used instead of an evaluated one, so consecutive pieces
  // join without rounding error.
  const Point end = t1 == 1.0 ? s.p[s.order] : s.at(t1);
  if (t1 == t0) {
    // A stretch that only touches this piece (it starts at the piece's end): a line of no
    // length, as Skia writes, so the stretch's outline keeps the corner point.
    out->lineTo(end.x, end.y);
    return;
  }
  if (s.conic) {
    Point control;
    float weight;
    s.conicBetween(t0, t1, &control, &weight);
    out->arcConicTo(control.x, control.y, end.x, end.y, weight);
    return;
  }
  switch (s.order) {
    case 1: out->lineTo(end.x, end.y); break;
    case 2: {
      // The start point is not passed on: the path's current point must already be there, from
      // segment's moveTo or the piece before.
      const Point c = s.blossom(t0, t1);
      out->quadTo(c.x, c.y, end.x, end.y);
      break;
    }
    default: {
      const Point c1 = s.blossom(t0, t0, t1), c2 = s.blossom(t0, t1, t1);
      out->cubicTo(c1.x, c1.y, c2.x, c2.y, end.x, end.y);
      break;
    }
  }
}

std::vector<Ref<ContourMeasure>> measureContours(const Path& path, bool forceClosed, float resScale) {
  // A larger resScale gives finer chords: 1 allows half a unit of deviation, 2 a quarter.
  const float tolerance = 0.5f / resScale;
  std::vector<Ref<ContourMeasure>> contours;
  std::vector<ContourMeasure::Piece> pieces;
  bool closed = false, open = false;
  Point start{0, 0}, last{0, 0};
  auto finish = [&] {
    closed = closed || forceClosed;
    // The closing line is added only when the contour does not already end at its start, so no
    // zero-length piece appears.
    if (open && closed && (last.x != start.x || last.y != start.y)) {
      ContourMeasure::Piece line;
      line.p[0] = last, line.p[1] = start;
      pieces.push_back(line);
    }
    if (open && !pieces.empty()) contours.push_back(makeRef<ContourMeasure>(std::move(pieces), closed, tolerance));
    // pieces may just have been moved from; clearing it gives the next contour a known empty
    // vector.
    pieces.clear();
    closed = open = false;
  };
  const auto& pts = path.points();
  const auto& conics = path.conicTags();
  // i is the current verb's first point and tag the next unused conic tag. Tags are taken strictly
  // in turn, so they must be in verb order.
  size_t i = 0, tag = 0;
  for (size_t vi = 0; vi < path.verbs().size(); ++vi) {
    const PathVerb v = path.verbs()[vi];
    switch (v) {
      case PathVerb::kMove:
        // The old contour is finished before start is overwritten, because its closing line still
        // needs the old start.
        finish();
        start = last = pts[i];
        open = true;
        break;
      case PathVerb::kLine:
      case PathVerb::kQuad:
      case PathVerb::kCubic: {
        ContourMeasure::Piece s;
        s.order = v == PathVerb::kLine ? 1 : v == PathVerb::kQuad ? 2 : 3;
        s.p[0] = last;
        for (int k = 0; k < s.order; ++k) s.p[k + 1] = pts[i + size_t(k)];
        if (tag < conics.size() && conics[tag].verb == vi) {
          // The conic the cubic stands for.
          const float w = conics[tag++].weight;
          const Point control = Path::conicControl(s.p, w);
          // Runs after conicControl has read the cubic's four points, since p[1] and p[2] are
          // replaced here. The changed order makes the last-point update below read p[2].
          s.order = 2, s.conic = true, s.w = w;
          s.p[1] = control, s.p[2] = s.p[3];
        }
        pieces.push_back(s);
        last = s.p[s.order];
        break;
      }
      case PathVerb::kClose:
        closed = true;
        finish();
        last = start;
        break;
    }
    i += size_t(pointsForVerb(v));
  }
  // No further move follows the last contour, so it is finished here.
  finish();
  return contours;
}

}  // namespace tarvo::gfx
