#include "contour_measure.h"

#include <algorithm>
#include <cmath>

namespace tarvo::gfx {

namespace {

float cheapDistance(Point a, double x, double y) { return float(std::max(std::fabs(a.x - x), std::fabs(a.y - y))); }
Point mid(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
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

ContourMeasure::ContourMeasure(std::vector<Piece> pieces, bool closed, float tolerance)
    : pieces_(std::move(pieces)), closed_(closed), tolerance_(tolerance) {
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const Piece& s = pieces_[i];
    if (s.order == 1) chord(int(i), s.p[0], s.p[1], 1.0);
    else split(int(i), s.p, 0.0, 1.0, 0);
  }
}

void ContourMeasure::segment(float start, float stop, bool moveTo, Path* out) const {
  start = std::max(start, 0.f);
  stop = std::min(stop, length());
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
  const float n = std::hypot(d.x, d.y);
  *tangent = n > 0 ? Point{d.x / n, d.y / n} : Point{0, 0};
  return true;
}

void ContourMeasure::chord(int piece, Point from, Point to, double t) {
  const float d = std::hypot(to.x - from.x, to.y - from.y);
  const float before = length(), after = before + d;
  if (after > before) steps_.push_back({after, piece, t});
}

// Halves until within tolerance of the chord (a depth of 20 halvings at most).
void ContourMeasure::split(int piece, const Point* q, double t0, double t1, int depth) {
  const int order = pieces_[size_t(piece)].order;
  bool curvy;
  if (order == 2) {
    curvy = std::max(std::fabs(q[1].x / 2 - (q[0].x + q[2].x) / 4), std::fabs(q[1].y / 2 - (q[0].y + q[2].y) / 4)) >
            tolerance_;
  } else {
    curvy =
        cheapDistance(q[1], q[0].x + (q[3].x - q[0].x) / 3.0, q[0].y + (q[3].y - q[0].y) / 3.0) > tolerance_ ||
        cheapDistance(q[2], q[0].x + (q[3].x - q[0].x) * 2 / 3.0, q[0].y + (q[3].y - q[0].y) * 2 / 3.0) > tolerance_;
  }
  if (curvy && depth < 20) {
    Point left[4], right[4];
    halve(q, order, left, right);
    const double midT = (t0 + t1) / 2;
    split(piece, left, t0, midT, depth + 1);
    split(piece, right, midT, t1, depth + 1);
    return;
  }
  chord(piece, q[0], q[order], t1);
}

// The piece and parameter at a distance: linear between the ends of its step.
void ContourMeasure::locate(float distance, int* piece, double* t) const {
  const auto it =
      std::lower_bound(steps_.begin(), steps_.end(), distance, [](const Step& s, float d) { return s.distance < d; });
  const size_t i = std::min(size_t(it - steps_.begin()), steps_.size() - 1);
  const Step& s = steps_[i];
  const float startD = i ? steps_[i - 1].distance : 0.f;
  const double startT = i && steps_[i - 1].piece == s.piece ? steps_[i - 1].t : 0.0;
  *piece = s.piece;
  *t = s.distance > startD ? startT + (s.t - startT) * double(distance - startD) / double(s.distance - startD) : s.t;
  *t = std::clamp(*t, 0.0, 1.0);
}

void ContourMeasure::emit(const Piece& s, double t0, double t1, Path* out) {
  if (t1 < t0) return;
  const Point end = t1 == 1.0 ? s.p[s.order] : s.at(t1);
  if (t1 == t0) {
    // A stretch that only touches this piece (it starts at the piece's end): a line of no
    // length, as Skia writes, so the stretch's outline keeps the corner point.
    out->lineTo(end.x, end.y);
    return;
  }
  switch (s.order) {
    case 1: out->lineTo(end.x, end.y); break;
    case 2: {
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
  const float tolerance = 0.5f / resScale;
  std::vector<Ref<ContourMeasure>> contours;
  std::vector<ContourMeasure::Piece> pieces;
  bool closed = false, open = false;
  Point start{0, 0}, last{0, 0};
  auto finish = [&] {
    closed = closed || forceClosed;
    if (open && closed && (last.x != start.x || last.y != start.y)) {
      ContourMeasure::Piece line;
      line.p[0] = last, line.p[1] = start;
      pieces.push_back(line);
    }
    if (open && !pieces.empty()) contours.push_back(makeRef<ContourMeasure>(std::move(pieces), closed, tolerance));
    pieces.clear();
    closed = open = false;
  };
  const auto& pts = path.points();
  size_t i = 0;
  for (PathVerb v : path.verbs()) {
    switch (v) {
      case PathVerb::kMove:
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
  finish();
  return contours;
}

}  // namespace tarvo::gfx
