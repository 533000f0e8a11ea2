// Rolling-digit text drawn on the op-log canvas: which picture each cell shows, where, at what
// scale, opacity and blur, over the transition's time line.
#include "media/text/numeric_text.h"

#include "gfx/op_log_canvas.h"
#include "gfx/paint.h"
#include "gfx/picture_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarvo::render::media {
namespace {

// Each picture holds one glyph box per cell: 10 wide, 20 high, cell k at x = 10 k, in the
// picture's own colour, so the log tells which picture a cell drew from.
gfx::Ref<gfx::Picture> glyphs(uint32_t color, int cells) {
  gfx::PictureRecorder recorder;
  gfx::Canvas* c = recorder.beginRecording(gfx::Rect::makeWH(10.f * float(cells), 40));
  gfx::Paint paint;
  paint.setColor(color);
  for (int k = 0; k < cells; ++k) c->drawRect(gfx::Rect::makeXYWH(10.f * float(k), 5, 10, 20), paint);
  return recorder.finishRecordingAsPicture();
}

constexpr uint32_t kOld = 0xFFFF0000, kNew = 0xFF0000FF;

std::unique_ptr<NumericTextRecord> transition(int cells, double zeta = 1) {
  auto out = glyphs(kOld, cells), in = glyphs(kNew, cells);
  auto r = NumericTextRecord::create(cells, out.get(), in.get());
  r->setHeader(kFadePeriod, 0.4);
  r->setHeader(kSpringPeriod, 0.5);
  r->setHeader(kDampingRatio, zeta);
  r->setHeader(kStartTime, 1.0);
  r->setHeader(kStagger, 0.05);
  r->setHeader(kMinScale, 0.5);
  r->setHeader(kTravelFactor, 0.5);
  r->setHeader(kMaxBlur, 4);
  r->setHeader(kTravelUnit, 20);
  for (int k = 0; k < cells; ++k) {
    const double x = 10.0 * k;
    r->setCell(k, kOutX, x);
    r->setCell(k, kInX, x);
    r->setCell(k, kOutWidth, 10);
    r->setCell(k, kInWidth, 10);
    r->setCell(k, kXFrom, x);
    r->setCell(k, kXTo, x + 3);
    r->setCell(k, kOutY, 5);
    r->setCell(k, kInY, 5);
    r->setCell(k, kOutHeight, 20);
    r->setCell(k, kInHeight, 20);
    r->setCell(k, kOutClipTop, 0);
    r->setCell(k, kOutClipBottom, 40);
    r->setCell(k, kInClipTop, 0);
    r->setCell(k, kInClipBottom, 40);
  }
  return r;
}

// One glyph box as the canvas drew it.
struct Shown {
  bool incoming = false;
  float left = 0, top = 0, width = 0;  // device box
  uint32_t layerAlpha = 0;             // of the layer it was drawn in, 0…255
  bool blurred = false;
};

float matrixAt(const std::string& line, int index) {
  const size_t m = line.find("m=[");
  float v[9] = {};
  std::sscanf(line.c_str() + m + 3, "%g %g %g %g %g %g %g %g %g", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
              &v[7], &v[8]);
  return v[index];
}

std::vector<Shown> shown(const NumericTextRecord& r, double t) {
  gfx::OpLogCanvas canvas(400, 200);
  drawNumericText(canvas, r, 100, 50, t);
  std::vector<Shown> result;
  std::string layer;
  for (const std::string& line : canvas.lines()) {
    if (line.rfind("saveLayer", 0) == 0) layer = line;
    if (line.rfind("drawRect", 0) != 0) continue;
    Shown s;
    s.incoming = line.find("#FF0000FF") != std::string::npos;
    // The logged rect is in picture units: map its corner (10 k, 5) through the matrix.
    float l, tp, rr, b;
    std::sscanf(line.c_str() + line.find('[') + 1, "%g %g %g %g", &l, &tp, &rr, &b);
    const float sx = matrixAt(line, 0), tx = matrixAt(line, 2), sy = matrixAt(line, 4), ty = matrixAt(line, 5);
    s.left = sx * l + tx;
    s.top = sy * tp + ty;
    s.width = sx * (rr - l);
    // A picture holds every cell's glyph; only the one inside the cell's clip shows.
    int cl, ct, cr, cb;
    std::sscanf(line.c_str() + line.find("clip=[") + 6, "%d %d %d %d", &cl, &ct, &cr, &cb);
    const float centre = s.left + s.width / 2;
    if (centre < float(cl) || centre > float(cr)) continue;
    unsigned a = 0;
    std::sscanf(layer.c_str() + layer.find("paint{#") + 7, "%2x", &a);
    s.layerAlpha = a;
    s.blurred = layer.find("imagefilter") != std::string::npos;
    result.push_back(s);
  }
  return result;
}

TEST(NumericText, BeforeTheStartOnlyTheOldGlyphsAndLongAfterOnlyTheNew) {
  auto r = transition(2);
  for (double t : {0.0, 1.0}) {  // before and at the start: nothing has elapsed
    const auto cells = shown(*r, t);
    ASSERT_EQ(cells.size(), 2u) << t;
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_FALSE(cells[k].incoming);
      EXPECT_FLOAT_EQ(cells[k].left, 100 + 10.f * float(k)) << "unshifted";
      EXPECT_FLOAT_EQ(cells[k].top, 55);
      EXPECT_FLOAT_EQ(cells[k].width, 10) << "unscaled";
      EXPECT_EQ(cells[k].layerAlpha, 255u);
      EXPECT_FALSE(cells[k].blurred);
    }
  }
  const auto after = shown(*r, 60);
  ASSERT_EQ(after.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_TRUE(after[k].incoming);
    EXPECT_NEAR(after[k].left, 103 + 10.f * float(k), 1e-3) << "at x_to";
    EXPECT_NEAR(after[k].top, 55, 1e-3) << "no travel left";
    EXPECT_NEAR(after[k].width, 10, 1e-3) << "full size";
    EXPECT_EQ(after[k].layerAlpha, 255u);
    EXPECT_FALSE(after[k].blurred);
  }
  // Half way both show: the old one shrinking, rising and fading, the new one blurred.
  const auto mid = shown(*r, 1.2);
  ASSERT_EQ(mid.size(), 4u);
  EXPECT_FALSE(mid[0].incoming);
  EXPECT_TRUE(mid[1].incoming);
  EXPECT_LT(mid[0].width, 10);
  EXPECT_LT(mid[0].top, 55 + 5);  // centre moved up by the spring's travel
  EXPECT_LT(mid[0].layerAlpha, 255u);
  EXPECT_TRUE(mid[0].blurred);
  EXPECT_TRUE(mid[1].blurred);
  EXPECT_NEAR(double(mid[0].layerAlpha + mid[1].layerAlpha), 255, 1) << "alphas 1 − f and f";
}

