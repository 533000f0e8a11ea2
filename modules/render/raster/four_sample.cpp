// Four-sample coverage for small concave anti-aliased paths: edges in fixed point with
// four fractional bits, four sample rows per pixel row, one row of counters.
#include "four_sample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tarvo::raster {
namespace {

// Endpoints are in sixteenths of a pixel and yTop is strictly less than yBottom. dir is 1 where
// the contour runs toward larger y and -1 where it runs back.
struct Edge {
    int32_t xTop, yTop, xBottom, yBottom;
    int dir;
};

struct Fp {
    float x, y;
};

int roundedOutWidth(float lo, float hi) { return int(std::ceil(hi) - std::floor(lo)); }

// Gives 1 for both 0 and 1. n must not exceed 2^31, or the shift would drop the bit and the loop
// would not end.
uint32_t nextPow2(uint32_t n) {
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// The float exponent of v (> 1) rounded up: 127 + ⌈log2 v⌉.
int exponentUp(double v) {
    int k = 0;
    double m = std::frexp(v, &k);  // v = m · 2^k, m in [0.5, 1)
    // An exact power of two has m == 0.5, so its logarithm is k - 1: 8 gives 127 + 3, while 9
    // gives 127 + 4.
    return 127 + (m == 0.5 ? k - 1 : k);
}

Fp lerp(Fp a, Fp b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Squared length of the second difference, which is zero when b is the midpoint of a and c.
float sq(Fp a, Fp b, Fp c) {
    float dx = a.x - 2 * b.x + c.x, dy = a.y - 2 * b.y + c.y;
    return dx * dx + dy * dy;
}

float cubicMeasure(const Fp p[4]) { return 9 * std::max(sq(p[0], p[1], p[2]), sq(p[1], p[2], p[3])); }

Fp cubicAt(const Fp p[4], float t) {
    float u = 1 - t;
    float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

// The piece of cubic p between parameters t0 and t1 (de Casteljau twice).
void cubicPiece(const Fp p[4], float t0, float t1, Fp out[4]) {
    auto split = [](const Fp c[4], float t, Fp lo[4], Fp hi[4]) {
        Fp ab = lerp(c[0], c[1], t), bc = lerp(c[1], c[2], t), cd = lerp(c[2], c[3], t);
        Fp abc = lerp(ab, bc, t), bcd = lerp(bc, cd, t), m = lerp(abc, bcd, t);
        if (lo) { lo[0] = c[0]; lo[1] = ab; lo[2] = abc; lo[3] = m; }
        if (hi) { hi[0] = m; hi[1] = bcd; hi[2] = cd; hi[3] = c[3]; }
    };
    Fp tail[4];
    if (t0 > 0) split(p, t0, nullptr, tail);
    else std::copy(p, p + 4, tail);
    if (t1 >= 1) { std::copy(tail, tail + 4, out); return; }
    // The second cut works on the tail, so t1 is rescaled to it: for t0 = 0.25 and t1 = 0.5 the
    // tail is cut at 1/3.
    split(tail, (t1 - t0) / (1 - t0), out, nullptr);
}

// Turns contours into edges on the sixteenths grid. Each line starts at the stored rounded end of
// the one before, so neighbouring edges share their vertex exactly and curve pieces cut separately
// leave no gap.
class EdgeBuilder {
public:
    std::vector<Edge> edges;

    void moveTo(Fp p) {
        closeContour();
        start_ = cur_ = fixed(p);
        open_ = true;
    }
    void lineTo(Fp p) {
        auto q = fixed(p);
        add(cur_, q);
        cur_ = q;
    }
    // A contour left open gets its closing edge here, as a fill needs. Calling it again adds
    // nothing, because cur_ is already back at start_.
    void closeContour() {
        if (open_ && (cur_[0] != start_[0] || cur_[1] != start_[1])) add(cur_, start_);
        cur_ = start_;
    }
    void cubic(const Fp c[4]) {
        float d = cubicMeasure(c);
        int pieces = 1;
        // Cutting into m equal parameter pieces divides the measure by m^4, so the fourth root
        // brings each piece down to about 2^20, the most that flatten's 32 lines are meant for.
        // The cap of 2^40 limits this to 32 pieces.
        if (d > 1048576.0f) pieces = int(std::ceil(std::pow(std::min<double>(d, 1099511627776.0) / 1048576.0, 0.25)));
        for (int i = 0; i < pieces; ++i) {
            Fp piece[4];
            cubicPiece(c, float(i) / pieces, float(i + 1) / pieces, piece);
            flattenPiece(piece);
        }
    }
    // One piece already cut: skipped when all its points are equal, else flattened.
    void flattenPiece(const Fp piece[4]) {
        if (piece[0].x == piece[3].x && piece[0].y == piece[3].y && piece[1].x == piece[0].x &&
            piece[1].y == piece[0].y && piece[2].x == piece[0].x && piece[2].y == piece[0].y)
            return;
        flatten(piece);
    }

private:
    std::array<int32_t, 2> start_{}, cur_{};
    bool open_ = false;

    static std::array<int32_t, 2> fixed(Fp p) { return {toSixteenths(p.x), toSixteenths(p.y)}; }

    void add(std::array<int32_t, 2> a, std::array<int32_t, 2> b) {
        // A horizontal edge never crosses a sample row, and its zero height would become a zero
        // divisor in the crossing computation.
        if (a[1] == b[1]) return;
        if (a[1] < b[1]) edges.push_back({a[0], a[1], b[0], b[1], 1});
        else edges.push_back({b[0], b[1], a[0], a[1], -1});
    }

    void flatten(const Fp c[4]) {
        float d = cubicMeasure(c);
        // Written as a negation so that a NaN measure also takes the single line.
        if (!(d > 1)) {
            lineTo(c[3]);
            return;
        }
        // Makes n the smallest power of two not below the fourth root of d, at most 32. For d = 16
        // the exponent is 131, 7 / 4 is 1 and n is 2; for d = 17 it is 132, 8 / 4 is 2 and n is 4.
        int s = std::min(exponentUp(d) - 124, 20) / 4;
        int n = 1 << s;
        for (int i = 1; i < n; ++i) lineTo(cubicAt(c, float(i) / n));
        lineTo(c[3]);
    }
};

int64_t ceilDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    // Integer division truncates toward zero, which is already the ceiling for a negative
    // quotient: 7 / 4 is raised to 2, while -7 / 4 stays at -1.
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

}  // namespace

SamplePattern chooseSamplePattern(int width, int height) {
    uint32_t pw = nextPow2(uint32_t(std::max(width, 0))), ph = nextPow2(uint32_t(std::max(height, 0)));
    // 20 × 18 rounds to 32 both ways and is wider, so it takes kB; 20 × 10 rounds to 32 and 16 and
    // takes kA, while 10 × 20 takes kB. Equal sides give kA.
    bool b = (pw == ph && width > height) || (pw != ph && width < height);
    return b ? SamplePattern::kB : SamplePattern::kA;
}

int32_t toSixteenths(float v) { return int32_t(std::nearbyint(double(v) * 16.0)); }

bool wantsFourSampleCoverage(const FourSampleCandidate& draw) {
    if (!(draw.surfaceFlags & kFourSampleSmallPathsFlag)) return false;
    if (!draw.antiAlias || !draw.fill || draw.hasPathEffect) return false;
    const gfx::Path* path = draw.path;
    if (!path || path->isInverseFillType() || path->isEmpty()) return false;
    if (path->isConvex()) return false;
    if (draw.matrix.hasPerspective()) return false;
    gfx::Rect b = draw.matrix.mapRect(path->getBounds());
    double w = std::ceil(double(b.right)) - std::floor(double(b.left));
    double h = std::ceil(double(b.bottom)) - std::floor(double(b.top));
    // The area limit is the tighter one for squarish shapes: 256 × 256 just passes and 300 × 300
    // does not. NaN bounds fail these comparisons too.
    return w > 0 && w <= 1024 && h > 0 && h <= 1024 && w * h <= 65536;
}

void rasterizeFourSample(const gfx::Path& path, const gfx::Matrix& matrix, int width, int height,
                         uint8_t* mask, size_t stride) {
    if (width <= 0 || height <= 0) return;
    std::vector<gfx::Point> pts(path.points().size());
    if (!pts.empty()) matrix.mapPoints(pts.data(), path.points().data(), int(pts.size()));
    if (pts.empty()) return;
    float l = pts[0].x, r = l, t = pts[0].y, bt = t;
    for (auto p : pts) {
        l = std::min(l, p.x), r = std::max(r, p.x), t = std::min(t, p.y), bt = std::max(bt, p.y);
    }
    const int pattern = int(chooseSamplePattern(roundedOutWidth(l, r), roundedOutWidth(t, bt)));

    EdgeBuilder eb;
    size_t pi = 0;
    Fp cur{0, 0};
    for (auto v : path.verbs()) {
        switch (v) {
            case gfx::PathVerb::kMove:
                cur = {pts[pi].x, pts[pi].y};
                eb.moveTo(cur);
                pi += 1;
                break;
            case gfx::PathVerb::kLine:
                cur = {pts[pi].x, pts[pi].y};
                eb.lineTo(cur);
                pi += 1;
                break;
            case gfx::PathVerb::kQuad: {
                Fp q1{pts[pi].x, pts[pi].y}, q2{pts[pi + 1].x, pts[pi + 1].y};
                // No factor of 9 is needed here: raising a quadratic to a cubic divides its second
                // differences by 3, so cubicMeasure of the whole cubic gives this same value.
                float qd = sq(cur, q1, q2);
                int pieces = 1;
                if (qd > 1048576.0f)
                    pieces = int(std::ceil(std::pow(std::min<double>(qd, 1099511627776.0) / 1048576.0, 0.25)));
                // The quadratic as a cubic: inner points two thirds toward the control point.
                Fp c[4] = {cur, lerp(cur, q1, 2.0f / 3), lerp(q2, q1, 2.0f / 3), q2};
                for (int i = 0; i < pieces; ++i) {
                    Fp piece[4];
                    cubicPiece(c, float(i) / pieces, float(i + 1) / pieces, piece);
                    eb.flattenPiece(piece);  // cut by the quadratic's own measure
                }
                cur = q2;
                pi += 2;
                break;
            }
            case gfx::PathVerb::kCubic: {
                Fp c[4] = {cur, {pts[pi].x, pts[pi].y}, {pts[pi + 1].x, pts[pi + 1].y}, {pts[pi + 2].x, pts[pi + 2].y}};
                eb.cubic(c);
                cur = c[3];
                pi += 3;
                break;
            }
            case gfx::PathVerb::kClose:
                eb.closeContour();
                break;
        }
    }
    eb.closeContour();
    auto& edges = eb.edges;
    if (edges.empty()) return;
    // The sweep below takes edges with one advancing index and stops at the first that starts
    // below the sample row, so they must be ordered by yTop.
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.yTop < b.yTop; });

    const bool evenOdd = path.isEvenOdd();
    // The extra slot takes the decrement of a span that runs to the right border.
    std::vector<int16_t> counters(size_t(width) + 1);
    std::vector<const Edge*> active;
    std::vector<std::pair<int32_t, int>> crossings;
    size_t next = 0;
    for (int j = 0; j < height; ++j) {
        std::fill(counters.begin(), counters.end(), 0);
        for (int k = 0; k < 4; ++k) {
            const int64_t y = 16 * int64_t(j) + kSampleY[k];
            const int64_t xk = kSampleX[pattern][k];
            while (next < edges.size() && edges[next].yTop <= y) active.push_back(&edges[next++]);
            // An edge covers yTop <= y < yBottom, so a vertex lying on a sample row where two
            // edges continue in the same direction is counted once. This also drops edges just
            // added that end before the row.
            active.erase(std::remove_if(active.begin(), active.end(), [&](const Edge* e) { return y >= e->yBottom; }),
                         active.end());
            crossings.clear();
            for (const Edge* e : active) {
                int64_t dy = int64_t(e->yBottom) - e->yTop;
                // Solves for the first column whose sample lies at or right of the edge. A
                // vertical edge at x = 40 with xk = 6 gives 34 / 16, rounded up to column 3, as
                // column 2's sample is at 38. Clamping to 0 keeps edges left of the mask in the
                // winding.
                int64_t num = (int64_t(e->xTop) - xk) * dy + (y - e->yTop) * (int64_t(e->xBottom) - e->xTop);
                int64_t c = std::clamp<int64_t>(ceilDiv(num, 16 * dy), 0, width);
                crossings.emplace_back(int32_t(c), e->dir);
            }
            std::sort(crossings.begin(), crossings.end());
            int winding = 0;
            // Crossings in the same column are summed before the fill rule is applied, so their
            // order among themselves does not matter.
            for (size_t i = 0; i < crossings.size();) {
                int32_t col = crossings[i].first;
                while (i < crossings.size() && crossings[i].first == col) winding += crossings[i++].second;
                int32_t end = i < crossings.size() ? crossings[i].first : width;
                bool inside = evenOdd ? (winding & 1) != 0 : winding != 0;
                if (inside && col < end) {
                    // Only a span's ends are marked; the running sum below turns the marks of all
                    // four sample rows into the number of covered samples in each pixel.
                    counters[col] += 1;
                    counters[end] -= 1;
                }
            }
        }
        uint8_t* row = mask + size_t(j) * stride;
        int n = 0;
        for (int i = 0; i < width; ++i) {
            n += counters[i];
            // Adding 2 rounds to nearest: one sample gives 257 / 4 = 64 and three give 767 / 4 =
            // 191.
            row[i] = uint8_t((255 * n + 2) / 4);
        }
    }
}

}  // namespace tarvo::raster
