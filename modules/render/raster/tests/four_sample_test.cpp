// Four-sample coverage: which draws take it, where its samples lie, how vertices round and
// what bytes it writes.
#include "raster/four_sample.h"

#include "raster_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace tarvo::raster {
namespace {

using gfx::Path;

// An L: concave, with bounds (x, y, x + w, y + h).
Path lShape(float x, float y, float w, float h) {
    // The notch is the lower right quarter, so the area is 3/4 of w × h: 75 for a 10 × 10 L. The
    // inner corner at (x + w/2, y + h/2) is what makes the shape concave.
    Path p;
    p.moveTo(x, y).lineTo(x + w, y).lineTo(x + w, y + h / 2).lineTo(x + w / 2, y + h / 2);
    p.lineTo(x + w / 2, y + h).lineTo(x, y + h).close();
    return p;
}

std::vector<uint8_t> draw(const Path& path, int w, int h, const gfx::Matrix& m = gfx::Matrix()) {
    // Starts at zero because the rasterizer leaves the mask as it was for a path without edges.
    // Rows are packed, so pixel (x, y) is at y * w + x.
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    rasterizeFourSample(path, m, w, h, mask.data(), size_t(w));
    return mask;
}

TEST(FourSampleTest, SamplePatternFollowsTheRoundedBoundsShape) {
    struct Case {
        int w, h;
        SamplePattern want;
    };
    // Being wide or tall does not settle the pattern: 30x20 and 40x20 are both wide and differ.
    // The last two cases have a zero side, which must still give an answer, so the ratio of the
    // sides cannot be taken blindly.
    const Case cases[] = {{30, 20, SamplePattern::kB},
                          {40, 20, SamplePattern::kA},
                          {20, 40, SamplePattern::kB},
                          {20, 20, SamplePattern::kA},
                          {0, 1, SamplePattern::kA},
                          {1, 0, SamplePattern::kB}};
    for (const auto& c : cases) EXPECT_EQ(chooseSamplePattern(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// A sliver covering [0, 0.25) × [0, 0.5) of pixel (0, 0) holds sample (2, 6) of pattern B
// and no sample of pattern A; a second contour sets the bounds that choose the pattern.
TEST(FourSampleTest, PatternDecidesWhichSamplesAPixelCornerHolds) {
    struct Case {
        float right, bottom;
        uint8_t corner;
    };
    // These are the sizes of the test above. Both contours together span (0, 0) to (right,
    // bottom), so 30 × 20 picks pattern B and the corner holds one sample, 64, while 40 × 20 picks
    // A and holds none.
    const Case cases[] = {{30, 20, 64}, {40, 20, 0}, {20, 40, 64}, {20, 20, 0}};
    for (const auto& c : cases) {
        Path p;
        // In sixteenths of a pixel the sliver spans 0 to 4 across and 0 to 8 down, which takes in
        // (2, 6).
        p.addRect(gfx::Rect::makeLTRB(0, 0, 0.25f, 0.5f));
        p.addRect(gfx::Rect::makeLTRB(2, 2, c.right, c.bottom));
        auto mask = draw(p, 40, 40);
        EXPECT_EQ(mask[0], c.corner) << c.right << "x" << c.bottom;
        // Pixel (5, 5) lies wholly inside the second rectangle in all four cases, so it is full
        // under either pattern.
        EXPECT_EQ(mask[size_t(5) * 40 + 5], 255);
    }
}

TEST(FourSampleTest, VerticesRoundToSixteenthsTiesToEven) {
    // The inputs are exact in binary, so these are true ties: 0.5, 1.5 and -1.5 sixteenths.
    // Rounding halves away from zero would turn the first into 1, and rounding halves up would
    // turn the third into -1.
    EXPECT_EQ(toSixteenths(0.03125f), 0);
    EXPECT_EQ(toSixteenths(0.09375f), 2);
    EXPECT_EQ(toSixteenths(-0.09375f), -2);
    EXPECT_EQ(toSixteenths(1.5f), 24);
    // A left edge at 6.5 sixteenths rounds to 6, so pattern A's sample at x = 6 lies on
    // it and counts as inside: three samples, 191 (rounding up would leave two, 128).
    struct Case {
        float left;
        uint8_t byte;
    };
    // In sixteenths the edges are 6.5, 7.5, 0.5 and 12, which round to 6, 8, 0 and 12. They leave
    // three, two, four and one samples on or right of the edge.
    const Case cases[] = {{0.40625f, 191}, {0.46875f, 128}, {0.03125f, 255}, {0.75f, 64}};
    for (const auto& c : cases) {
        // The L fills rows 0-19 and leaves the tested rows alone; it is there to widen the bounds,
        // which would otherwise be those of the small rectangle and could pick another pattern.
        Path p = lShape(0, 0, 20, 20);
        p.addRect(gfx::Rect::makeLTRB(c.left, 22, 4, 24));  // rows 22-23, pattern A (20 × 24)
        auto mask = draw(p, 20, 24);
        EXPECT_EQ(mask[size_t(22) * 20], c.byte) << c.left;
        EXPECT_EQ(mask[size_t(22) * 20 + 1], 255);
    }
}

// Bytes are always one of the five sample counts, and the mask's total tracks the area.
TEST(FourSampleTest, WritesOnlyFiveLevelsAndCoversTheArea) {
    struct Case {
        const char* name;
        Path path;
        double area;
        gfx::Matrix m;
    };
    Path ring;
    // Under even-odd the inner circle is crossed twice and so becomes a hole, whichever way the
    // circles run.
    ring.setFillType(gfx::PathFillType::kEvenOdd);
    ring.addCircle(20.3f, 19.7f, 15).addCircle(20.3f, 19.7f, 7);
    Path ringWinding;
    // The inner circle runs against the outer one, so the windings cancel to zero in the hole and
    // the area matches the even-odd ring's.
    ringWinding.addCircle(20.3f, 19.7f, 15).addCircle(20.3f, 19.7f, 7, gfx::PathDirection::kCCW);
    Path star;
    for (int i = 0; i < 10; ++i) {
        // Even points lie at radius 18 and odd ones at 7, 36 degrees apart and starting straight
        // up. Point 0 is therefore (20, 20 - 18), the (20, 2) that moveTo is given.
        float r = i % 2 ? 7.0f : 18.0f, a = float(M_PI) * i / 5;
        i ? star.lineTo(20 + r * std::sin(a), 20 - r * std::cos(a)) : star.moveTo(20, 2);
    }
    star.close();
    // Star area: ten triangles between the centre and consecutive points.
    double starArea = 10 * 0.5 * 18 * 7 * std::sin(M_PI / 5);
    // A scale of 1.5 on both axes multiplies area by 2.25, so the L's 75 becomes 168.75; the
    // offset changes nothing in it.
    const Case cases[] = {
        {"even-odd ring", ring, M_PI * (225 - 49), gfx::Matrix()},
        {"winding ring", ringWinding, M_PI * (225 - 49), gfx::Matrix()},
        {"star", star, starArea, gfx::Matrix()},
        {"L scaled and offset", lShape(0, 0, 10, 10), 75 * 2.25, gfx::Matrix::makeAll(1.5f, 0, 3.3f, 0, 1.5f, 4.1f, 0, 0, 1)},
    };
    // These are n × 255 / 4 rounded, for n from 0 to 4 samples: 63.75 gives 64, 127.5 gives 128
    // and 191.25 gives 191.
    const std::set<int> levels{0, 64, 128, 191, 255};
    for (const auto& c : cases) {
        auto mask = draw(c.path, 40, 40, c.m);
        double sum = 0;
        for (uint8_t b : mask) {
            ASSERT_TRUE(levels.count(b)) << c.name << " byte " << int(b);
            sum += b / 255.0;
        }
        // Four samples per pixel only approximate an edge, so the total may be off by 2%, about 11
        // pixels for a ring of about 553.
        EXPECT_NEAR(sum, c.area, c.area * 0.02) << c.name;
    }
    // The hole of the ring stays empty, the band is full.
    auto mask = draw(ring, 40, 40);
    EXPECT_EQ(mask[size_t(20) * 40 + 20], 0);
    // Pixel (9, 20) is about 11 from the centre, well between the radii 7 and 15.
    EXPECT_EQ(mask[size_t(20) * 40 + 9], 255);
}

TEST(FourSampleTest, APathWithoutEdgesLeavesTheMaskAsItWas) {
    Path p;
    p.moveTo(3, 3).lineTo(9, 3);  // closes onto itself: horizontal edges only
    // 7 is none of the five coverage bytes, so a write of any of them would show, including one
    // that merely clears the mask to 0.
    std::vector<uint8_t> mask(64, 7);
    rasterizeFourSample(p, gfx::Matrix(), 8, 8, mask.data(), 8);
    EXPECT_EQ(mask, std::vector<uint8_t>(64, 7));
}

TEST(FourSampleTest, EligibilityOfADraw) {
    static const Path empty;
    static const Path convex = [] {
        Path p;
        p.addRect(gfx::Rect::makeLTRB(0, 0, 10, 10));
        return p;
    }();
    static const Path inverse = [] {
        Path p = lShape(0, 0, 10, 10);
        p.setFillType(gfx::PathFillType::kInverseWinding);
        return p;
    }();
    // These sit at the size limits. 1024 × 64 is exactly 65536 pixels and passes; 257 × 256 is
    // 65792 and does not. 1025 × 10 is a mere 10250 pixels and is still refused, so the width has
    // a limit of its own.
    static const Path l1024x64 = lShape(0, 0, 1024, 64), l1025x10 = lShape(0, 0, 1025, 10),
                      l257x256 = lShape(0, 0, 257, 256), l10 = lShape(0, 0, 10, 10);
    const uint32_t on = kDefaultPropertySet.flags;
    struct Case {
        const char* name;
        FourSampleCandidate draw;
        bool want;
    };
    auto c = [&](const Path& p) {
        FourSampleCandidate d;
        d.surfaceFlags = on;
        // The candidate keeps a pointer, so a path given here must outlive the table of cases; a
        // temporary would dangle.
        d.path = &p;
        return d;
    };
    // The candidate is taken by value, so an edit for one case does not reach the others.
    auto with = [](FourSampleCandidate d, auto f) {
        f(d);
        return d;
    };
    // Size is judged after the matrix. Moved by 0.5, the 1024 wide L touches 1025 columns, and
    // 1025 × 64 is 65600; halved, the 1025 wide one spans 512.5 and is accepted. The cases built
    // on the 10 × 10 L are far below the limits, so what refuses them is the one field they
    // change.
    const Case cases[] = {
        {"1024x64", c(l1024x64), true},
        {"1024x64 at a fractional offset grows past 65536",
         with(c(l1024x64), [](auto& d) { d.matrix = gfx::Matrix::translate(0.5f, 0); }), false},
        {"1025x10", c(l1025x10), false},
        {"257x256", c(l257x256), false},
        {"convex", c(convex), false},
        {"empty", c(empty), false},
        {"inverse", c(inverse), false},
        {"stroked", with(c(l10), [](auto& d) { d.fill = false; }), false},
        {"aliased", with(c(l10), [](auto& d) { d.antiAlias = false; }), false},
        {"path effect", with(c(l10), [](auto& d) { d.hasPathEffect = true; }), false},
        {"text-mask set", with(c(l10), [](auto& d) { d.surfaceFlags = kTextMaskPropertySet.flags; }), false},
        {"perspective",
         with(c(l10), [](auto& d) { d.matrix = gfx::Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.001f, 0, 1); }), false},
        {"scaled down from large", with(c(l1025x10), [](auto& d) { d.matrix = gfx::Matrix::scale(0.5f, 0.5f); }), true},
    };
    for (const auto& k : cases) EXPECT_EQ(wantsFourSampleCoverage(k.draw), k.want) << k.name;
}

// A small glyph-like shape (an "a": a curved bowl with an even-odd counter and a stem)
// at three sizes and a fractional offset, black on white.
TEST(FourSampleTest, GlyphLikePathMatchesItsGolden) {
    Path a;
    a.setFillType(gfx::PathFillType::kEvenOdd);
    // Stem and shoulder.
    a.moveTo(14, 2).cubicTo(20, 2, 22, 5, 22, 10).lineTo(22, 22).lineTo(18, 22).lineTo(18, 10);
    a.cubicTo(18, 7, 17, 5.5f, 14, 5.5f).cubicTo(11, 5.5f, 9.5f, 6.5f, 8.5f, 8.5f).lineTo(5, 7.5f);
    a.cubicTo(6.5f, 4, 9.5f, 2, 14, 2).close();
    // Bowl with its counter.
    a.moveTo(18.5f, 11.5f).cubicTo(8, 11.5f, 4, 13, 4, 17).cubicTo(4, 20.5f, 6.5f, 22.5f, 10.5f, 22.5f);
    a.cubicTo(14, 22.5f, 17, 21, 18.5f, 18).close();
    a.moveTo(18, 14.5f).cubicTo(11, 14.5f, 8, 15, 8, 17).quadTo(8, 19.5f, 11, 19.5f).quadTo(16, 19.5f, 18, 16.5f).close();
    // A convex path is refused by wantsFourSampleCoverage, so the shape has to be concave for the
    // assertion in the loop below to hold.
    ASSERT_FALSE(a.isConvex());

    const int w = 96, h = 48;
    auto surface = Surface::make(w, h, PixelFormat::kRGBA8888);
    std::vector<uint8_t> mask(size_t(w) * h, 0);
    // The sizes are 1, 1.5 and about 0.6, the last also turned by about 9.5 degrees so that its
    // stem is not upright. The three land side by side within the 96 × 48 surface.
    const gfx::Matrix placements[] = {gfx::Matrix::translate(0.3f, 10.6f),
                                      gfx::Matrix::makeAll(1.5f, 0, 24.25f, 0, 1.5f, 6.1f, 0, 0, 1),
                                      gfx::Matrix::makeAll(0.6f, -0.1f, 60, 0.1f, 0.6f, 14.4f, 0, 0, 1)};
    for (const auto& m : placements) {
        FourSampleCandidate draw;
        draw.surfaceFlags = kDefaultPropertySet.flags;
        draw.path = &a;
        draw.matrix = m;
        ASSERT_TRUE(wantsFourSampleCoverage(draw));
        // Each placement gets its own empty mask and is merged by the larger byte, so the result
        // does not depend on how the rasterizer treats bytes that an earlier shape left.
        std::vector<uint8_t> one(mask.size(), 0);
        rasterizeFourSample(a, m, w, h, one.data(), size_t(w));
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = std::max(mask[i], one[i]);
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = surface->row(y);
        for (int x = 0; x < w; ++x) {
            // Coverage becomes darkness: three samples, 191, give a grey of 64, and an untouched
            // pixel stays white.
            uint8_t v = uint8_t(255 - mask[size_t(y) * w + x]);
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
            row[4 * x + 3] = 255;
        }
    }
    testing::expectMatchesGolden(*surface, "four_sample_glyph", 0);
}

TEST(FourSampleTest, PropertySetsDifferInFourSampleBitAndGamma) {
    // Comparing addresses checks that the shared constants themselves are returned, not equal
    // copies.
    EXPECT_EQ(&selectPropertySet(true), &kTextMaskPropertySet);
    EXPECT_EQ(&selectPropertySet(false), &kDefaultPropertySet);
    // This missing bit is what refuses the "text-mask set" case in the eligibility test.
    EXPECT_EQ(kTextMaskPropertySet.flags & kFourSampleSmallPathsFlag, 0u);
    EXPECT_NE(kDefaultPropertySet.flags & kFourSampleSmallPathsFlag, 0u);
}

}  // namespace
}  // namespace tarvo::raster