TEST(NumericText, AnUnderdampedSpringOvershootsWhereACriticalOneDoesNot) {
  for (double zeta : {0.5, 1.0}) {
    double maxSpring = 0;
    for (double e = 0.01; e < 5; e += 0.01) maxSpring = std::max(maxSpring, numericProgress(e, 0.4, 0.5, zeta).spring);
    if (zeta < 1) {
      EXPECT_GT(maxSpring, 1.1) << zeta;
    } else {
      EXPECT_LE(maxSpring, 1.0) << zeta;
    }
    // The incoming glyph passes its resting place (its shift goes below 0) only when underdamped.
    auto r = transition(1, zeta);
    double minShift = 1e9;
    for (double t = 1.01; t < 4; t += 0.01) {
      for (const auto& d : numericCellDraws(*r, t)) {
        if (d.incoming) minShift = std::min(minShift, d.shift);
      }
    }
    if (zeta < 1) {
      EXPECT_LT(minShift, -1) << "overshoots above its place";
    } else {
      EXPECT_GE(minShift, -1e-9);
    }
  }
  const auto fade = numericProgress(0.2, 0.4, 0.5, 1);
  EXPECT_NEAR(fade.fade, 1 - std::exp(-M_PI) * (1 + M_PI), 1e-12);
}

