#include "area_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo::raster {
namespace {

constexpr double kStrip = 0.25;

// ∫ from 0 to u of min(1, max(0, 1 − x)) dx: the area right of a point x in a unit column.
double rampIntegral(double u) {
    if (u <= 0) return u;
    if (u < 1) return u - u * u / 2;
    return 0.5;
}

}  // namespace

void AreaSweep::addEdgeArea(const Crossing& c, double sign, int left, int right) {
    const double xa = c.top, xb = c.bottom, lo = std::min(xa, xb), hi = std::max(xa, xb);
    const double amount = sign * kStrip;
    // Columns wholly right of the edge take the strip's full height (from one column on,
    // kept as a difference).
    const double fullFrom = std::ceil(hi);
    if (fullFrom < right) {
        const int at = int(std::max(fullFrom, double(left))) - left;
        cover_[size_t(at)] += amount;
        columns_.push_back(at);
    }
    const int first = int(std::max(std::floor(lo), double(left))), end = int(std::min(fullFrom, double(right)));
    for (int col = first; col < end; ++col) {
        double g;
        if (xa == xb) g = std::clamp(col + 1 - xa, 0.0, 1.0);
        else g = (rampIntegral(xb - col) - rampIntegral(xa - col)) / (xb - xa);
        partial_[size_t(col - left)] += amount * g;
        columns_.push_back(col - left);
    }
}

void AreaSweep::fill(const SnappedOutline& outline, bool evenOdd, Mask* mask) {
    const gfx::IRect& a = mask->area;
    const int width = a.width(), rows = a.height();
    if (width <= 0 || rows <= 0) return;
    const double top = a.top, bottom = a.bottom;

    edges_.clear();
    auto edge = [&](const SnappedOutline::Point& p, const SnappedOutline::Point& q) {
        if (p.y == q.y) return;
        Edge e = p.y < q.y ? Edge{p.x, p.y, q.x, q.y, 1} : Edge{q.x, q.y, p.x, p.y, -1};
        if (e.y1 <= top || e.y0 >= bottom) return;
        edges_.push_back(e);
    };
    const auto& pts = outline.points;
    size_t start = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const bool last = i + 1 == pts.size() || pts[i + 1].moveTo;
        if (!pts[i].moveTo) edge(pts[i - 1], pts[i]);
        if (last) {
            edge(pts[i], pts[start]);
            start = i + 1;
        }
    }
    if (edges_.empty()) return;

    const size_t strips = size_t(rows) * 4;
    if (starting_.size() < strips) starting_.resize(strips);
    for (size_t s = 0; s < strips; ++s) starting_[s].clear();
    for (size_t i = 0; i < edges_.size(); ++i) {
        const double from = std::max(std::floor((std::max(edges_[i].y0, top) - top) / kStrip), 0.0);
        starting_[size_t(from)].push_back(int(i));
    }
    active_.clear();
    partial_.assign(size_t(width) + 1, 0);
    cover_.assign(size_t(width) + 1, 0);
    const int left = a.left, right = a.right;

    for (int row = 0; row < rows; ++row) {
        bool touched = false;
        for (int q = 0; q < 4; ++q) {
            const size_t s = size_t(row) * 4 + size_t(q);
            const double yt = top + double(s) * kStrip, yb = yt + kStrip;
            active_.insert(active_.end(), starting_[s].begin(), starting_[s].end());
            crossings_.clear();
            size_t kept = 0;
            for (int index : active_) {
                const Edge& e = edges_[size_t(index)];
                if (e.y1 <= yt) continue;
                active_[kept++] = index;
                const double slope = (e.x1 - e.x0) / (e.y1 - e.y0);
                crossings_.push_back({e.x0 + (yt - e.y0) * slope, e.x0 + (yb - e.y0) * slope, e.winding});
            }
            active_.resize(kept);
            if (crossings_.empty()) continue;
            touched = true;
            std::sort(crossings_.begin(), crossings_.end(), [](const Crossing& l, const Crossing& r) {
                return l.top + l.bottom < r.top + r.bottom;
            });
            int winding = 0;
            const Crossing* runStart = nullptr;
            for (const Crossing& c : crossings_) {
                const bool wasIn = evenOdd ? (winding & 1) != 0 : winding != 0;
                winding += c.winding;
                const bool isIn = evenOdd ? (winding & 1) != 0 : winding != 0;
                if (!wasIn && isIn) {
                    runStart = &c;
                } else if (wasIn && !isIn && runStart) {
                    addEdgeArea(*runStart, 1, left, right);
                    addEdgeArea(c, -1, left, right);
                    runStart = nullptr;
                }
            }
        }
        if (!touched || columns_.empty()) continue;
        // Only the columns an edge touched change the running cover; between them the
        // coverage is the running cover, filled as a run.
        std::sort(columns_.begin(), columns_.end());
        columns_.erase(std::unique(columns_.begin(), columns_.end()), columns_.end());
        uint8_t* out = mask->coverage.data() + size_t(row) * size_t(width);
        auto toByte = [](double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
        double run = 0;
        int next = 0;
        for (int col : columns_) {
            if (col > next && run > 0) std::memset(out + next, toByte(run), size_t(col - next));
            run += cover_[size_t(col)];
            out[col] = toByte(partial_[size_t(col)] + run);
            partial_[size_t(col)] = cover_[size_t(col)] = 0;
            next = col + 1;
        }
        if (next < width && run > 1.0 / 512) std::memset(out + next, toByte(run), size_t(width - next));
        columns_.clear();
    }
}

}  // namespace tarvo::raster
