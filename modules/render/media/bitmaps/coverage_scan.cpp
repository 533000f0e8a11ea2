/*
 * Converts a path into anti-aliased coverage spans by summing signed areas per pixel in 12-bit
 * fixed point. Once pathIsValid accepts the path, walk flattens it into clipped edges. sweep then
 * goes through the pixel rows in rising y and cuts a row into bands at edge ends and crossings,
 * and band adds areas to one shared row of cells. finishRow turns those cells into alpha runs for
 * emitSpan and zeroes them for the next row. Rows are flipped on output, path row 0 becoming
 * height - 1, so spans come out with falling y.
 */
#include "media/bitmaps/coverage_scan.h"

#include <algorithm>
#include <cmath>

#include "media/bitmaps/path_verbs.h"

namespace tarvo::render::media {
namespace {

constexpr std::int64_t kOne = 4096;  // one pixel in 12-bit fixed point

std::int64_t toFixed(double v) { return truncToInt64(std::floor(v * 4096.0 + 0.5)); }

// C++ division truncates towards zero; the correction rounds down instead, so -7 / 2 gives -4. The
// quotient must fit 64 bits.
std::int64_t floorDiv(__int128 numerator, std::int64_t denominator) {
  __int128 q = numerator / denominator;
  if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) --q;
  return static_cast<std::int64_t>(q);
}

struct Edge {
  std::int64_t xTop;
  // The edge covers top <= y < bottom; addLine drops pieces with equal ends, so bottom is greater
  // than top.
  std::int64_t top;
  std::int64_t bottom;
  std::int64_t xStep;  // x per unit of y, 12 fraction bits
  std::int64_t yStep;  // y per unit of x, 12 fraction bits
  std::int64_t x;      // at the top of the next band
  std::int32_t direction;

  std::int64_t xAt(std::int64_t y) const { return xTop + ((xStep * (y - top)) >> 12); }
};

// Holds the edges and one row of cells, in units where a full pixel is 2^28: 4096 x 4096 area
// units times 16. Hence the x 8 for triangles and the x 65536 for a whole column width. One
// converter serves one walk followed by one sweep.
class ScanConverter {
 public:
  // The touched range starts empty, with the minimum above the maximum. Cell index width is a
  // guard column for edges lying on the right border; it is never turned into a span.
  explicit ScanConverter(const CoverageOptions& options)
      : options_(options), cells_(static_cast<std::size_t>(options.width) + 2, 0), minTouched_(options.width + 1) {}

  void walk(const double* path, std::int32_t count);
  void sweep(std::vector<BitmapRect>& spans);
  double coveredArea() const { return static_cast<double>(area_) / 268435456.0; }

 private:
  void addLine(double ax, double ay, double bx, double by);
  void flattenCubic(const double* p, int depth);
  void addCell(std::int64_t column, std::int64_t value);
  void edgeArea(const Edge& edge, std::int64_t xt, std::int64_t xb, std::int64_t bandTop, std::int64_t bandBottom,
                std::int64_t sign);
  void fillBetween(std::int64_t from, std::int64_t to, std::int64_t bandHeight);
  void band(const std::vector<std::size_t>& active, std::int64_t bandTop, std::int64_t bandBottom);
  void finishRow(std::int64_t row, std::vector<BitmapRect>& spans);

