#pragma once

#include "coverage.h"
#include "snapped_outline.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarvo::raster {

// Exact-area coverage of a snapped outline (every vertex on a quarter-pixel row), swept in
// quarter-pixel strips: in each strip the edges are walked left to right under the fill
// rule and only the outermost edges of each covered run count, as Skia's analytic
// anti-aliasing counts them. Contours that overlap (a stroke's pieces at its joins, a path
// crossing itself) thus cover a pixel once, where summing each edge's area counts the
// overlap twice. One per raster thread: it keeps its scratch rows.
class AreaSweep {
 public:
  // Writes the coverage into mask->coverage (already zeroed) over mask->area.
  void fill(const SnappedOutline& outline, bool evenOdd, Mask* mask);

 private:
  struct Edge {
    double x0, y0, x1, y1;  // y0 < y1, both on the quarter-pixel grid
    double slope;           // dx/dy
    int winding;
  };
  struct Crossing {
    double top, bottom;  // x at the strip's top and bottom
    double order;        // top + bottom: crossings are walked by their mid x
    int winding;
    int edge;  // its index in edges_
  };
  void sortCrossings();
  bool keepOrder() const;
  // amount: the span's height, negative for a run's right edge.
  [[gnu::always_inline]] void addEdgeArea(const Crossing& c, double amount, int left, int right);
  void touch(int col) {
    touched_[size_t(col) >> 6] |= uint64_t(1) << (col & 63);
    firstWord_ = std::min(firstWord_, col >> 6);
    lastWord_ = std::max(lastWord_, col >> 6);
  }
  void touchRange(int from, int to) {  // [from, to), from < to
    const int fromWord = from >> 6, lastWord = (to - 1) >> 6;
    const uint64_t fromBits = ~uint64_t(0) << (from & 63), toBits = ~uint64_t(0) >> (63 - ((to - 1) & 63));
    if (fromWord == lastWord) {
      touched_[size_t(fromWord)] |= fromBits & toBits;
    } else {
      touched_[size_t(fromWord)] |= fromBits;
      for (int w = fromWord + 1; w < lastWord; ++w) touched_[size_t(w)] = ~uint64_t(0);
      touched_[size_t(lastWord)] |= toBits;
    }
    firstWord_ = std::min(firstWord_, from >> 6);
    lastWord_ = std::max(lastWord_, (to - 1) >> 6);
  }

  std::vector<Edge> edges_;
  std::vector<uint32_t> firstStrip_;  // per edge: the strip of the area it begins in
  std::vector<uint32_t> stripStart_;  // per strip: where its edges begin in byStrip_
  std::vector<uint32_t> fillAt_;
  std::vector<int> byStrip_;  // the edges by the strip they begin in
  std::vector<int> active_;
  std::vector<Crossing> crossings_;
  std::vector<double> partial_, cover_;  // per column of the area (cover as differences)
  std::vector<uint64_t> touched_;        // per column of the area: a bit once this row's edges touch it
  int firstWord_ = 0, lastWord_ = -1;    // the touched_ words this row set bits in
};

}  // namespace tarvo::raster
