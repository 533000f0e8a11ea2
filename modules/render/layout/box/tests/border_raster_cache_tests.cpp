/*
 * Tests the cache of rasterised border rings by drawing rings onto a canvas that logs its
 * operations, then comparing the log, the cache entries and the surfaces requested from a fake
 * backend. The tests cover sharing one raster between box sizes, falling back to a raster of the
 * whole box, recency order, eviction, and the report made on a miss. Keys are read by index: 0 and
 * 1 hold the raster's size in units and 2 a corner radius.
 */
#include "layout/box/border_raster_cache.h"

#include "box_fakes.h"
#include "box_test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace tarvo::render::box {
namespace {

using testing::FakeServices;
using testing::HandleBackend;
using testing::ops;

struct CacheFixture : ::testing::Test {
  CacheFixture() { services.backend = &backend; }
  // Draws a red ring at the origin with four equal radii, clamped to the box first. Width and
  // inset are passed separately, so a test can give a snapped inset that differs from the width.
  void drawRing(gfx::Canvas& canvas, double w, double h, double r, double width, double inset, double scale) {
    const BoxRadii clamped = overlapClamp(w, h, {r, r, r, r});
    cache.draw(canvas, gfx::Paint(gfx::Color4f{1, 0, 0, 1}), 0, 0, w, h, clamped, width, inset, scale, services);
  }
  HandleBackend backend;
  FakeServices services;
  BorderRasterCache cache;
};

// Radii 8, width 2, scale 2: one 17x17 nine-patch (34x34 pixels) serves both boxes.
TEST_F(CacheFixture, OneEntryServesEveryBoxWithTheSameCorners) {
  gfx::OpLogCanvas canvas(400, 400);
  drawRing(canvas, 100, 40, 8, 2, 2, 2);
  drawRing(canvas, 300, 200, 8, 2, 2, 2);
  ASSERT_EQ(cache.entries().size(), 1u);
  // Two radii of 8 plus one unit that stretches: 8 + 8 + 1 = 17, or 34 pixels at scale 2.
  EXPECT_EQ(cache.entries()[0].key[0], 17);
  EXPECT_EQ(cache.entries()[0].key[1], 17);
  EXPECT_EQ(cache.entries()[0].image->width(), 34);
  EXPECT_EQ(cache.entries()[0].image->height(), 34);
  EXPECT_EQ(backend.surfaces, (std::vector<std::pair<int, int>>{{34, 34}}));
  EXPECT_EQ(cache.pixelCount(), 34u * 34u);
  const auto log = ops(canvas);
  // Nine patches for each of the two boxes, logged row by row, so index 4 is the first box's
  // centre and 17 the second box's last corner. Source rectangles are in pixels: a corner of 8
  // units is 16, and the stretched middle is 2.
  ASSERT_EQ(log.size(), 18u);
  const char* paint = " linear fast paint{#FFFF0000 SrcOver fill}";
  // 100x40: columns 8, 84, 8 and rows 8, 24, 8.
  EXPECT_EQ(log[0], std::string("drawImageRect 34x34 [0 0 16 16] -> [0 0 8 8]") + paint);
  EXPECT_EQ(log[1], std::string("drawImageRect 34x34 [16 0 18 16] -> [8 0 92 8]") + paint);
  EXPECT_EQ(log[2], std::string("drawImageRect 34x34 [18 0 34 16] -> [92 0 100 8]") + paint);
  EXPECT_EQ(log[4], std::string("drawImageRect 34x34 [16 16 18 18] -> [8 8 92 32]") + paint);
  EXPECT_EQ(log[8], std::string("drawImageRect 34x34 [18 18 34 34] -> [92 32 100 40]") + paint);
  EXPECT_EQ(log[17], std::string("drawImageRect 34x34 [18 18 34 34] -> [292 192 300 200]") + paint);
}

TEST_F(CacheFixture, RingThatDoesNotFitIsCachedAtTheBoxSize) {
  gfx::OpLogCanvas canvas(100, 100);
  // Width 0.3 snaps to an inset of 1 while the inner radii stay 4.7: 4.7 + 4.7 + 2 > 10.
  drawRing(canvas, 10, 10, 5, 0.3, 1, 1);
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.entries()[0].key[0], 10);
  EXPECT_EQ(cache.entries()[0].key[1], 10);
  // The raster has the box's own size, so one image draw covers it and nothing is stretched.
  EXPECT_EQ(ops(canvas),
            (std::vector<std::string>{
                "drawImageRect 10x10 [0 0 10 10] -> [0 0 10 10] linear fast paint{#FFFF0000 SrcOver fill}"}));
}

