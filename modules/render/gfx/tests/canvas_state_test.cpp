/*
 * Checks the canvas's save stack, matrix and clip through its getters and, where calls must be
 * recorded, through the text lines of OpLogCanvas. A clip is mapped by the matrix in force when it
 * is set, and later matrix changes leave it where it is on the device, so the order of the two
 * calls matters in these tests. The device clip bounds that result are also what quickReject is
 * checked against. Layers add a twist: their bounds and image filter change the clip until the
 * matching restore.
 */
#include "gfx/canvas.h"
#include "gfx/image_filters.h"
#include "gfx/op_log_canvas.h"

#include <gtest/gtest.h>

namespace tarvo::gfx {
namespace {

TEST(CanvasStateTest, RestoreToCountUnwindsSavesAndLayers) {
  OpLogCanvas c(200, 100);
  EXPECT_EQ(c.getSaveCount(), 1);
  // save and saveLayer return the count from before the call, which is the value to give
  // restoreToCount to undo them.
  EXPECT_EQ(c.save(), 1);
  c.translate(10, 0);
  Rect bounds = Rect::makeLTRB(0, 0, 50, 50);
  Paint half;
  half.setAlphaf(0.5f);
  EXPECT_EQ(c.saveLayer(&bounds, &half), 2);
  SaveLayerRec rec;
  rec.flags = kSaveLayerInitWithPrevious | kSaveLayerF16ColorType;
  EXPECT_EQ(c.saveLayer(rec), 3);
  EXPECT_EQ(c.save(), 4);
  // Four levels are open, but only the two made by saveLayer count as layers.
  EXPECT_EQ(c.layerDepth(), 2);
  // A bounded layer is all the device there is.
  EXPECT_EQ(c.getDeviceClipBounds(), IRect::makeLTRB(10, 0, 60, 50));
  // Pops three levels, from 5 down to 2. The translation was made after the first save, so it
  // belongs to level 2 and survives.
  c.restoreToCount(2);
  EXPECT_EQ(c.getSaveCount(), 2);
  EXPECT_EQ(c.layerDepth(), 0);
  EXPECT_EQ(c.getTotalMatrix(), Matrix::translate(10, 0));
  c.restoreToCount(0);  // below 1 means 1
  EXPECT_EQ(c.getSaveCount(), 1);
  EXPECT_TRUE(c.getTotalMatrix().isIdentity());
  c.restore();  // nothing left to restore: ignored
  EXPECT_EQ(c.getSaveCount(), 1);
  const auto& log = c.lines();
  int restores = 0;
  // A search limited to position 0 matches only lines that begin with the word. Three restores
  // come from restoreToCount(2) and one from restoreToCount(0); the extra restore at the bottom
  // must log nothing.
  for (auto& l : log) restores += l.rfind("restore", 0) == 0;
  EXPECT_EQ(restores, 4);
  EXPECT_NE(log[3].find("init-with-previous f16"), std::string::npos) << log[3];
}

struct ClipCase {
  const char* name;
  Matrix matrix;
  Rect clip;
  bool aa;
  IRect bounds;
  bool isRect;
  bool isAA;
};

TEST(CanvasStateTest, DeviceClipBoundsUnderTransforms) {
  // Maps the square onto a trapezoid that is 60 wide at the top and 100 at the bottom. The
  // square's centre goes to where the trapezoid's diagonals cross, (50, 37.5), which is why y = 50
  // lands at 37.5 and not at 50.
  const Point src[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const Point dst[4] = {{20, 0}, {80, 0}, {100, 100}, {0, 100}};
  Matrix persp = *Matrix::polyToPoly(src, dst);
  // Hard edges are expected at the nearest pixel (10.4 gives 10, 10.6 gives 11), anti-aliased ones
  // rounded outwards. An anti-aliased clip on whole pixels counts as a hard rectangle. For the 45
  // degree turn, the half diagonal of 14.14 about (50, 50) gives 35.86 to 64.14, so 35 to 65.
  const ClipCase cases[] = {
      {"identity hard", Matrix(), Rect::makeLTRB(10.4f, 10.6f, 50.5f, 60), false, {10, 11, 51, 60}, true, false},
      {"identity aa aligned", Matrix(), Rect::makeLTRB(10, 10, 50, 60), true, {10, 10, 50, 60}, true, false},
      {"identity aa fractional", Matrix(), Rect::makeLTRB(10.5f, 10, 50, 60), true, {10, 10, 50, 60}, false, true},
      {"scale", Matrix::scale(2, 3), Rect::makeLTRB(5, 5, 20, 10), false, {10, 15, 40, 30}, true, false},
      {"rotate 90",
       Matrix::rotateDeg(90, 100, 100),
       Rect::makeLTRB(50, 60, 70, 100),
       false,
       {100, 50, 140, 70},
       true,
       false},
      {"rotate 45", Matrix::rotateDeg(45, 50, 50), Rect::makeLTRB(40, 40, 60, 60), true, {35, 35, 65, 65}, false, true},
      {"perspective", persp, Rect::makeLTRB(0, 0, 100, 100), true, {0, 0, 100, 100}, false, true},
      // The far half is narrower: x 12.5…87.5 at y 37.5.
      {"perspective top half", persp, Rect::makeLTRB(0, 0, 100, 50), false, {12, 0, 88, 38}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(200, 200);
    canvas.concat(c.matrix);
    EXPECT_EQ(canvas.getTotalMatrix(), c.matrix);
    EXPECT_EQ(canvas.getLocalToDevice().asM33(), c.matrix);
    canvas.clipRect(c.clip, ClipOp::kIntersect, c.aa);
    IRect got = canvas.getDeviceClipBounds();
    // One pixel of slack for how slanted edges round; the two flags below must match exactly.
    EXPECT_NEAR(got.left, c.bounds.left, 1);
    EXPECT_NEAR(got.top, c.bounds.top, 1);
    EXPECT_NEAR(got.right, c.bounds.right, 1);
    EXPECT_NEAR(got.bottom, c.bounds.bottom, 1);
    EXPECT_EQ(canvas.isClipRect(), c.isRect);
    EXPECT_EQ(canvas.isClipAA(), c.isAA);
  }
}

TEST(CanvasStateTest, DifferenceClipsAndQuickReject) {
  Canvas c(100, 100);
  // A hole in the middle leaves the bounds whole, so only isClipRect tells that the clip has
  // changed.
  c.clipRect(Rect::makeLTRB(20, 20, 40, 40), ClipOp::kDifference);
  EXPECT_EQ(c.getDeviceClipBounds(), IRect::makeWH(100, 100));
  EXPECT_FALSE(c.isClipRect());
  EXPECT_FALSE(c.isClipEmpty());
  c.clipRect(Rect::makeLTRB(-10, -10, 200, 200), ClipOp::kDifference);
  EXPECT_TRUE(c.isClipEmpty());
  EXPECT_TRUE(c.quickReject(Rect::makeLTRB(0, 0, 10, 10)));

  Canvas d(100, 100);
  d.clipRRect(RRect::makeRectXY(Rect::makeLTRB(10, 10, 50, 50), 5, 5), ClipOp::kIntersect, true);
  EXPECT_EQ(d.getDeviceClipBounds(), IRect::makeLTRB(10, 10, 50, 50));
  EXPECT_TRUE(d.isClipAA());
  // Within a pixel of the clip is not rejected (anti-aliased edges reach it).
  EXPECT_FALSE(d.quickReject(Rect::makeLTRB(50.5f, 0, 60, 60)));
  EXPECT_TRUE(d.quickReject(Rect::makeLTRB(52, 0, 60, 60)));
  // The clip stays at 10 to 50 on the device while new rects move by 100: x 0 to 5 becomes 100 to
  // 105 and is rejected, and −80 to −70 becomes 20 to 30 and is kept.
  d.translate(100, 0);
  EXPECT_TRUE(d.quickReject(Rect::makeLTRB(0, 0, 5, 5)));
  EXPECT_FALSE(d.quickReject(Rect::makeLTRB(-80, 20, -70, 30)));
  Rect local = d.getLocalClipBounds();
  // The clip moved back by 100 is −90 to −50, then one pixel is added on each side, the same
  // margin quickReject leaves.
  EXPECT_EQ(local, Rect::makeLTRB(-91, 9, -49, 51));

  Canvas e(100, 100);
  Path inverse;
  inverse.addRect(Rect::makeLTRB(0, 0, 100, 50));
  inverse.setFillType(PathFillType::kInverseWinding);
  e.clipPath(inverse, ClipOp::kDifference);  // difference of the inverse = the shape
  EXPECT_EQ(e.getDeviceClipBounds(), IRect::makeLTRB(0, 0, 100, 50));
}

// Inside a filtered layer the device clip is what the filter reads to fill the clip outside
// it: content a filter moves into the clip is not rejected for lying outside the clip. A
// filter that ignores its input sees nothing of the layer's draws. The clip comes back whole
// at the restore.
TEST(CanvasStateTest, AFilteredLayersClipIsWhatTheFilterReadsForTheClip) {
  const Color4f grey{0.2f, 0.2f, 0.2f, 1};
  struct Case {
    const char* name;
    Ref<ImageFilter> filter;
    Matrix matrix;
    IRect inside;
  };
  // Each expected clip is the outer one, 10, 150, 150, 210, taken back through the filter. The
  // offset by 120 reads rows 30 to 90; the blur widens by three sigmas, 6 across and 9 down. The
  // drop shadow also needs the unshifted content, so its rows run from 21 to 210, while the shadow
  // alone stops at 99.
  const Case cases[] = {
      {"offset", ImageFilters::offset(0, 120), Matrix(), IRect::makeLTRB(10, 30, 150, 90)},
      {"offset, scaled", ImageFilters::offset(0, 60), Matrix::scale(2, 2), IRect::makeLTRB(10, 30, 150, 90)},
      {"blur", ImageFilters::blur(2, 3, TileMode::kDecal), Matrix(), IRect::makeLTRB(4, 141, 156, 219)},
      {"drop shadow", ImageFilters::dropShadow(6, 120, 3, 3, grey, false), Matrix(), IRect::makeLTRB(-5, 21, 153, 210)},
      {"shadow only", ImageFilters::dropShadow(6, 120, 3, 3, grey, true), Matrix(), IRect::makeLTRB(-5, 21, 153, 99)},
      {"transform", ImageFilters::matrixTransform(Matrix::translate(3, 121), SamplingOptions()), Matrix(),
       IRect::makeLTRB(3, 25, 151, 93)},
      {"compose", ImageFilters::compose(ImageFilters::offset(0, 60), ImageFilters::offset(-3, 62)), Matrix(),
       IRect::makeLTRB(13, 28, 153, 88)},
      {"chain", ImageFilters::blur(1, 1, TileMode::kDecal, ImageFilters::offset(0, 100)), Matrix(),
       IRect::makeLTRB(7, 47, 153, 113)},
      {"shader", ImageFilters::shader(nullptr), Matrix(), IRect()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.filter);
    OpLogCanvas canvas(200, 300);
    canvas.clipRect(Rect::makeLTRB(10, 150, 150, 210));
    // Set after the clip, so the clip stays in device pixels in the scaled case too, and only the
    // filter's offset doubles, from 60 to 120.
    canvas.setMatrix(c.matrix);
    Paint layer;
    layer.setImageFilter(c.filter);
    canvas.saveLayer(nullptr, &layer);
    EXPECT_EQ(canvas.getDeviceClipBounds(), c.inside);
    canvas.restore();
    EXPECT_EQ(canvas.getDeviceClipBounds(), IRect::makeLTRB(10, 150, 150, 210));
  }
  // The layer's bounds still cut it, and draws above the clip that an offset moves into it
  // are kept.
  OpLogCanvas canvas(200, 300);
  canvas.clipRect(Rect::makeLTRB(10, 150, 150, 210));
  Paint layer;
  layer.setImageFilter(ImageFilters::offset(0, 120));
  const Rect bounds = Rect::makeLTRB(0, 50, 100, 300);
  canvas.saveLayer(&bounds, &layer);
  // The filter asks for 10, 30, 150, 90 and the layer's bounds cut that to x 100 and y 50.
  EXPECT_EQ(canvas.getDeviceClipBounds(), IRect::makeLTRB(10, 50, 100, 90));
  // Rows 60 to 70 end up at 180 to 190, inside the outer clip. The next rect lies inside the outer
  // clip as drawn, but the offset would carry it to 270 and below, so it is rejected.
  EXPECT_FALSE(canvas.quickReject(Rect::makeLTRB(20, 60, 90, 70)));
  EXPECT_TRUE(canvas.quickReject(Rect::makeLTRB(20, 150, 90, 200)));
}

TEST(CanvasStateTest, SetAndResetMatrixAreAbsolute) {
  OpLogCanvas c(100, 100);
  c.translate(5, 5);
  c.save();
  c.setMatrix(Matrix::scale(2, 2));
  EXPECT_EQ(c.getTotalMatrix(), Matrix::scale(2, 2));
  // Unlike setMatrix, rotate builds on the current matrix: (1, 0) turns to (0, 1), then doubles to
  // (0, 2).
  c.rotate(90);
  EXPECT_EQ(c.getTotalMatrix().mapXY(1, 0).y, 2);
  c.resetMatrix();
  EXPECT_TRUE(c.getTotalMatrix().isIdentity());
  c.restore();
  EXPECT_EQ(c.getTotalMatrix(), Matrix::translate(5, 5));
  c.drawRect(Rect::makeLTRB(3, 1, 0, 0), Paint());  // sorted before the hook
  // The log keeps the rect in local coordinates and lists the matrix row by row, so the two 5s are
  // the translation restored above.
  EXPECT_EQ(c.lines().back(),
            "drawRect [0 0 3 1] paint{#FF000000 SrcOver fill} | m=[1 0 5 0 1 5 0 0 1] clip=[0 0 100 100] rect");
}

}  // namespace
}  // namespace tarvo::gfx
