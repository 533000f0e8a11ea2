/*
 * Draws a path's outline as one-pixel-wide lines into an 8-bit coverage mask and packs the mask
 * into a span list. walk checks the whole path, then turns lines and flattened curves into a
 * segment list and records its bounds. draw takes the segments in order, because a joint depends
 * on the segment before it, and drawMajor works out fixed-point coverage that plot merges into the
 * mask. After that draw clears what spilled past the bounds, and spans reads the finished mask, so
 * the calls must run walk, draw, spans.
 */
#include "media/bitmaps/thin_stroke.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "media/bitmaps/bitmap_pixels.h"
#include "media/bitmaps/path_verbs.h"

namespace tarvo::render::media {
namespace {

// Marks that there is no previous segment: with both ends set to it the previous delta is 0, which
// sameStrictSign refuses, so no joint is made.
constexpr float kSentinel = -262143.0f;
// Each halving divides a piece's second differences by 4; the cap bounds the work for huge pieces
// that are still not flat.
constexpr int kMaxDepth = 23;

struct Segment {
  double x0, y0, x1, y1;
  // Set on the segment that a close adds. It repeats the figure's first segment so that draw can
  // join its start to the last one, without drawing it in full again.
  bool joinOnly;
};

// The reciprocals and slopes a line is drawn with (0 where the divisor is 0).
struct LineParameters {
  float inverseDx = 0, inverseDy = 0, dyPerDx = 0, dxPerDy = 0;
};

LineParameters lineParameters(float dx, float dy) {
  LineParameters p;
  if (dx != 0) p.inverseDx = 1.0f / dx, p.dyPerDx = dy / dx;
  if (dy != 0) p.inverseDy = 1.0f / dy, p.dxPerDy = dx / dy;
  return p;
}

float sign(float v) { return v > 0 ? 1.0f : -1.0f; }
bool sameStrictSign(float a, float b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

// Infinities end up at plus or minus FLT_MAX. Rounding to float here matches draw, which works in
// floats.
double toStrokeCoordinate(double v) {
  if (v > FLT_MAX) v = FLT_MAX;
  if (v < -FLT_MAX) v = -FLT_MAX;
  return static_cast<double>(static_cast<float>(v));
}

class ThinStroker {
 public:
  ThinStroker(std::int32_t width, std::int32_t height, double strokeWidth, double tolerance)
      : width_(width), height_(height), mask_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {
    const float w = std::fabs(static_cast<float>(strokeWidth));
    // Coverage factor in 16.16 fixed point, capped at 1: width 0.5 gives 32768, while width 1 and
    // above give 65536, so a wider stroke is still drawn one pixel wide.
    scale_ = static_cast<std::int32_t>(std::min(65536.0, std::trunc(static_cast<double>(w) * 65536.0)));
    if (!(scale_ >= 0)) scale_ = 0;
    halfWidth_ = w / 2;
    left_ = -w, right_ = static_cast<float>(width) + w;
    bottom_ = -w, top_ = static_cast<float>(height) + w;
    const double c = std::fmax(tolerance, 0.25);
    // Limit for the squared second difference of a curve, 0.64 * c * c. A quadratic strays from
    // its chord by at most a quarter of that difference, so by 0.2 * c per axis: 0.05 pixel at the
    // smallest c, 0.25. A cubic can stray by three quarters of it, three times as much, hence the
    // division by 9 below.
    const double t = c * (c * 0.04) * 16;
    quadThreshold_ = std::clamp(t, 1.0 / 256, 262144.0);
    cubicThreshold_ = std::clamp(t / 9, 1.0 / 256, 262144.0);
  }

  bool walk(const double* path, std::int32_t count);
  void draw();
  std::uint8_t* spans();

 private:
  int outcode(double x, double y) const {
    // One bit per side of the widened mask area. Two points sharing a bit lie beyond the same
    // side, so the line between them cannot reach the mask.
    return (x < left_ ? 1 : 0) | (x > right_ ? 2 : 0) | (y < bottom_ ? 4 : 0) | (y > top_ ? 8 : 0);
  }
  void growBounds(double x0, double y0, double x1, double y1) {
    minX_ = std::min({minX_, x0, x1}), maxX_ = std::max({maxX_, x0, x1});
    minY_ = std::min({minY_, y0, y1}), maxY_ = std::max({maxY_, y0, y1});
  }
  void advance(double x, double y) {
    cx_ = x, cy_ = y;
    // The end of the figure's first piece is kept, because close needs that piece's direction for
    // the joint at the start point.
    if (segmentCount_ == 0) firstX_ = x, firstY_ = y;
    ++segmentCount_;
  }
  void lineTo(double x, double y) {
    // A line beyond one side is left out of both the list and the bounds, but advance still runs
    // so that the next piece starts at the right point.
    if ((outcode(cx_, cy_) & outcode(x, y)) == 0) {
      segments_.push_back({cx_, cy_, x, y, false});
      growBounds(cx_, cy_, x, y);
    }
    advance(x, y);
  }
  void curveTo(const double* points, int degree);
  void drawSegment(float x0, float y0, float x1, float y1, const LineParameters& p);
  void drawMajor(bool swapped, float minorLow, float majorLow, float minorHigh, float majorHigh, float dMinor,
                 float dMajor, float inverseMajor, float minorPerMajor, float majorPerMinor);
  void plot(bool swapped, std::int64_t major, std::int64_t minor, std::int32_t value, bool endRow);
  void clearOutsideBounds();

  std::int32_t width_, height_;
  std::vector<std::uint8_t> mask_;
  std::int32_t scale_ = 65536;
  float halfWidth_ = 0, left_ = 0, right_ = 0, bottom_ = 0, top_ = 0;
  double quadThreshold_ = 0, cubicThreshold_ = 0;
  double cx_ = 0, cy_ = 0, startX_ = 0, startY_ = 0, firstX_ = 0, firstY_ = 0;
  std::int32_t segmentCount_ = 0;
  double minX_ = 1e300, minY_ = 1e300, maxX_ = -1e300, maxY_ = -1e300;
  std::vector<Segment> segments_;
};

// Adaptive halving at t = 1/2, first half first, with an explicit stack.
void ThinStroker::curveTo(const double* points, int degree) {
  struct Piece {
    double p[8];
    int depth;
  };
  std::vector<Piece> stack;
  Piece initial{{cx_, cy_}, 0};
  for (int n = 0; n < 2 * degree; ++n) initial.p[2 + n] = points[n];
  stack.push_back(initial);
  const int last = 2 * degree;
  while (!stack.empty()) {
    const Piece piece = stack.back();
    stack.pop_back();
    const double* p = piece.p;
    bool flat = true;
    for (int axis = 0; axis < 2; ++axis) {
      // Second difference of the control points, zero when they are evenly spaced on a line. The
      // negated comparison below makes a NaN count as not flat.
      const double a = p[axis] - 2 * p[2 + axis] + p[4 + axis];
      if (!(a * a <= (degree == 2 ? quadThreshold_ : cubicThreshold_))) flat = false;
      if (degree == 3) {
        const double b = p[2 + axis] - 2 * p[4 + axis] + p[6 + axis];
        if (!(b * b <= cubicThreshold_)) flat = false;
      }
    }
    if (!flat) {
      // A curve stays within the hull of its control points, so when all of them share one nonzero
      // outcode the piece can be skipped without further halving. The current point still moves to
      // its end.
      const int code = outcode(p[0], p[1]);
      bool outside = code != 0;
      for (int n = 1; n <= degree && outside; ++n) outside = outcode(p[2 * n], p[2 * n + 1]) == code;
      if (outside) {
        advance(p[last], p[last + 1]);
        continue;
      }
    }
    if (flat || piece.depth >= kMaxDepth) {
      lineTo(p[last], p[last + 1]);
      continue;
    }
    Piece first{{}, piece.depth + 1}, second{{}, piece.depth + 1};
    for (int axis = 0; axis < 2; ++axis) {
      if (degree == 2) {
        const double p01 = (p[axis] + p[2 + axis]) / 2, p12 = (p[2 + axis] + p[4 + axis]) / 2, mid = (p01 + p12) / 2;
        first.p[axis] = p[axis], first.p[2 + axis] = p01, first.p[4 + axis] = mid;
        second.p[axis] = mid, second.p[2 + axis] = p12, second.p[4 + axis] = p[4 + axis];
      } else {
        const double p01 = (p[axis] + p[2 + axis]) / 2, p12 = (p[2 + axis] + p[4 + axis]) / 2;
        const double p23 = (p[4 + axis] + p[6 + axis]) / 2;
        const double p012 = (p01 + p12) / 2, p123 = (p12 + p23) / 2, mid = (p012 + p123) / 2;
        first.p[axis] = p[axis], first.p[2 + axis] = p01, first.p[4 + axis] = p012, first.p[6 + axis] = mid;
        second.p[axis] = mid, second.p[2 + axis] = p123, second.p[4 + axis] = p23, second.p[6 + axis] = p[6 + axis];
      }
    }
    // The first half goes on top so that it is popped next; lineTo starts from the current point,
    // so pieces must come out in path order.
    stack.push_back(second);
    stack.push_back(first);
  }
}

bool ThinStroker::walk(const double* path, std::int32_t count) {
  // Validate first: an invalid path draws nothing. A NaN coordinate has no place to be
  // clamped to and would keep every curve piece it touches subdividing: invalid too.
  for (std::int32_t at = 0; at < count;) {
    PathVerb verb{};
    if (!readPathVerb(path[at], verb)) return false;
    const std::int32_t values = 2 * pathVerbPoints(verb);
    // Compared by subtraction, since at + values could overflow for a huge count from the caller.
    if (values > count - at - 1) return false;
    for (std::int32_t n = 1; n <= values; ++n)
      if (std::isnan(path[at + n])) return false;
    at += 1 + values;
  }
  for (std::int32_t at = 0; at < count;) {
    PathVerb verb{};
    readPathVerb(path[at], verb);
    const std::int32_t values = 2 * pathVerbPoints(verb);
    double p[6];
    for (std::int32_t n = 0; n < values; ++n) p[n] = toStrokeCoordinate(path[at + 1 + n]);
    at += 1 + values;
    switch (verb) {
      case PathVerb::kMove:
        cx_ = startX_ = p[0], cy_ = startY_ = p[1];
        // Makes the next piece count as the figure's first, so advance records its end again.
        segmentCount_ = 0;
        break;
      case PathVerb::kLine: lineTo(p[0], p[1]); break;
      case PathVerb::kQuad: curveTo(p, 2); break;
      case PathVerb::kCubic: curveTo(p, 3); break;
      case PathVerb::kClose:
        // A close with no piece drawn since the move adds nothing, as there is no first piece to
        // join to.
        if (segmentCount_ < 1) break;
        if (static_cast<float>(cx_) != static_cast<float>(startX_) ||
            static_cast<float>(cy_) != static_cast<float>(startY_))
          lineTo(startX_, startY_);
        if ((outcode(startX_, startY_) & outcode(firstX_, firstY_)) == 0) {
          segments_.push_back({startX_, startY_, firstX_, firstY_, true});
          growBounds(startX_, startY_, firstX_, firstY_);
        }
        break;
    }
  }
  return true;
}

void ThinStroker::plot(bool swapped, std::int64_t major, std::int64_t minor, std::int32_t value, bool endRow) {
  const std::int64_t x = swapped ? major : minor;
  const std::int64_t y = swapped ? minor : major;
  if (x < 0 || x >= width_ || y < 0 || y >= height_) return;
  // A middle value W - a0 - a2 can come out below 0 on a steep corner: it adds nothing.
  std::int32_t v = std::clamp(value, 0, 255);
  if (scale_ < 65536) v = (scale_ * v) >> 16;
  // Path y grows upwards while mask row 0 is the top, so the row is flipped.
  std::uint8_t& m =
      mask_[static_cast<std::size_t>(x) + static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_ - 1 - y)];
  const std::int32_t old = m;
  // End rows add up, so two lines that meet inside a pixel fill it together: 128 + 127 gives 255.
  // Elsewhere the larger value dominates, so overlaps do not double: 200 on an empty pixel stays
  // 200, and 100 on 100 gives 125.
  m = static_cast<std::uint8_t>(endRow ? std::min(255, old + v)
                                       : std::min(255, (v + old + 3 * std::max(v, old) + 2) >> 2));
}

// One line along its major axis; "rows" run along the major axis and "columns" along the minor.
void ThinStroker::drawMajor(bool swapped, float minorA, float majorA, float minorB, float majorB, float dMinor,
                            float dMajor, float inverseMajor, float minorPerMajor, float majorPerMinor) {
  // The major delta is the larger one, so zero here means a line of no length.
  if (dMajor == 0) return;
  const bool aIsHigh = majorA > majorB;
  const double majorHigh = aIsHigh ? majorA : majorB;
  const double majorLow = aIsHigh ? majorB : majorA;
  const double minorLow = aIsHigh ? minorB : minorA;

  std::int64_t e = 2048;
  if (dMinor != 0) {
    const double length = std::sqrt(static_cast<double>(dMinor) * dMinor + static_cast<double>(dMajor) * dMajor);
    // Half the band's extent along the minor axis, in 1/4096 pixel. It grows with the slant to
    // keep the thickness across the line at one pixel: 2048 for an upright line, 2896 at 45
    // degrees.
    e = std::max<std::int64_t>(2048,
                               truncToInt64(0.5 * length * std::fabs(static_cast<double>(inverseMajor)) * 4096 + 0.5));
  }
  // Coverage of a full row in 1/256 pixel, the sum that the columns share: 2 * e / 16, so 256
  // upright and 362 at 45 degrees.
  const std::int64_t W = e / 8;
  // Far-off ends (coordinates reach 2^128) are held to 2^50, beyond any mask, so that the
  // per-row arithmetic stays in range.
  constexpr std::int64_t kFar = std::int64_t{1} << 50;
  const std::int64_t l = std::clamp<std::int64_t>(truncToInt64(majorHigh * 4096 + 0.5), 0, kFar);
  const std::int64_t t = std::clamp<std::int64_t>(truncToInt64(majorLow * 4096 + 0.5), 0, kFar);
  const std::int64_t limit = swapped ? width_ : height_;
  const std::int64_t firstRow = t >> 12;
  const std::int64_t lastRow = std::min<std::int64_t>((l + 4095) >> 12, limit) - 1;
  const std::int64_t bottomRow = t >> 12;
  const std::int64_t topRow = (l - 1) >> 12;
  // Parts of the two end rows that the line covers, out of 256. A low end at 1.25 (5120) keeps 192
  // of row 1, and a high end at 2.5 (10240) keeps 128 of row 2. The l - 1 makes an end exactly on
  // a row boundary count as a full row below it, not an empty one above.
  const std::int64_t keepBottom = (4096 - (t & 4095)) >> 4;
  const std::int64_t keepTop = (l - ((l - 1) & ~static_cast<std::int64_t>(4095))) >> 4;

  // Centre of the band at the lower edge of firstRow. The unclamped majorLow is used, so a line
  // that starts below the mask enters row 0 at the right column.
  const std::int64_t x =
      std::clamp(truncToInt64(minorLow * 4096 + 0.5), -kFar, kFar) +
      std::clamp(
          truncToInt64((static_cast<double>(firstRow) - majorLow) * static_cast<double>(minorPerMajor) * 4096 + 0.5),
          -kFar, kFar);
  const std::int64_t H = truncToInt64(static_cast<double>(minorPerMajor) * 4096 + 0.5);
  std::int64_t K = truncToInt64(static_cast<double>(majorPerMinor) * 4096 + 0.5);
  // Both slopes of a line share a sign; flipping K gives positive triangle areas for lines that
  // lean the other way too.
  if (H < 0) K = -K;
  // Beyond 2^40 every corner triangle saturates at 255 already; keeps the products in range.
  K = std::clamp<std::int64_t>(K, -(std::int64_t{1} << 40), std::int64_t{1} << 40);
  const auto fraction = [](std::int64_t X) { return (X >> 4) & 255; };
  const auto column = [](std::int64_t X) { return X >> 12; };

  std::int64_t lLow = x - e, rLow = x + e;
  for (std::int64_t row = firstRow; row <= lastRow; ++row, lLow += H, rLow += H) {
    const std::int64_t lUp = lLow + H, rUp = rLow + H;
    std::int64_t c0, c1, fTriL, fTriR;
    if (H >= 0) {
      // The outermost columns come from the edge ends that reach furthest, which swap with the
      // lean. Adding 4095 and taking 1 off keeps a right edge that lies exactly on a boundary out
      // of the next column.
      c0 = column(lLow), c1 = column(rUp + 4095) - 1, fTriL = fraction(lLow), fTriR = fraction(rUp);
    } else {
      c0 = column(lUp), c1 = column(rLow + 4095) - 1, fTriL = fraction(lUp), fTriR = fraction(rLow);
    }
    const std::int64_t n = c1 - c0 + 1;
    // Area of the corner that an edge cuts from a column, with f its base in 1/256 pixel and f * K
    // / 4096 its height. At slope 1, f = 128 gives 16384 * 4096 >> 21 = 32, an eighth of a pixel.
    const auto triangle = [K](std::int64_t f) { return std::min<std::int64_t>(255, (f * f * K) >> 21); };
    const std::int64_t triL = triangle(255 - fTriL);
    const std::int64_t triR = triangle(fTriR);
    const bool leftStays = column(lLow) == column(lUp);
    const bool rightStays = column(rLow) == column(rUp);
    std::int64_t a[4] = {0, 0, 0, 0};
    if (n <= 1) {
      a[0] = 255;
    } else if (n == 2) {
      // The left column gets its mean uncovered part subtracted and the right one gets the rest.
      // An upright line centred at 10.75 has its left edge at 10.25, so the fraction is 64 and the
      // columns get 191 and 65.
      a[0] = 255 - ((fraction(lLow) + fraction(lUp)) >> 1);
      a[1] = W - a[0];
    } else if (n == 3) {
      if (leftStays) {
        a[0] = 255 - ((fraction(lLow) + fraction(lUp)) >> 1);
        a[2] = triR;
      } else {
        a[0] = triL;
        a[2] = rightStays ? (fraction(rUp) + fraction(rLow)) >> 1 : triR;
      }
      a[1] = std::min<std::int64_t>(255, W - a[0] - a[2]);
    } else {
      // Four columns occur near 45 degrees, where a band 1.41 pixels wide shifts by up to 1 within
      // the row. S is the share of the last two columns together, and the corner triangles are
      // split off from each side.
      const std::int64_t S = (fraction(rUp) + fraction(rLow) + 255) >> 1;
      a[0] = triL;
      a[1] = std::min<std::int64_t>(255, W - S - triL);
      a[2] = std::min<std::int64_t>(255, S - triR);
      a[3] = triR;
    }
    const int count = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(n, 1), 4));
    const bool isBottom = row == bottomRow;
    const bool isTop = row == topRow;
    for (int j = 0; j < count; ++j) {
      if (isBottom) a[j] = (a[j] * keepBottom) >> 8;
      if (isTop) a[j] = (a[j] * keepTop) >> 8;
    }
    // Capped only after the end-row scaling, so the scaling acts on the full share: 300 at half a
    // row gives 150, not 127.
    if (n == 2) a[1] = std::min<std::int64_t>(255, a[1]);
    for (int j = 0; j < count; ++j)
      plot(swapped, row, c0 + j, static_cast<std::int32_t>(std::clamp<std::int64_t>(a[j], 0, 255)), isBottom || isTop);
  }
}