TEST_F(CacheFixture, HitMovesTheEntryToTheFront) {
  gfx::OpLogCanvas canvas(400, 400);
  drawRing(canvas, 100, 100, 4, 1, 1, 1);
  drawRing(canvas, 100, 100, 6, 1, 1, 1);
  drawRing(canvas, 100, 100, 8, 1, 1, 1);
  ASSERT_EQ(cache.entries().size(), 3u);
  EXPECT_EQ(cache.entries()[0].key[2], 8);
  EXPECT_EQ(cache.entries()[2].key[2], 4);
  // A different box size with the radius of the oldest entry is still a hit. The order goes from
  // 8, 6, 4 to 4, 8, 6, and the surface count below stays at 3.
  drawRing(canvas, 50, 70, 4, 1, 1, 1);
  ASSERT_EQ(cache.entries().size(), 3u);
  EXPECT_EQ(cache.entries()[0].key[2], 4);
  EXPECT_EQ(cache.entries()[1].key[2], 8);
  EXPECT_EQ(cache.entries()[2].key[2], 6);
  EXPECT_EQ(backend.surfaces.size(), 3u);
}

TEST_F(CacheFixture, EvictionKeepsTheOversizedNewest) {
  gfx::OpLogCanvas canvas(100, 100);
  drawRing(canvas, 100, 100, 4, 1, 1, 1);
  drawRing(canvas, 100, 100, 6, 1, 1, 1);
  // The raster is 3000 + 3000 + 1 = 6001 on a side. Adding it drops both older entries but not
  // itself, since it is about to be drawn.
  drawRing(canvas, 6000, 6000, 3000, 1, 1, 1);
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.entries()[0].key[2], 3000);
  EXPECT_EQ(cache.entries()[0].image->width(), 6001);
  EXPECT_EQ(cache.pixelCount(), 6001u * 6001u);
  // The next entry evicts it in turn.
  drawRing(canvas, 100, 100, 4, 1, 1, 1);
  ASSERT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(cache.entries()[0].key[2], 4);
  EXPECT_EQ(cache.pixelCount(), 9u * 9u);
}

TEST_F(CacheFixture, MissesAreReportedWithTheKeyInHex) {
  gfx::OpLogCanvas canvas(400, 400);
  services.clock = 12.5;
  drawRing(canvas, 100, 40, 8, 2, 2, 2);
  drawRing(canvas, 300, 200, 8, 2, 2, 2);  // a hit: not reported
  ASSERT_EQ(services.reports.size(), 1u);
  EXPECT_EQ(services.reports[0].kind, 15);
  EXPECT_EQ(services.reports[0].start, 12.5);
  const std::string& text = services.reports[0].label;
  // The prefix, 144 hex digits and a closing semicolon. At 16 digits per double, the digits have
  // room for nine values.
  ASSERT_EQ(text.size(), 7u + 144u + 1u);
  EXPECT_EQ(text.substr(0, 7), "border:");
  EXPECT_EQ(text.back(), ';');
  // 17.0 is 0x4031000000000000: little-endian bytes, high nibble first.
  EXPECT_EQ(text.substr(7, 16), "0000000000003140");
  // The first character after the prefix that is not a lower-case hex digit must be the final
  // semicolon.
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 7), text.size() - 1);
  const BorderRasterKey key = cache.entries()[0].key;
  EXPECT_EQ(borderRasterKeyText(key), text);

  // Radius 9 makes a new key and therefore a miss, yet with a negative clock no report is added.
  services.clock = -1;
  drawRing(canvas, 100, 40, 9, 2, 2, 2);
  EXPECT_EQ(services.reports.size(), 1u);
}

TEST_F(CacheFixture, UnrasterisableRingDrawsNothingAndIsStillReported) {
  gfx::OpLogCanvas canvas(100, 100);
  services.clock = 1;
  // An empty box yields no raster, so nothing is cached or drawn, but the lookup was still a miss
  // and is reported.
  drawRing(canvas, 0, 0, 0, 1, 1, 1);
  EXPECT_TRUE(cache.entries().empty());
  EXPECT_TRUE(ops(canvas).empty());
  EXPECT_EQ(services.reports.size(), 1u);
}

}  // namespace
}  // namespace tarvo::render::box
