#pragma once

#include "coverage.h"
#include "snapped_outline.h"

#include <vector>

namespace tarvo::raster {

// Exact-area coverage of a snapped outline (every vertex on a quarter-pixel row), swept in
// quarter-pixel strips: in each strip the edges are walked left to right under the fill
// rule and only the outermost edges of each covered run count, as the library's analytic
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
        int winding;
    };
    struct Crossing {
        double top, bottom;  // x at the strip's top and bottom
        int winding;
    };
    void addEdgeArea(const Crossing& c, double sign, int left, int right);

    std::vector<Edge> edges_;
    std::vector<std::vector<int>> starting_;  // per strip of the area: edges that begin there
    std::vector<int> active_;
    std::vector<Crossing> crossings_;
    std::vector<double> partial_, cover_;  // per column of the area (cover as differences)
    std::vector<int> columns_;             // the columns this row's edges touched
};

}  // namespace tarvo::raster