void ThinStroker::drawSegment(float x0, float y0, float x1, float y1, const LineParameters& p) {
  const float dx = x1 - x0, dy = y1 - y0;
  // The axis with the larger delta becomes the major one, which keeps the slope per row within 1;
  // ties go to y. Reciprocals and slopes are passed in the matching order.
  if (std::fabs(dx) <= std::fabs(dy)) drawMajor(false, x0, y0, x1, y1, dx, dy, p.inverseDy, p.dxPerDy, p.dyPerDx);
  else drawMajor(true, y0, x0, y1, x1, dy, dx, p.inverseDx, p.dyPerDx, p.dxPerDy);
}

void ThinStroker::draw() {
  float px0 = kSentinel, py0 = kSentinel, px1 = kSentinel, py1 = kSentinel;
  for (const Segment& segment : segments_) {
    const auto x0 = static_cast<float>(segment.x0), y0 = static_cast<float>(segment.y0);
    const auto x1 = static_cast<float>(segment.x1), y1 = static_cast<float>(segment.y1);
    const float dx = x1 - x0, dy = y1 - y0;
    const float pdx = px1 - px0, pdy = py1 - py0;
    LineParameters p = lineParameters(dx, dy);
    float sx = x0, sy = y0;
    bool extended = false;
    const bool horizontal = std::fabs(dy) < std::fabs(dx);
    const bool previousHorizontal = std::fabs(pdy) < std::fabs(pdx);
    // Only a joint where the path keeps its direction on both axes but the major axis changes is
    // extended, since there the end rows of one line run across those of the other.
    if (x0 == px1 && y0 == py1 && sameStrictSign(dx, pdx) && sameStrictSign(dy, pdy) &&
        horizontal != previousHorizontal) {
      // Close the joint: start half a pixel back along the major axis.
      extended = true;
      if (!horizontal) {
        const float s = sign(dy);
        // The start moves back along the line itself, so its slope still holds: from (10, 10) to
        // (12, 20) it moves to (9.9, 9.5). Only the reciprocal of the now longer major delta has
        // to be renewed.
        sy = y0 - 0.5f * s;
        sx = x0 - 0.5f * s * p.dxPerDy;
        const float major = dy + 0.5f * s;
        p.inverseDy = 1.0f / major;
        const float minor = x1 - sx;
        // If the minor delta comes out larger, drawSegment picks the other axis, which then needs
        // its own values.
        if (std::fabs(major) < std::fabs(minor)) p.inverseDx = 1.0f / minor, p.dyPerDx = (y1 - sy) / minor;
      } else {
        const float s = sign(dx);
        sx = x0 - 0.5f * s;
        sy = y0 - 0.5f * s * p.dyPerDx;
        const float major = dx + 0.5f * s;
        p.inverseDx = 1.0f / major;
        const float minor = y1 - sy;
        if (std::fabs(major) < std::fabs(minor)) p.inverseDy = 1.0f / minor, p.dxPerDy = (x1 - sx) / minor;
      }
    }
    if (segment.joinOnly) {
      // Only the half-pixel stub before the start point is drawn. The sentinels are then restored
      // so that the next figure does not join on to this one.
      if (extended) drawSegment(sx, sy, x0, y0, p);
      px0 = py0 = px1 = py1 = kSentinel;
      continue;
    }
    drawSegment(sx, sy, x1, y1, p);
    px0 = x0, py0 = y0, px1 = x1, py1 = y1;
  }
  // With no segments the bounds still hold their 1e300 starting values, which do not fit a float,
  // and the mask is all zero anyway.
  if (!segments_.empty()) clearOutsideBounds();
}

