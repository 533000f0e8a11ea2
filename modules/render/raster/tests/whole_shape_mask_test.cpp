// Whole-shape masks: which draws take them, exactly or approximately, where they are
// placed, and how long they and their position histories live.
#include "raster/whole_shape_mask.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvo::raster {
namespace {

using gfx::Matrix;
using gfx::Path;

class WholeShapeMaskTest : public ::testing::Test {
protected:
    WholeShapeMaskTest() {
        // A concave glyph-like L, 6 × 6.
        path_.moveTo(0, 0).lineTo(6, 0).lineTo(6, 2).lineTo(2, 2).lineTo(2, 6).lineTo(0, 6).close();
    }
    WholeShapeMaskResult find(uint32_t recording, const Matrix& m, const Path* path = nullptr, bool difference = false) {
        WholeShapeRequest r;
        r.path = path ? path : &path_;
        r.transform = m;
        r.difference = difference;
        return cache_.findOrCreate(recording, state_, r, *rasterizer_);
    }
    Path path_;
    MaskPathState state_;
    WholeShapeMaskCache cache_;
    std::unique_ptr<CoverageRasterizer> rasterizer_ = makeCoverageRasterizer(CoverageBackend::kAgg);
};

TEST_F(WholeShapeMaskTest, IntegerTranslationIsExactAndReusesOneMask) {
    auto a = find(1, Matrix::translate(10, 20));
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(state_.approximateMaskDraws, 0u);
    // Bounds 0..6 grown by a pixel: origin −1, 8 × 8 content, 10 × 10 texels with the border.
    EXPECT_EQ(a.originX, 9);
    EXPECT_EQ(a.originY, 19);
    EXPECT_EQ(a.fractionX, 0.0f);
    ASSERT_EQ(a.mask->width, 10);
    ASSERT_EQ(a.mask->height, 10);
    // Texel (i, j) covers the square at (originX0 + i − 1, originY0 + j − 1): the L's
    // corner square (0, 0) is texel (2, 2); the border ring and the L's notch stay empty.
    EXPECT_EQ(a.mask->at(2, 2), 255);
    EXPECT_EQ(a.mask->at(3, 7), 255);
    EXPECT_EQ(a.mask->at(5, 5), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(a.mask->at(i, 0), 0);
        EXPECT_EQ(a.mask->at(i, 9), 0);
        EXPECT_EQ(a.mask->at(0, i), 0);
        EXPECT_EQ(a.mask->at(9, i), 0);
    }
    auto b = find(1, Matrix::translate(-30, 7));
    ASSERT_TRUE(b.valid);
    EXPECT_EQ(b.mask, a.mask);
    EXPECT_EQ(cache_.maskCount(), 1u);
    // A difference clip holds 255 less the coverage, under a key of its own.
    auto d = find(1, Matrix::translate(10, 20), nullptr, true);
    ASSERT_TRUE(d.valid);
    EXPECT_NE(d.mask, a.mask);
    EXPECT_EQ(d.mask->at(2, 2), 0);
    EXPECT_EQ(d.mask->at(0, 0), 255);
}

// A fractional position is approximate in the first recording that has it and exact
// (refused here, so the caller makes an exact mask) in the next one that repeats it.
TEST_F(WholeShapeMaskTest, FractionalPositionIsApproximateOnlyWhenNew) {
    auto first = find(1, Matrix::translate(10.25f, 20));
    ASSERT_TRUE(first.valid);
    EXPECT_EQ(first.originX, 9);
    EXPECT_FLOAT_EQ(first.fractionX, 0.25f);
    EXPECT_EQ(state_.approximateMaskDraws, 1u);
    // Again in the same recording: still new relative to the previous one.
    EXPECT_TRUE(find(1, Matrix::translate(10.25f, 20)).valid);
    EXPECT_EQ(state_.takeApproximateMaskDraws(), 2u);
    EXPECT_EQ(state_.approximateMaskDraws, 0u);

    EXPECT_FALSE(find(2, Matrix::translate(10.25f, 20)).valid);
    EXPECT_TRUE(find(2, Matrix::translate(10.5f, 20)).valid);  // a position new in this one
    EXPECT_EQ(state_.approximateMaskDraws, 1u);
    // A gap of a recording forgets the history: new again.
    EXPECT_TRUE(find(4, Matrix::translate(10.5f, 20)).valid);
    // Skew is approximate even at integer positions.
    EXPECT_TRUE(find(4, Matrix::makeAll(1, 0.5f, 10, 0, 1, 20, 0, 0, 1)).valid);
    EXPECT_EQ(state_.approximateMaskDraws, 3u);
}

TEST_F(WholeShapeMaskTest, ResamplingOffLeavesOnlyExactDraws) {
    state_.wholeMaskResampling = false;
    EXPECT_FALSE(find(1, Matrix::translate(10.25f, 20)).valid);
    EXPECT_FALSE(find(1, Matrix::makeAll(0.9f, -0.4f, 10, 0.4f, 0.9f, 20, 0, 0, 1)).valid);
    EXPECT_TRUE(find(1, Matrix::translate(10, 20)).valid);
    EXPECT_EQ(state_.approximateMaskDraws, 0u);
}

TEST_F(WholeShapeMaskTest, PathMaskPlacementRoundsToTheNearestTexel) {
    struct Case {
        float tx;
        int32_t position;
        float remainder;
    };
    // The draw's integer origin is the translation's floor plus the shape's own origin
    // (−1 here, the bounds' outset), so the near texel is the mask's (1, 1).
    const Case cases[] = {{10, 1, 0}, {10.25f, 1, 0.25f}, {10.5f, 1, 0.5f}, {10.75f, 0, -0.25f}};
    for (const auto& c : cases) {
        auto r = find(1, Matrix::translate(c.tx, 20.75f));
        ASSERT_TRUE(r.valid) << c.tx;
        const int32_t ox = int32_t(std::floor(c.tx)) - 1, oy = 19;
        auto p = placeWholePathMask(r, ox, oy);
        EXPECT_TRUE(p.placed);
        EXPECT_EQ(p.positionX, c.position) << c.tx;
        EXPECT_FLOAT_EQ(p.remainderX, c.remainder) << c.tx;
        EXPECT_EQ(p.positionY, 0);
        EXPECT_FLOAT_EQ(p.remainderY, -0.25f);
        EXPECT_TRUE(p.hasRemainder());
    }
    // A mask that would start left of the atlas entry is not placed.
    auto r = find(1, Matrix::translate(10.75f, 20));
    EXPECT_FALSE(placeWholePathMask(r, 8, 19).placed);
    EXPECT_FALSE(placeWholePathMask(WholeShapeMaskResult{}, 0, 0).placed);
}

// Drawn from the whole mask, the L matches its exact coverage: at an integer position texel
// for texel, and a quarter or three quarters of a pixel along (its edges on whole pixels
// in its own space) through the bilinear resampling.
TEST_F(WholeShapeMaskTest, PlacedMaskCoverageMatchesTheExactMask) {
    for (float tx : {10.0f, 10.25f, 10.75f}) {
        auto r = find(1, Matrix::translate(tx, 20));
        ASSERT_TRUE(r.valid) << tx;
        const int32_t ox = int32_t(std::floor(tx)) - 1, oy = 19;
        auto placement = placeWholePathMask(r, ox, oy);
        ASSERT_TRUE(placement.placed);
        Mask got = wholeMaskCoverage(*r.mask, placement, gfx::IRect::makeXYWH(ox, oy, 8, 8));

        Mask want;
        want.area = got.area;
        want.coverage.assign(got.coverage.size(), 0);
        Shape exact;
        Path moved = path_.makeOffset(tx, 20);
        exact.path = &moved;
        rasterizer_->rasterize(exact, &want);
        int mismatches = 0;
        for (int y = got.area.top; y < got.area.bottom; ++y)
            for (int x = got.area.left; x < got.area.right; ++x)
                if (std::abs(int(got.at(x, y)) - int(want.at(x, y))) > 1) {
                    ADD_FAILURE() << tx << ": pixel " << x << "," << y << " " << int(got.at(x, y)) << " vs "
                                  << int(want.at(x, y));
                    if (++mismatches > 5) return;
                }
    }
}

// The whole path after a miss: the mask store full, then a one-element clip whose mask is
// not held. Whatever route a draw takes, its coverage is the shape's exact one (the L's
// edges lie on whole pixels, so resampling by a quarter pixel loses nothing).
TEST_F(WholeShapeMaskTest, MaskAfterMissMatchesTheExactCoverage) {
    struct Case {
        const char* name;
        WholeMaskCause cause;
        float tx;
        uint32_t recording;
        bool difference, inverse;
        gfx::IRect entry;
        bool fromWhole;
        uint32_t approximate;
    };
    const Case cases[] = {
        {"path, whole pixels", WholeMaskCause::kPathMaskStoreFull, 10, 1, false, false, {9, 19, 17, 27}, true, 0},
        {"path, new quarter", WholeMaskCause::kPathMaskStoreFull, 10.25f, 1, false, false, {9, 19, 17, 27}, true, 1},
        {"path, same quarter next recording", WholeMaskCause::kPathMaskStoreFull, 10.25f, 2, false, false,
         {9, 19, 17, 27}, false, 0},
        {"path, inverse", WholeMaskCause::kPathMaskStoreFull, 10, 3, false, true, {9, 19, 17, 27}, false, 0},
        {"clip, intersect", WholeMaskCause::kClipMaskNotHeld, 10.25f, 5, false, false, {10, 20, 16, 26}, true, 1},
        {"clip, intersect before the mask", WholeMaskCause::kClipMaskNotHeld, 10.5f, 5, false, false,
         {5, 20, 16, 26}, false, 1},
        {"clip, difference before the mask", WholeMaskCause::kClipMaskNotHeld, 10.75f, 5, true, false,
         {5, 17, 19, 29}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Path path = path_;
        if (c.inverse) path.setFillType(gfx::PathFillType::kInverseWinding);
        WholeShapeRequest r;
        r.path = &path;
        r.transform = Matrix::translate(c.tx, 20);
        r.difference = c.difference;
        auto got = maskAfterMiss(c.cause, cache_, c.recording, state_, r, c.entry, *rasterizer_);
        EXPECT_EQ(got.fromWholeMask, c.fromWhole);
        EXPECT_EQ(state_.takeApproximateMaskDraws(), c.approximate);
        // A path mask with a remainder reaches a pixel beyond its entry on each side.
        EXPECT_LE(got.coverage.area.left, c.entry.left);
        EXPECT_GE(got.coverage.area.right, c.entry.right);
        Mask want;
        want.area = got.coverage.area;
        want.coverage.assign(got.coverage.coverage.size(), 0);
        Shape exact;
        Path moved = path.makeOffset(c.tx, 20);
        exact.path = &moved;
        rasterizer_->rasterize(exact, &want);
        const bool invert = c.difference != c.inverse;
        int mismatches = 0;
        for (int y = want.area.top; y < want.area.bottom; ++y)
            for (int x = want.area.left; x < want.area.right; ++x) {
                const int w = invert ? 255 - want.at(x, y) : want.at(x, y);
                if (std::abs(int(got.coverage.at(x, y)) - w) > 1 && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " " << int(got.coverage.at(x, y)) << " vs " << w;
            }
    }
}

TEST_F(WholeShapeMaskTest, ClipMaskPlacement) {
    auto r = find(1, Matrix::translate(10.25f, 20));
    ASSERT_TRUE(r.valid);
    auto in = placeWholeClipMask(r, 12, 19, false);
    EXPECT_TRUE(in.placed);
    EXPECT_EQ(in.positionX, 4);  // 12 − 9 + 1
    EXPECT_EQ(in.positionY, 1);
    EXPECT_FLOAT_EQ(in.remainderX, 0.25f);
    EXPECT_FALSE(placeWholeClipMask(r, 8, 19, false).placed);  // intersect needs the mask to start at or before
    EXPECT_TRUE(placeWholeClipMask(r, 8, 19, true).placed);    // a difference always takes it
}

TEST_F(WholeShapeMaskTest, PurgeKeepsTheCurrentAndPreviousRecordings) {
    ASSERT_TRUE(find(1, Matrix::translate(10.25f, 20)).valid);
    cache_.purge(1);
    cache_.purge(2);
    EXPECT_EQ(cache_.maskCount(), 1u);
    EXPECT_EQ(cache_.historyCount(), 1u);
    cache_.purge(3);
    EXPECT_EQ(cache_.maskCount(), 0u);
    EXPECT_EQ(cache_.historyCount(), 0u);
    // Forgotten: the position is new again in recording 4... and the mask is remade.
    EXPECT_TRUE(find(4, Matrix::translate(10.25f, 20)).valid);
    EXPECT_EQ(cache_.maskCount(), 1u);
}

TEST_F(WholeShapeMaskTest, RefusesWhatCannotBeAWholeMask) {
    Path wide;
    wide.addRect(gfx::Rect::makeLTRB(0, 0, 4095, 2));  // 4097 with the outset
    Path widest;
    widest.addRect(gfx::Rect::makeLTRB(0, 0, 4094, 2));  // 4096
    EXPECT_FALSE(find(1, Matrix::translate(3, 3), &wide).valid);
    EXPECT_TRUE(find(1, Matrix::translate(3, 3), &widest).valid);
    EXPECT_FALSE(find(1, Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.001f, 0, 1)).valid);  // perspective
    EXPECT_FALSE(find(1, Matrix::translate(2e8f, 0)).valid);                        // too far out
    WholeShapeRequest stroked;
    stroked.path = &path_;
    stroked.fill = false;
    EXPECT_FALSE(cache_.findOrCreate(1, state_, stroked, *rasterizer_).valid);
    EXPECT_EQ(state_.approximateMaskDraws, 0u);
}

}  // namespace
}  // namespace tarvo::raster
