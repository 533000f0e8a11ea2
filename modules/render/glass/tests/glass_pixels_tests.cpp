// The shape programs' pixels through the raster device: the popover outline with its arrow on
// either side and pinned to a corner, over its shadow, compared with goldens that were looked at.
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/paint.h"
#include "gfx/runtime_effect.h"
#include "gfx/surface.h"
#include "glass/effect_library.h"
#include "glass/glass_morph.h"
#include "glass/tests/glass_device_fixture.h"
#include "raster/tests/raster_fixture.h"

namespace tarvo::render::glass {
namespace {

using testing::pack;

class GlassPixels : public testing::GlassDeviceTest {
 protected:
  void fill(gfx::Canvas& canvas, EffectProgram program, std::vector<std::uint8_t> uniforms, const gfx::Rect& area) {
    EffectRef effect = program == EffectProgram::kPopoverShadow
                           ? library.popoverShadowEffect()
                           : library.materialEffect(static_cast<std::int32_t>(program));
    ASSERT_TRUE(effect);
    std::string error;
    auto shader = effect->makeShader(std::move(uniforms), {}, nullptr, &error);
    ASSERT_TRUE(shader) << error;
    gfx::Paint paint;
    paint.setShader(shader);
    canvas.drawRect(area, paint);
  }
};

struct PopoverCase {
  const char* golden;
  float baseX, baseY, outX, outY, pinned;
};

// A 160 × 100 card with 18-point corners and a 10-point arrow, at scale 2, over its shadow.
TEST_F(GlassPixels, PopoverOutline) {
  const PopoverCase cases[] = {
      {"popover_arrow_left", -80, 10, -1, 0, 0},
      {"popover_arrow_right", 80, -12, 1, 0, 0},
      {"popover_arrow_pinned", -54, -50, 0, -1, 27},  // 26 points from the start corner
  };
  constexpr float kScale = 2, kW = 220, kH = 150;
  for (const PopoverCase& c : cases) {
    SCOPED_TRACE(c.golden);
    auto surface = gfx::Surface::makeRaster(&backend, int(kW * kScale), int(kH * kScale));
    ASSERT_TRUE(surface);
    gfx::Canvas& canvas = *surface->getCanvas();
    canvas.clear(0xff3a4a5cu);
    canvas.scale(kScale, kScale);
    const gfx::Rect all = gfx::Rect::makeWH(kW, kH);
    const float cx = kW / 2, cy = kH / 2, px = 1 / kScale;
    // Shadow: 4 points down, 10 sigma, spread 2, full band, 60 %.
    fill(canvas, EffectProgram::kPopoverShadow,
         pack({cx, cy, 80, 50, 18, c.baseX, c.baseY, c.outX, c.outY, 10, 0, 0, c.pinned, 4, 10, 2, 2, 0, 0.6f, px}),
         all);
    // Coverage at opacity 4: the quarter scale brought back to one, white.
    fill(canvas, EffectProgram::kPopoverCoverage,
         pack({cx, cy, 80, 50, 18, px, c.baseX, c.baseY, c.outX, c.outY, 10, 0, 0, c.pinned, 4}), all);
    ASSERT_TRUE(surface->flush());
    raster::testing::expectMatchesGolden(*device.surface(surface->nativeHandle()), c.golden);
  }
  // Building the popover set also tries its members of other parts; these two compiled.
  for (const std::string& line : messages) {
    EXPECT_EQ(line.find("popoverCoverageEffect"), std::string::npos) << line;
    EXPECT_EQ(line.find("popoverShadowEffect"), std::string::npos) << line;
  }
}

// prepare maps the script's drawing to the source surface's device pixels from (x, y); the
// canvas is back to its own state after restore.
TEST_F(GlassPixels, MorphPrepareMapsTheRegionToDevicePixels) {
  auto source = gfx::Surface::makeRaster(&backend, 30, 30);
  auto field = gfx::Surface::makeRaster(&backend, 30, 30, gfx::ColorType::kRGBAF16);
  ASSERT_TRUE(source && field);
  gfx::Canvas& content = *source->getCanvas();
  content.clear(0xff00ff00u);  // cleared to transparent by prepare
  GlassMorph morph(source, field, 0, 0);
  morph.prepare(100, 50, 3);
  gfx::Paint red;
  red.setColor(0xffff0000u);
  content.drawRect(gfx::Rect::makeXYWH(102, 51, 2, 1), red);  // device (6, 3) to (12, 6)
  morph.restore();
  content.drawRect(gfx::Rect::makeXYWH(0, 20, 1, 1), red);  // unscaled again
  std::vector<std::uint8_t> px(30 * 30 * 4);
  ASSERT_TRUE(source->readPixels(gfx::IRect::makeWH(30, 30), gfx::ColorType::kRGBA8888, px.data(), 30 * 4));
  const auto alphaAt = [&](int x, int y) { return px[(y * 30 + x) * 4 + 3]; };
  EXPECT_EQ(alphaAt(8, 4), 255);
  EXPECT_EQ(px[(4 * 30 + 8) * 4], 255);
  EXPECT_EQ(alphaAt(5, 4), 0);
  EXPECT_EQ(alphaAt(12, 4), 0);
  EXPECT_EQ(alphaAt(8, 6), 0);
  EXPECT_EQ(alphaAt(0, 20), 255);
  EXPECT_EQ(alphaAt(1, 20), 0);
  EXPECT_EQ(alphaAt(20, 20), 0);  // the old content is gone
}

// Two overlapping rounded rectangles drawn through the morph at scale 3 over a grid: each
// shape refracts the grid along its own edges (all four sides, the inward normals pointing
// both ways), apart and merged by the blur into one body.
TEST_F(GlassPixels, MorphOfTwoRects) {
  struct Case {
    const char* golden;
    double blur;  // p12, points
  };
  const Case cases[] = {{"morph_two_rects", 0}, {"morph_two_rects_merged", 4}};
  constexpr int kScale = 3, kW = 120, kH = 80;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    auto source = gfx::Surface::makeRaster(&backend, kW * kScale, kH * kScale);
    auto field = gfx::Surface::makeRaster(&backend, kW * kScale, kH * kScale, gfx::ColorType::kRGBAF16);
    auto out = gfx::Surface::makeRaster(&backend, kW * kScale, kH * kScale);
    ASSERT_TRUE(source && field && out);
    GlassMorph morph(source, field, 0, 0);
    morph.prepare(0, 0, kScale);
    // The content: a light ground, a grid every 8 points and three coloured bars.
    gfx::Canvas& content = *source->getCanvas();
    gfx::Paint paint;
    paint.setColor(0xfff4f1eau);
    content.drawRect(gfx::Rect::makeWH(kW, kH), paint);
    paint.setColor(0xff2d3a4au);
    for (int x = 0; x <= kW; x += 8) content.drawRect(gfx::Rect::makeXYWH(float(x), 0, 1, kH), paint);
    for (int y = 0; y <= kH; y += 8) content.drawRect(gfx::Rect::makeXYWH(0, float(y), kW, 1), paint);
    const std::uint32_t bars[] = {0xffe4572eu, 0xff17bebbu, 0xffffc914u};
    for (int i = 0; i < 3; ++i) {
      paint.setColor(bars[i]);
      content.drawRect(gfx::Rect::makeXYWH(10 + 36.f * i, 30, 22, 12), paint);
    }
    morph.restore();
    gfx::Canvas& canvas = *out->getCanvas();
    canvas.clear(0xffffffffu);
    canvas.scale(kScale, kScale);
    // Rectangles (14, 14, 50, 40) and (52, 28, 54, 38) with 14- and 12-point corners; bevel 10,
    // displacement 8.
    const MorphParams params{14, 14, 50, 40, 14, 52, 28, 54, 38, 12, 10, 8, c.blur};
    ASSERT_TRUE(morph.draw(library, params, canvas));
    ASSERT_TRUE(out->flush());
    raster::testing::expectMatchesGolden(*device.surface(out->nativeHandle()), c.golden);
  }
}

// Without the pair field or the field warp the morph draws nothing and says so.
TEST_F(GlassPixels, MorphWithoutItsProgramsDrawsNothing) {
  class Failing final : public EffectCompiler {
   public:
    gfx::RuntimeEffect::Result compile(const ComposedProgram& program) override {
      if (program.program == missing) return {nullptr, "missing"};
      return registry.compile(program);
    }
    EffectProgram missing;
    RegistryCompiler registry;
  };
  for (EffectProgram missing : {EffectProgram::kShapePairField, EffectProgram::kFieldWarp}) {
    Failing failing;
    failing.missing = missing;
    EffectLibrary lib(failing, [](const std::string&) {});
    auto source = gfx::Surface::makeRaster(&backend, 60, 60);
    auto field = gfx::Surface::makeRaster(&backend, 60, 60, gfx::ColorType::kRGBAF16);
    auto out = gfx::Surface::makeRaster(&backend, 60, 60);
    GlassMorph morph(source, field, 0, 0);
    morph.prepare(0, 0, 3);
    morph.restore();
    out->getCanvas()->clear(0xff123456u);
    const MorphParams params{2, 2, 10, 10, 3, 8, 8, 10, 10, 3, 2, 1, 0};
    EXPECT_FALSE(morph.draw(lib, params, *out->getCanvas()));
    std::vector<std::uint8_t> px(60 * 60 * 4);
    ASSERT_TRUE(out->readPixels(gfx::IRect::makeWH(60, 60), gfx::ColorType::kRGBA8888, px.data(), 60 * 4));
    for (std::size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i + 2], 0x56) << i / 4;
  }
}

}  // namespace
}  // namespace tarvo::render::glass