void ThinStroker::clearOutsideBounds() {
  // The band is at least a pixel wide even for thinner strokes, so it can spill past the real
  // outline. An upright line at 10.75 of width 0.5 ends at 11, so its coverage in column 11 is
  // removed.
  const float minX = static_cast<float>(minX_) - halfWidth_, maxX = static_cast<float>(maxX_) + halfWidth_;
  const float minY = static_cast<float>(minY_) - halfWidth_, maxY = static_cast<float>(maxY_) + halfWidth_;
  for (std::int32_t row = 0; row < height_; ++row) {
    std::uint8_t* line = mask_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width_);
    if (static_cast<float>(height_ - 1 - row) >= maxY || static_cast<float>(height_ - row) <= minY) {
      std::fill(line, line + width_, 0);
      continue;
    }
    for (std::int32_t k = 0; k < width_; ++k)
      if (static_cast<float>(k + 1) <= minX || static_cast<float>(k) >= maxX) line[k] = 0;
  }
}

std::uint8_t* ThinStroker::spans() {
  std::vector<BitmapRect> spans;
  for (std::int32_t row = 0; row < height_; ++row) {
    const std::uint8_t* line = mask_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width_);
    for (std::int32_t k = 0; k < width_;) {
      const std::uint8_t value = line[k];
      std::int32_t end = k + 1;
      while (end < width_ && line[end] == value) ++end;
      // Runs of equal coverage within one row become one-pixel-high rectangles, and empty runs are
      // left out.
      if (value != 0) spans.push_back({k, row, end - k, 1, value});
      k = end;
    }
  }
  return spanListBlock(spans);
}

}  // namespace

std::uint8_t* bitmapThinStroke(const double* path, std::int32_t count, std::int32_t width, std::int32_t height,
                               double strokeWidth, double tolerance) {
  if (path == nullptr || count < 0 || width < 1 || height < 1) return nullptr;
  ThinStroker stroker(width, height, strokeWidth, tolerance);
  if (!stroker.walk(path, count)) return nullptr;
  stroker.draw();
  return stroker.spans();
}

}  // namespace tarvo::render::media
