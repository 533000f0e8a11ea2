// Aliased coverage samples pixel centres: a centre exactly on a left or top edge is out, on a
// right or bottom edge in, so shapes that share an edge take every centre along it once.
#include "raster/coverage.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::raster {
namespace {

using gfx::Path;

Path polygon(const std::vector<gfx::Point>& points) {
    Path p;
    p.moveTo(points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) p.lineTo(points[i].x, points[i].y);
    p.close();
    return p;
}

// Pieces that tile a rectangle (l, t, r, b) between them: their aliased masks must add up
// to exactly the rectangle's pixels — the columns whose centres lie in (l, r] and rows in
// (t, b] — with no pixel left out or taken twice.
TEST(CoverageTest, AliasedPiecesTileWithoutGapsOrOverlaps) {
    struct Case {
        const char* name;
        gfx::Rect whole;
        std::vector<std::vector<gfx::Point>> pieces;
    };
    const Case cases[] = {
        {"rect at .5 edges", gfx::Rect::makeLTRB(10.5f, 10.5f, 40.5f, 50.5f),
         {{{10.5f, 10.5f}, {40.5f, 10.5f}, {40.5f, 50.5f}, {10.5f, 50.5f}}}},
        {"two rects meeting at x = 20.5", gfx::Rect::makeLTRB(3.5f, 4.5f, 37.5f, 29.5f),
         {{{3.5f, 4.5f}, {20.5f, 4.5f}, {20.5f, 29.5f}, {3.5f, 29.5f}},
          {{20.5f, 4.5f}, {37.5f, 4.5f}, {37.5f, 29.5f}, {20.5f, 29.5f}}}},
        // The diagonal passes through pixel centres (a box border's mitred corner).
        {"two triangles meeting on a diagonal", gfx::Rect::makeLTRB(0, 0, 32, 32),
         {{{0, 0}, {32, 0}, {32, 32}}, {{0, 0}, {32, 32}, {0, 32}}}},
        // Four triangles meeting at a point off the grid (a mesh).
        {"a fan around an inner point", gfx::Rect::makeLTRB(2, 3, 40, 30),
         {{{2, 3}, {40, 3}, {17.3f, 11.5f}},
          {{40, 3}, {40, 30}, {17.3f, 11.5f}},
          {{40, 30}, {2, 30}, {17.3f, 11.5f}},
          {{2, 30}, {2, 3}, {17.3f, 11.5f}}}},
    };
    const gfx::IRect area = gfx::IRect::makeLTRB(0, 0, 48, 56);
    auto rasterizer = makeCoverageRasterizer(CoverageBackend::kAgg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> sum(size_t(area.width()) * area.height(), 0);
        for (const auto& piece : c.pieces) {
            const Path path = polygon(piece);
            Shape shape;
            shape.path = &path;
            shape.antiAlias = false;
            Mask mask{area, std::vector<uint8_t>(sum.size(), 0)};
            rasterizer->rasterize(shape, &mask);
            for (size_t i = 0; i < sum.size(); ++i) sum[i] += mask.coverage[i];
        }
        int wrong = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                const float cx = x + 0.5f, cy = y + 0.5f;
                const bool in = cx > c.whole.left && cx <= c.whole.right && cy > c.whole.top && cy <= c.whole.bottom;
                const int got = sum[size_t(y - area.top) * area.width() + (x - area.left)];
                if (got != (in ? 255 : 0) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << got << (in ? " inside" : " outside");
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace tarvo::raster
