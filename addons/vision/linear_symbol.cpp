#include "linear_symbol.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvo::vision {
namespace {

PixelPointD operator+(PixelPointD a, PixelPointD b) { return {a.x + b.x, a.y + b.y}; }
PixelPointD operator-(PixelPointD a, PixelPointD b) { return {a.x - b.x, a.y - b.y}; }
PixelPointD operator*(double s, PixelPointD p) { return {s * p.x, s * p.y}; }
double dot(PixelPointD a, PixelPointD b) { return a.x * b.x + a.y * b.y; }
double cross(PixelPointD a, PixelPointD b) { return a.x * b.y - a.y * b.x; }
double length(PixelPointD p) { return std::hypot(p.x, p.y); }

enum Corner { kTopLeft = 0, kTopRight = 1, kBottomRight = 2, kBottomLeft = 3 };

// A symbol's own axes: `along` runs from the start of the code to its end, `across` from its
// first line towards its last one.
struct Frame {
  PixelPointD origin, along, across;
};

Frame frameOf(const LinearSymbol& s) {
  PixelPointD along = s.corners[kTopRight] - s.corners[kTopLeft];
  if (length(along) < 1) along = s.corners[kBottomRight] - s.corners[kBottomLeft];
  along = length(along) < 1 ? PixelPointD{1, 0} : (1 / length(along)) * along;
  PixelPointD across{-along.y, along.x};
  const PixelPointD firstToLast =
      0.5 * (s.corners[kBottomLeft] + s.corners[kBottomRight]) - 0.5 * (s.corners[kTopLeft] + s.corners[kTopRight]);
  if (dot(firstToLast, across) < 0) across = -1.0 * across;
  return {s.corners[kTopLeft], along, across};
}

struct Range {
  double low = 0, high = 0;
  double size() const { return high - low; }
};

Range projected(const LinearSymbol& s, PixelPointD origin, PixelPointD axis) {
  Range r{1e300, -1e300};
  for (const auto& corner : s.corners) {
    const double v = dot(corner - origin, axis);
    r.low = std::min(r.low, v);
    r.high = std::max(r.high, v);
  }
  return r;
}

// One line of a symbol, from the start of the code to its end.
struct Line {
  PixelPointD start, end;
};

double sampleAt(const GreyImage& image, PixelPointD p, bool& inside) {
  const double x = p.x, y = p.y;  // the reader's points are pixel indices
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  if (x0 < 0 || y0 < 0 || x0 + 1 >= image.width || y0 + 1 >= image.height) {
    inside = false;
    return 255;
  }
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int px, int py) { return double(image.pixels[std::size_t(py) * image.width + px]); };
  return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
         fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

// The line's pixels, one sample a pixel, thresholded at half its contrast; empty when the line
// leaves the image or shows too little contrast to hold bars.
std::vector<bool> barsOn(const GreyImage& image, const Line& line, double minimumContrast) {
  const int count = std::max(16, static_cast<int>(std::lround(length(line.end - line.start))));
  std::vector<double> values(count);
  bool inside = true;
  double low = 255, high = 0;
  for (int i = 0; i < count; ++i) {
    values[i] = sampleAt(image, line.start + (double(i) / (count - 1)) * (line.end - line.start), inside);
    low = std::min(low, values[i]);
    high = std::max(high, values[i]);
  }
  if (!inside || high - low < minimumContrast) return {};
  std::vector<bool> bars(count);
  for (int i = 0; i < count; ++i) bars[i] = values[i] < (low + high) / 2;
  return bars;
}

double agreement(const std::vector<bool>& a, const std::vector<bool>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  return double(same) / double(a.size());
}

// How many whole pixels the line can move by `step` (one pixel across the bars, following
// their slant) and still show the bars it shows now.
int reachAlongBars(const GreyImage& image, Line line, PixelPointD step) {
  constexpr double kMinimumContrast = 48;  // of 255: below this the bars have faded out
  constexpr double kSameBars = 0.85;       // neighbouring lines of one code agree this much
  std::vector<bool> previous = barsOn(image, line, kMinimumContrast);
  if (previous.empty()) return 0;
  const int limit = image.width + image.height;
  int reach = 0;
  while (reach < limit) {
    line = {line.start + step, line.end + step};
    std::vector<bool> next = barsOn(image, line, kMinimumContrast);
    if (agreement(previous, next) < kSameBars) break;
    previous = std::move(next);
    ++reach;
  }
  return reach;
}

}  // namespace