  CoverageOptions options_;
  std::vector<Edge> edges_;
  std::vector<std::int64_t> cells_;
  std::int64_t minTouched_;
  std::int64_t maxTouched_ = -1;
  std::int64_t area_ = 0;  // every converted cell, a full pixel being 2^28
  // One band's edges with their x at the band middle, kept to reuse the storage.
  struct BandEntry {
    std::int64_t middle;
    std::int64_t xStep;
    std::size_t index;
  };
  std::vector<BandEntry> bandOrder_;
};

// Cuts a line at the bitmap's four borders and stores the pieces as edges. Pieces above or below
// are dropped; pieces to the left or right become vertical edges on that border, because band
// needs them for the winding and for ending a filled stretch. In a 4 x 4 bitmap, (-2, 0) to (2, 4)
// becomes x = 0 over y 0 to 2, then (0, 2) to (2, 4).
void ScanConverter::addLine(double ax, double ay, double bx, double by) {
  const double height = options_.height;
  const double width = options_.width;
  if (ay == by || (ay <= 0 && by <= 0) || (ay >= height && by >= height)) return;
  double params[6] = {0.0, 1.0};
  int n = 2;
  const auto crossing = [&](double from, double to, double at) {
    if (from == to) return;
    const double t = (at - from) / (to - from);
    if (t > 0.0 && t < 1.0) params[n++] = t;
  };
  crossing(ay, by, 0.0);
  crossing(ay, by, height);
  crossing(ax, bx, 0.0);
  crossing(ax, bx, width);
  for (int i = 1; i < n; ++i)  // at most six parameters
    for (int j = i; j > 0 && params[j] < params[j - 1]; --j) std::swap(params[j], params[j - 1]);
  const auto at = [](double a, double b, double t) { return t == 0.0 ? a : (t == 1.0 ? b : a + (b - a) * t); };
  for (int i = 0; i + 1 < n; ++i) {
    const double t0 = params[i], t1 = params[i + 1];
    if (t0 == t1) continue;
    const double tm = (t0 + t1) / 2;
    const double ym = at(ay, by, tm);
    if (ym <= 0 || ym >= height) continue;
    const double xm = at(ax, bx, tm);
    double x0, x1;
    if (xm <= 0) {
      x0 = x1 = 0;
    } else if (xm >= width) {
      x0 = x1 = width;
    } else {
      x0 = at(ax, bx, t0);
      x1 = at(ax, bx, t1);
    }
    const std::int64_t fx0 = toFixed(x0), fy0 = toFixed(at(ay, by, t0));
    const std::int64_t fx1 = toFixed(x1), fy1 = toFixed(at(ay, by, t1));
    // A piece whose ends round to the same fixed y has no height and would divide by zero below.
    if (fy0 == fy1) continue;
    Edge edge{};
    const bool firstIsTop = fy0 < fy1;
    edge.top = firstIsTop ? fy0 : fy1;
    edge.bottom = firstIsTop ? fy1 : fy0;
    edge.xTop = firstIsTop ? fx0 : fx1;
    const std::int64_t xBottom = firstIsTop ? fx1 : fx0;
    edge.direction = firstIsTop ? 1 : -1;
    const std::int64_t dx = xBottom - edge.xTop;
    const std::int64_t dy = edge.bottom - edge.top;
    edge.yStep = dx == 0 ? 0 : (dy * kOne) / dx;
    // An edge whose y step truncates to 0 could not be followed from column to column, so it
    // becomes a vertical at its middle x, which covers about the same area.
    if (edge.yStep == 0) {
      edge.xTop = (edge.xTop + xBottom) >> 1;  // vertical, or flatter than 1/4096
      edge.xStep = 0;
    } else {
      edge.xStep = (dx * kOne) / dy;
    }
    edge.x = edge.xTop;
    edges_.push_back(edge);
  }
}

// Halves the curve until its second differences are small enough for a straight line. A split
// reduces them to a quarter or less: at tolerance 0.25 the limit is about 0.0667, so a bend of 1
// needs at most two splits (1/16 = 0.0625). Depth 24 ends the recursion if the limit is not
// reached.
void ScanConverter::flattenCubic(const double* p, int depth) {
  const double flatness = std::fmax(options_.tolerance, 0.25) / 3.75;
  double bend = 0.0;
  for (int axis = 0; axis < 2; ++axis) {
    bend = std::max(bend, std::fabs(p[axis] - 2 * p[2 + axis] + p[4 + axis]));
    bend = std::max(bend, std::fabs(p[2 + axis] - 2 * p[4 + axis] + p[6 + axis]));
  }
  if (flatness >= bend || depth >= 24) {
    addLine(p[0], p[1], p[6], p[7]);
    return;
  }
  // A piece wholly below or above the bitmap would only add lines that are all dropped.
  const double height = options_.height;
  // Pieces to the left or right must not be dropped this way, because addLine turns them into
  // border edges that carry winding.
  if ((p[1] <= 0 && p[3] <= 0 && p[5] <= 0 && p[7] <= 0) ||
      (p[1] >= height && p[3] >= height && p[5] >= height && p[7] >= height))
    return;
  double first[8], second[8];
  for (int axis = 0; axis < 2; ++axis) {
    const double p01 = (p[axis] + p[2 + axis]) / 2, p12 = (p[2 + axis] + p[4 + axis]) / 2;
    const double p23 = (p[4 + axis] + p[6 + axis]) / 2;
    const double p012 = (p01 + p12) / 2, p123 = (p12 + p23) / 2;
    const double mid = (p012 + p123) / 2;
    first[axis] = p[axis], first[2 + axis] = p01, first[4 + axis] = p012, first[6 + axis] = mid;
    second[axis] = mid, second[2 + axis] = p123, second[4 + axis] = p23, second[6 + axis] = p[6 + axis];
  }
  flattenCubic(first, depth + 1);
  flattenCubic(second, depth + 1);
}

// Ignores the result of readPathVerb and reads points without a bounds check, so the path must
// have passed pathIsValid. Subpaths left open are closed by a line back to their start, before the
// next move and at the end.
void ScanConverter::walk(const double* path, std::int32_t count) {
  double cx = 0, cy = 0, sx = 0, sy = 0;
  bool open = false;
  for (std::int32_t at = 0; at < count;) {
    PathVerb verb{};
    readPathVerb(path[at], verb);
    const double* p = path + at + 1;
    at += 1 + 2 * pathVerbPoints(verb);
    switch (verb) {
      case PathVerb::kMove:
        if (open) addLine(cx, cy, sx, sy);
        cx = sx = p[0];
        cy = sy = p[1];
        open = true;
        break;
      case PathVerb::kLine:
        addLine(cx, cy, p[0], p[1]);
        cx = p[0], cy = p[1];
        break;
      case PathVerb::kQuad: {
        // The same curve as a cubic: the inner points lie two thirds of the way from the ends to
        // the control point, so 0, 3, 6 becomes 0, 2, 4, 6.
        const double cubic[8] = {cx,
                                 cy,
                                 cx + ((p[0] - cx) * 2) / 3,
                                 cy + ((p[1] - cy) * 2) / 3,
                                 p[2] + ((p[0] - p[2]) * 2) / 3,
                                 p[3] + ((p[1] - p[3]) * 2) / 3,
                                 p[2],
                                 p[3]};
        flattenCubic(cubic, 0);
        cx = p[2], cy = p[3];
        break;
      }
      case PathVerb::kCubic: {
        const double cubic[8] = {cx, cy, p[0], p[1], p[2], p[3], p[4], p[5]};
        flattenCubic(cubic, 0);
        cx = p[4], cy = p[5];
        break;
      }
      case PathVerb::kClose:
        addLine(cx, cy, sx, sy);
        cx = sx, cy = sy;
        break;
    }
  }
  if (open) addLine(cx, cy, sx, sy);
}

void ScanConverter::addCell(std::int64_t column, std::int64_t value) {
  if (column < 0 || column > options_.width) return;
  cells_[static_cast<std::size_t>(column)] += value;
  minTouched_ = std::min(minTouched_, column);
  maxTouched_ = std::max(maxTouched_, column);
}

// 16 x the signed area between the band top, the edge and the vertical through its bottom x,
// column by column.
void ScanConverter::edgeArea(const Edge& edge, std::int64_t xt, std::int64_t xb, std::int64_t bandTop,
                             std::int64_t bandBottom, std::int64_t sign) {
  // sign is 1 where the edge enters the shape and -1 where it leaves, correcting the rectangles of
  // fillBetween, which run between bottom x positions. Moving right from 0 to 2048 over a full row
  // adds 4096 x 2048 x 8 = 2^26, a quarter pixel.
  const std::int64_t first = xt >> 12;
  const std::int64_t last = xb >> 12;
  if (first == last) {
    addCell(first, sign * (bandBottom - bandTop) * (xb - xt) * 8);
    return;
  }
  if (xb > xt) {
    const std::int64_t boundary = (first + 1) * kOne;
    // The y where the edge meets the first column boundary. One column further is one yStep more,
    // so inner columns are trapezoids: the height at the entry side plus half a step.
    std::int64_t y = edge.top + ((edge.yStep * (boundary - edge.xTop)) >> 12);
    addCell(first, (boundary - xt) * sign * (y - bandTop) * 8);
    for (std::int64_t column = first + 1; column < last; ++column, y += edge.yStep)
      addCell(column, sign * ((y - bandTop) * 65536 + edge.yStep * 32768));
    addCell(last, sign * (xb - last * kOne) * (bandBottom + y - 2 * bandTop) * 8);
  } else {
    const std::int64_t boundary = first * kOne;
    std::int64_t y = edge.top + ((edge.yStep * (boundary - edge.xTop)) >> 12);
    addCell(first, (boundary - xt) * sign * (y - bandTop) * 8);
    for (std::int64_t column = first - 1; column > last; --column, y -= edge.yStep)
      addCell(column, -sign * ((y - bandTop) * 65536 - edge.yStep * 32768));
    addCell(last, sign * (xb - (last + 1) * kOne) * (bandBottom + y - 2 * bandTop) * 8);
  }
}

// Adds the rectangle between two x positions. For a full row from 1024 to 6144, column 0 gets 3072
// x 65536 (0.75 pixel) and column 1 gets 4096 x 2048 x 16 (half a pixel).
void ScanConverter::fillBetween(std::int64_t from, std::int64_t to, std::int64_t bandHeight) {
  const std::int64_t l = std::max<std::int64_t>(from, 0);
  const std::int64_t r = std::min<std::int64_t>(static_cast<std::int64_t>(options_.width) * kOne, to);
  if (r <= l) return;
  const std::int64_t left = l >> 12, right = r >> 12;
  if (left == right) {
    addCell(left, bandHeight * (r - l) * 16);
    return;
  }
  addCell(left, (bandHeight - (bandHeight * (l & (kOne - 1))) / kOne) * 65536);
  for (std::int64_t column = left + 1; column < right; ++column) addCell(column, bandHeight * 65536);
  addCell(right, bandHeight * (r & (kOne - 1)) * 16);
}

// Walks the edges from left to right, tracking the winding. sweep has split the row at edge ends,
// so an edge that covers bandTop spans the whole band, and at crossings, so the order at the
// middle serves for all of it. Bands must come in rising y without gaps, because edge.x is left at
// this band's bottom for the next one.
void ScanConverter::band(const std::vector<std::size_t>& active, std::int64_t bandTop, std::int64_t bandBottom) {
  // Edges spanning the band, ordered by x at the band's middle, then by x step.
  std::vector<BandEntry>& order = bandOrder_;
  order.clear();
  for (std::size_t index : active) {
    const Edge& e = edges_[index];
    if (e.top <= bandTop && bandTop < e.bottom)
      order.push_back({e.xTop + ((e.xStep * (bandTop + bandBottom - 2 * e.top)) >> 13), e.xStep, index});
  }
  std::sort(order.begin(), order.end(), [](const BandEntry& a, const BandEntry& b) {
    return a.middle != b.middle ? a.middle < b.middle : a.xStep < b.xStep;
  });
  const auto inside = [&](std::int64_t winding) { return options_.evenOdd ? (winding & 1) != 0 : winding != 0; };
  std::int64_t winding = 0;
  bool havePrevious = false;
  std::int64_t previousBottomX = 0;
  for (const BandEntry& entry : order) {
    Edge& edge = edges_[entry.index];
    const std::int64_t xt = edge.x;
    const std::int64_t xb = edge.xAt(bandBottom);
    edge.x = xb;
    const bool before = inside(winding);
    winding += edge.direction;
    const bool after = inside(winding);
    // An edge within an overlap, say nonzero winding going from 1 to 2, adds no area of its own;
    // the fill below runs up to it and later continues from it.
    if (before != after) edgeArea(edge, xt, xb, bandTop, bandBottom, after ? 1 : -1);
    if (before && havePrevious && previousBottomX < xb) fillBetween(previousBottomX, xb, bandBottom - bandTop);
    previousBottomX = xb;
    havePrevious = true;
  }
}

// Turns cells into runs of equal alpha; runs of 0 are not emitted. A full cell of 2^28 gives 255
// either way, but half a pixel gives 127 with scale255 and 128 without.
void ScanConverter::finishRow(std::int64_t row, std::vector<BitmapRect>& spans) {
  const std::int64_t last = std::min<std::int64_t>(maxTouched_, options_.width - 1);
  const auto outputRow = static_cast<std::int32_t>(options_.height - 1 - row);
  std::int32_t runStart = 0, runValue = 0;
  const auto flush = [&](std::int64_t end) {
    if (runValue != 0) emitSpan(spans, {runStart, outputRow, static_cast<std::int32_t>(end - runStart), 1, runValue});
  };
  for (std::int64_t column = minTouched_; column <= last; ++column) {
    const std::int64_t cell = cells_[static_cast<std::size_t>(column)];
    area_ += cell;
    std::int32_t alpha = 0;
    if (cell >= 1)
      alpha =
          static_cast<std::int32_t>(std::min<std::int64_t>(255, options_.scale255 ? (cell * 255) >> 28 : cell >> 20));
    if (column == minTouched_ || alpha != runValue) {
      if (column != minTouched_) flush(column);
      runStart = static_cast<std::int32_t>(column);
      runValue = alpha;
    }
  }
  if (minTouched_ <= last) flush(last + 1);
  // Clears up to maxTouched_ rather than last, so the guard column is reset as well.
  for (std::int64_t column = minTouched_; column <= maxTouched_; ++column) cells_[static_cast<std::size_t>(column)] = 0;
  minTouched_ = options_.width + 1;
  maxTouched_ = -1;
}

void ScanConverter::sweep(std::vector<BitmapRect>& spans) {
  if (edges_.empty()) return;
  std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.top < b.top; });
  std::vector<std::size_t> active;
  std::vector<std::int64_t> splits;
  std::size_t next = 0;
  std::int64_t row = edges_.front().top >> 12;
  while (row < options_.height) {
    const std::int64_t rowTop = row * kOne;
    const std::int64_t rowBottom = rowTop + kOne;
    active.erase(
        std::remove_if(active.begin(), active.end(), [&](std::size_t i) { return edges_[i].bottom <= rowTop; }),
        active.end());
    while (next < edges_.size() && edges_[next].top < rowBottom) active.push_back(next++);
    if (active.empty()) {
      if (next == edges_.size()) break;
      row = edges_[next].top >> 12;
      continue;
    }
    splits.assign(1, rowBottom);
    for (std::size_t index : active) {
      const Edge& e = edges_[index];
      if (e.top > rowTop && e.top < rowBottom) splits.push_back(e.top);
      if (e.bottom > rowTop && e.bottom < rowBottom) splits.push_back(e.bottom);
    }
    for (std::size_t i = 0; i < active.size(); ++i) {
      for (std::size_t j = i + 1; j < active.size(); ++j) {
        const Edge& a = edges_[active[i]];
        const Edge& b = edges_[active[j]];
        const std::int64_t lo = std::max({a.top, b.top, rowTop});
        const std::int64_t hi = std::min({a.bottom, b.bottom, rowBottom});
        if (lo >= hi) continue;
        const std::int64_t atLo = a.xAt(lo) - b.xAt(lo);
        const std::int64_t atHi = a.xAt(hi) - b.xAt(hi);
        if (!((atLo > 0 && atHi < 0) || (atLo < 0 && atHi > 0))) continue;
        const std::int64_t denominator = a.xStep - b.xStep;
        if (denominator == 0) continue;
        // Solves for the y where both edges have the same x. Edges starting at y 0 from x 0 and
        // 4096, with steps 4096 and -4096, give 16777216 / 8192 = 2048, and the split goes to
        // 2049, the first unit past the crossing.
        const __int128 numerator = static_cast<__int128>(a.top) * a.xStep +
                                   static_cast<__int128>(b.xTop - a.xTop) * kOne -
                                   static_cast<__int128>(b.top) * b.xStep;
        const std::int64_t crossing = floorDiv(numerator, denominator);
        if (crossing >= lo && crossing + 1 < hi) splits.push_back(crossing + 1);
      }
    }
    std::sort(splits.begin(), splits.end());
    splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
    std::int64_t bandTop = rowTop;
    for (std::int64_t bandBottom : splits) {
      band(active, bandTop, bandBottom);
      bandTop = bandBottom;
    }
    finishRow(row, spans);
    ++row;
  }
}