TEST(NumericText, AStaticCellDrawsOnceOpaqueAlongTheFadeCurve) {
  auto r = transition(1);
  r->setCell(0, kStatic, 1);
  r->setCell(0, kInY, 9);
  for (double t : {0.0, 1.1, 1.3, 60.0}) {
    const auto cells = shown(*r, t);
    ASSERT_EQ(cells.size(), 1u) << t;
    const double f = numericProgress(t - 1, 0.4, 0.5, 1).fade;
    EXPECT_TRUE(cells[0].incoming);
    EXPECT_EQ(cells[0].layerAlpha, 255u);
    EXPECT_FALSE(cells[0].blurred);
    EXPECT_NEAR(cells[0].width, 10, 1e-4);
    EXPECT_NEAR(cells[0].left, 100 + 3 * f, 1e-3) << t;
    // The new glyph's picture row 9 lands at the drawn top, which runs from 5 to 9.
    EXPECT_NEAR(cells[0].top, 50 + (5 + 4 * f) + (5 - 9), 1e-3) << t;
  }
}

TEST(NumericText, StaggerDelaysEachCellByItsIndex) {
  auto r = transition(2);
  r->setCell(1, kStaggerIndex, 2);
  const double stagger = r->header(kStagger);
  // Cell 1 at t draws what cell 0 drew at t − 2 × stagger.
  for (double t : {1.05, 1.1, 1.2}) {
    const auto now = numericCellDraws(*r, t), earlier = numericCellDraws(*r, t - 2 * stagger);
    ASSERT_EQ(now.size(), 4u);
    EXPECT_NEAR(now[2].alpha, earlier[0].alpha, 1e-9) << t;
    EXPECT_NEAR(now[3].shift, earlier[1].shift, 1e-9) << t;
    EXPECT_NEAR(now[2].scale, earlier[0].scale, 1e-9) << t;
  }
  // Until 2 × stagger after the start cell 1 still shows only its old glyph.
  const auto early = shown(*r, 1.0 + 2 * stagger - 1e-3);
  ASSERT_EQ(early.size(), 3u);
  EXPECT_FALSE(early[2].incoming);
  EXPECT_EQ(early[2].layerAlpha, 255u);
}

TEST(NumericText, RecordsHoldTheirPicturesAndEmptyOnesDrawNothing) {
  auto out = glyphs(kOld, 1), in = glyphs(kNew, 1);
  {
    auto r = NumericTextRecord::create(0, out.get(), in.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->block.size(), kNumericHeaderBytes);
    EXPECT_EQ(out->refCount(), 2);
    EXPECT_EQ(in->refCount(), 2);
    gfx::OpLogCanvas canvas(100, 100);
    drawNumericText(canvas, *r, 0, 0, 5);
    for (const auto& line : canvas.lines()) EXPECT_EQ(line.find("draw"), std::string::npos) << line;
  }
  EXPECT_EQ(out->refCount(), 1);
  EXPECT_EQ(in->refCount(), 1);
  // A fresh record with cells is all zeros: zero-sized cells draw nothing.
  auto fresh = NumericTextRecord::create(3, out.get(), nullptr);
  EXPECT_EQ(fresh->block.size(), kNumericHeaderBytes + 3 * kNumericCellBytes);
  EXPECT_TRUE(shown(*fresh, 1).empty());
  EXPECT_FALSE(NumericTextRecord::create(kNumericMaxCells, nullptr, nullptr));
  EXPECT_FALSE(NumericTextRecord::create(-1, nullptr, nullptr));
}

}  // namespace
}  // namespace tarvo::render::media