bool isSameSymbol(const LinearSymbol& known, const LinearSymbol& found) {
  if (known.format != found.format || known.text != found.text) return false;
  const Frame k = frameOf(known), f = frameOf(found);
  if (std::abs(dot(k.along, f.along)) < std::cos(15 * 3.14159265358979 / 180)) return false;
  const Range knownAlong = projected(known, k.origin, k.along), foundAlong = projected(found, k.origin, k.along);
  const double overlap = std::min(knownAlong.high, foundAlong.high) - std::max(knownAlong.low, foundAlong.low);
  if (overlap < 0.5 * std::min(knownAlong.size(), foundAlong.size())) return false;
  const Range knownAcross = projected(known, k.origin, k.across), foundAcross = projected(found, k.origin, k.across);
  const double gap = std::max({0.0, foundAcross.low - knownAcross.high, knownAcross.low - foundAcross.high});
  return gap < 0.5 * knownAlong.size();
}

LinearSymbol mergedSymbol(const LinearSymbol& known, const LinearSymbol& found) {
  const Frame k = frameOf(known);
  const bool reversed = dot(frameOf(found).along, k.along) < 0;
  auto line = [](const LinearSymbol& s, Corner start, Corner end, bool swap) {
    return swap ? Line{s.corners[end], s.corners[start]} : Line{s.corners[start], s.corners[end]};
  };
  const Line lines[] = {line(known, kTopLeft, kTopRight, false), line(known, kBottomLeft, kBottomRight, false),
                        line(found, kTopLeft, kTopRight, reversed), line(found, kBottomLeft, kBottomRight, reversed)};
  auto across = [&](const Line& l) { return dot(0.5 * (l.start + l.end) - k.origin, k.across); };
  const Line* first = &lines[0];
  const Line* last = &lines[0];
  for (const Line& l : lines) {
    if (across(l) < across(*first)) first = &l;
    if (across(l) > across(*last)) last = &l;
  }
  LinearSymbol merged = known;
  merged.corners[kTopLeft] = first->start;
  merged.corners[kTopRight] = first->end;
  merged.corners[kBottomRight] = last->end;
  merged.corners[kBottomLeft] = last->start;
  return merged;
}

LinearSymbol rectified(const LinearSymbol& symbol) {
  const Frame f = frameOf(symbol);
  const Range along = projected(symbol, f.origin, f.along), across = projected(symbol, f.origin, f.across);
  auto at = [&](double a, double c) { return f.origin + a * f.along + c * f.across; };
  LinearSymbol box = symbol;
  box.corners[kTopLeft] = at(along.low, across.low);
  box.corners[kTopRight] = at(along.high, across.low);
  box.corners[kBottomRight] = at(along.high, across.high);
  box.corners[kBottomLeft] = at(along.low, across.high);
  return box;
}

namespace {

bool isPlausible(const PixelPointD (&q)[4]) {
  double turning = 0;
  for (int i = 0; i < 4; ++i) {
    const double turn = cross(q[(i + 1) % 4] - q[i], q[(i + 2) % 4] - q[(i + 1) % 4]);
    if (turn == 0 || (turning != 0 && (turn > 0) != (turning > 0))) return false;  // not one way round
    turning = turn;
  }
  double area = 0;
  for (int i = 0; i < 4; ++i) area += cross(q[i], q[(i + 1) % 4]);
  if (std::abs(area) / 2 < 4) return false;
  // A rectangle seen nearly face on: opposite sides of similar lengths and directions, corners
  // near right angles.
  constexpr double kDegree = 3.14159265358979 / 180;
  for (int i = 0; i < 2; ++i) {
    const PixelPointD side = q[i + 1] - q[i], opposite = q[(i + 3) % 4] - q[(i + 2) % 4];
    const double a = length(side), b = length(opposite);
    if (a < 1 || b < 1 || std::max(a, b) > 1.3 * std::min(a, b)) return false;
    if (-dot(side, opposite) < std::cos(12 * kDegree) * a * b) return false;
  }
  for (int i = 0; i < 4; ++i) {
    const PixelPointD in = q[i] - q[(i + 3) % 4], out = q[(i + 1) % 4] - q[i];
    if (std::abs(dot(in, out)) > std::sin(20 * kDegree) * length(in) * length(out)) return false;
  }
  return true;
}

}  // namespace