// Checks every verb before anything is drawn, so an invalid path leaves no coverage.
bool pathIsValid(const double* path, std::int32_t count) {
  bool moved = false;
  for (std::int32_t at = 0; at < count;) {
    PathVerb verb{};
    if (!readPathVerb(path[at], verb)) return false;
    if (verb != PathVerb::kMove && !moved) return false;
    const std::int32_t values = 2 * pathVerbPoints(verb);
    if (values > count - at - 1) return false;
    for (std::int32_t n = 1; n <= values; ++n)
      if (!std::isfinite(path[at + n])) return false;
    moved = true;
    at += 1 + values;
  }
  return true;
}

}  // namespace

double scanCoveredArea(const double* path, std::int32_t count, const CoverageOptions& options) {
  if (count < 0 || (count > 0 && path == nullptr) || !pathIsValid(path, count)) return -1.0;
  ScanConverter converter(options);
  converter.walk(path, count);
  std::vector<BitmapRect> spans;
  converter.sweep(spans);
  return converter.coveredArea();
}

// Appends a one-row span (span.h is ignored) or grows the last record. Rows must arrive with
// falling y, since vertical merging looks for last.y == span.y + 1: row 1 then row 0, both at x 0,
// 3 wide and alpha 255, become one record at y 0 with h 2. Just the last two records are looked
// at, so equal rows of several separate spans stay apart.
void emitSpan(std::vector<BitmapRect>& spans, const BitmapRect& span) {
  if (!spans.empty()) {
    BitmapRect& last = spans.back();
    if (last.y == span.y && last.h == 1 && last.alpha == span.alpha && last.x + last.w == span.x) {
      last.w += span.w;
      // A widened row may now match the record before it, which its first part alone did not.
      if (spans.size() >= 2) {
        BitmapRect& before = spans[spans.size() - 2];
        if (before.x == last.x && before.w == last.w && before.alpha == last.alpha && before.y == span.y + 1) {
          before.y = span.y;
          before.h += 1;
          spans.pop_back();
        }
      }
      return;
    }
    if (last.x == span.x && last.w == span.w && last.alpha == span.alpha && last.y == span.y + 1) {
      last.y = span.y;
      last.h += 1;
      return;
    }
  }
  spans.push_back({span.x, span.y, span.w, 1, span.alpha});
}

// Appends to spans without clearing them; an invalid path leaves them untouched. An empty path is
// valid and adds nothing.
bool scanConvertPath(const double* path, std::int32_t count, const CoverageOptions& options,
                     std::vector<BitmapRect>& spans) {
  if (count < 0 || (count > 0 && path == nullptr) || !pathIsValid(path, count)) return false;
  ScanConverter converter(options);
  converter.walk(path, count);
  converter.sweep(spans);
  return true;
}

}  // namespace tarvo::render::media