bool plausibleCorners(PixelPointD (&corners)[4]) {
  if (isPlausible(corners)) return true;
  // Corners left at the origin were not found: one can be mended, more cannot.
  if (std::count_if(std::begin(corners), std::end(corners), [](PixelPointD p) { return p.x == 0 && p.y == 0; }) > 1)
    return false;
  for (int astray = 0; astray < 4; ++astray) {
    PixelPointD mended[4] = {corners[0], corners[1], corners[2], corners[3]};
    // The other three corners span a parallelogram; its fourth corner stands in for the stray one.
    mended[astray] = corners[(astray + 1) % 4] + corners[(astray + 3) % 4] - corners[(astray + 2) % 4];
    if (isPlausible(mended)) {
      for (int i = 0; i < 4; ++i) corners[i] = mended[i];
      return true;
    }
  }
  return false;
}

LinearSymbol extendedAlongBars(const GreyImage& image, const LinearSymbol& symbol) {
  const Frame f = frameOf(symbol);
  // Bars of a turned code cross the scan lines aslant: follow the slant the lines show.
  const PixelPointD firstToLast = symbol.corners[kBottomLeft] - symbol.corners[kTopLeft];
  const double acrossDistance = dot(firstToLast, f.across);
  const double slant = acrossDistance >= 2 ? dot(firstToLast, f.along) / acrossDistance : 0;
  const PixelPointD down = f.across + slant * f.along;

  LinearSymbol extended = symbol;
  const Line first{symbol.corners[kTopLeft], symbol.corners[kTopRight]};
  const Line last{symbol.corners[kBottomLeft], symbol.corners[kBottomRight]};
  const int up = reachAlongBars(image, first, -1.0 * down);
  const int below = reachAlongBars(image, last, down);
  extended.corners[kTopLeft] = first.start - double(up) * down;
  extended.corners[kTopRight] = first.end - double(up) * down;
  extended.corners[kBottomLeft] = last.start + double(below) * down;
  extended.corners[kBottomRight] = last.end + double(below) * down;
  return extended;
}

std::size_t paintOver(GreyImage& image, const LinearSymbol& symbol) {
  const Frame f = frameOf(symbol);
  const double codeLength = projected(symbol, f.origin, f.along).size();
  // Past both ends by less than the quiet zone a 1-D code keeps, so neighbours stay whole;
  // across by enough to take the blurred edge of the bars.
  const double pastEnds = std::max(3.0, codeLength / 16);
  const double pastEdges = std::max(4.0, codeLength / 20);
  const PixelPointD quad[4] = {
      symbol.corners[kTopLeft] - pastEnds * f.along - pastEdges * f.across,
      symbol.corners[kTopRight] + pastEnds * f.along - pastEdges * f.across,
      symbol.corners[kBottomRight] + pastEnds * f.along + pastEdges * f.across,
      symbol.corners[kBottomLeft] - pastEnds * f.along + pastEdges * f.across,
  };
  double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
  for (const auto& p : quad) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  const int x0 = std::max(0, static_cast<int>(std::floor(left)));
  const int x1 = std::min(image.width - 1, static_cast<int>(std::ceil(right)));
  const int y0 = std::max(0, static_cast<int>(std::floor(top)));
  const int y1 = std::min(image.height - 1, static_cast<int>(std::ceil(bottom)));
  std::size_t changed = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const PixelPointD centre{double(x), double(y)};
      int positive = 0, negative = 0;
      for (int i = 0; i < 4; ++i) {
        const double side = cross(quad[(i + 1) % 4] - quad[i], centre - quad[i]);
        positive += side > 0;
        negative += side < 0;
      }
      if (positive != 0 && negative != 0) continue;  // outside the quadrilateral
      std::uint8_t& pixel = image.pixels[std::size_t(y) * image.width + x];
      if (pixel != 255) {
        pixel = 255;
        ++changed;
      }
    }
  }
  return changed;
}

}  // namespace tarvo::vision
