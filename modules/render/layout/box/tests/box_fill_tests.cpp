#include "layout/box/box_fill.h"

#include "box_fakes.h"
#include "box_test_support.h"

#include "gfx/picture.h"
#include "gfx/picture_recorder.h"

#include <gtest/gtest.h>

namespace tarvo::render::box {
namespace {

using testing::EffectShaderStub;
using testing::FakeServices;
using testing::ops;
using testing::ShaderLogCanvas;

BoxFill fillOf(double w, double h, BoxRadii r, double smoothing, gfx::Color4f color = {0.2f, 0.4f, 0.6f, 1}) {
  BoxFill f;
  f.color = color;
  f.width = w;
  f.height = h;
  f.radii = r;
  f.smoothing = smoothing;
  return f;
}

bool startsAndEnds(const std::string& s, const std::string& head, const std::string& tail) {
  return s.size() >= head.size() + tail.size() && s.compare(0, head.size(), head) == 0 &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(BoxFillChoiceTest, EffectOnlyForFullSmoothingAndEqualClampedRadii) {
  const struct {
    const char* name;
    BoxFill fill;
    bool effect;
    double radius;
  } cases[] = {
      {"100x40 radii 30 clamp to 20", fillOf(100, 40, {30, 30, 30, 30}, 1), true, 20},
      {"smoothing 0.99", fillOf(100, 40, {10, 10, 10, 10}, 0.99), false, 0},
      {"no smoothing", fillOf(100, 40, {10, 10, 10, 10}, -1), false, 0},
      {"radii 0", fillOf(100, 40, {0, 0, 0, 0}, 1), false, 0},
      {"differ after clamping", fillOf(100, 40, {30, 20, 20, 20}, 1), false, 0},
      {"differ as passed and after clamping", fillOf(40, 40, {30, 25, 20, 20}, 1), false, 0},
      {"square box, radii 30 clamp to 20", fillOf(40, 40, {30, 30, 30, 30}, 1), true, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double radius = 0;
    EXPECT_EQ(usesCoverageEffect(c.fill, &radius), c.effect);
    if (c.effect) {
      EXPECT_DOUBLE_EQ(radius, c.radius);
    }
  }
}

TEST(BoxFillTest, CoverageEffectUniformsInBoxSpace) {
  FakeServices services;
  ShaderLogCanvas canvas(400, 400);
  canvas.scale(1.5f, 1.5f);
  BoxFill f = fillOf(100, 40, {30, 30, 30, 30}, 1);
  f.x = 10;
  f.y = 5;
  canvas.clearLog();
  EXPECT_EQ(fillBox(canvas, f, 2, services), 1);
  const auto log = ops(canvas);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "save");
  EXPECT_EQ(log[1], "translate 10 5");
  // One colour: the program over the box and a device pixel round it (white paint: the
  // colour travels as the source), aliased; the raster measures only its rows' ends.
  EXPECT_TRUE(startsAndEnds(log[2], "drawRect [", "] paint{#FFFFFFFF SrcOver fill shader}")) << log[2];
  EXPECT_EQ(log[3], "restore");
  EXPECT_EQ(canvas.getSaveCount(), 1);
  ASSERT_EQ(canvas.shaders.size(), 1u);
  const auto* shader = static_cast<const EffectShaderStub*>(canvas.shaders[0].get());
  EXPECT_FLOAT_EQ(shader->at(0), 50);
  EXPECT_FLOAT_EQ(shader->at(4), 20);
  EXPECT_FLOAT_EQ(shader->at(8), 50);
  EXPECT_FLOAT_EQ(shader->at(12), 20);
  EXPECT_FLOAT_EQ(shader->at(16), 20);
  EXPECT_FLOAT_EQ(shader->at(20), 1.f / 3);
  ASSERT_EQ(shader->children.size(), 1u);
  const auto* source = static_cast<const testing::ColorShaderStub*>(shader->children[0].get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->color, (gfx::Color4f{0.2f, 0.4f, 0.6f, 1}));
  EXPECT_FALSE(canvas.paints[0].isAntiAlias());
}

TEST(BoxFillTest, TranslucentFillStaysInCanvasSpace) {
  FakeServices services;
  ShaderLogCanvas canvas(400, 400);
  BoxFill f = fillOf(100, 40, {30, 30, 30, 30}, 1, {1, 0, 0, 0.5f});
  f.x = 10;
  f.y = 5;
  EXPECT_EQ(fillBox(canvas, f, 1, services), 1);
  const auto log = ops(canvas);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(startsAndEnds(log[0], "drawRect [", "paint{#FFFFFFFF SrcOver fill shader}")) << log[0];
  const auto* shader = static_cast<const EffectShaderStub*>(canvas.shaders[0].get());
  EXPECT_FLOAT_EQ(shader->at(0), 60);
  EXPECT_FLOAT_EQ(shader->at(4), 25);
  EXPECT_FLOAT_EQ(shader->at(20), 1);
}

// A fill with a shader of its own: the program over the band round the edge, then the wholly
// covered interior in the fill's own paint, both aliased.
TEST(BoxFillTest, ShaderFillSplitsIntoBandAndInterior) {
  FakeServices services;
  ShaderLogCanvas canvas(400, 400);
  BoxFill f = fillOf(100, 40, {30, 30, 30, 30}, 1);
  f.shader = services.colorShader({0.1f, 0.2f, 0.3f, 1});
  EXPECT_EQ(fillBox(canvas, f, 2, services), 1);
  const auto log = ops(canvas);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(startsAndEnds(log[0], "drawPath path{evenodd M", "Z} paint{#FF336699 SrcOver fill shader}")) << log[0];
  EXPECT_TRUE(startsAndEnds(log[1], "drawPath path{winding M", "Z} paint{#FF336699 SrcOver fill shader}")) << log[1];
  ASSERT_EQ(canvas.shaders.size(), 2u);
  EXPECT_FALSE(canvas.paints[1].isAntiAlias());
}

TEST(BoxFillTest, ShapePathWhenTheEffectIsNotChosenOrMissing) {
  FakeServices services;
  gfx::OpLogCanvas canvas(400, 400);
  BoxFill f = fillOf(100, 40, {10, 10, 10, 10}, -1);
  f.blendMode = int(gfx::BlendMode::kMultiply);
  f.layerBlend = true;
  EXPECT_EQ(fillBox(canvas, f, 1, services), 0);
  EXPECT_EQ(ops(canvas)[0],
            "drawRRect [0 0 100 40] radii 10,10 10,10 10,10 10,10 paint{#FF336699 Multiply fill aa layerblend}");
  services.effectAvailable = false;
  canvas.clearLog();
  EXPECT_EQ(fillBox(canvas, fillOf(100, 40, {30, 30, 30, 30}, 1), 1, services), 1);
  EXPECT_EQ(ops(canvas)[0].rfind("drawPath path{winding M", 0), 0u);
}

// Inside a recording a smoothed uniform fill becomes a drawable that measures the pixel
// when it is played: 3 in a canvas with a table entry of scale 3, else 1.
TEST(BoxFillTest, DeferredFillInsideARecording) {
  FakeServices services;
  gfx::PictureRecorder recorder;
  gfx::Canvas* recording = recorder.beginRecording(gfx::Rect::makeWH(300, 300));
  WalkFillState walk;
  walk.canvas = recording;
  walk.recording = 1;
  walk.deviceScale = 2;
  paintLeafFill(walk, fillOf(100, 40, {30, 30, 30, 30}, 1), services);
  // Not a candidate: drawn at once, with the walk's device scale.
  paintLeafFill(walk, fillOf(100, 40, {30, 30, 30, 30}, 0.5), services);
  EXPECT_EQ(walk.deferredContinuousFills, 1);
  gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();
  ASSERT_TRUE(picture);

  ShaderLogCanvas scaled(300, 300);
  services.table[&scaled] = {3, 0};
  picture->playback(&scaled);
  const auto log = ops(scaled);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].rfind("drawDrawable bounds=[-1e+06 -1e+06 1e+06 1e+06]", 0), 0u) << log[0];
  ASSERT_FALSE(scaled.shaders.empty());
  EXPECT_FLOAT_EQ(static_cast<const EffectShaderStub*>(scaled.shaders[0].get())->at(20), 1.f / 3);

  ShaderLogCanvas plain(300, 300);
  picture->playback(&plain);
  EXPECT_FLOAT_EQ(static_cast<const EffectShaderStub*>(plain.shaders[0].get())->at(20), 1);

  // Played into the canvas of a running walk that uses its device scale.
  ShaderLogCanvas walked(300, 300);
  WalkFillState running;
  running.canvas = &walked;
  running.walkFlags = WalkFillState::kUseDeviceScale;
  running.deviceScale = 4;
  services.walk = &running;
  picture->playback(&walked);
  EXPECT_FLOAT_EQ(static_cast<const EffectShaderStub*>(walked.shaders[0].get())->at(20), 0.25f);
}

TEST(BoxFillTest, LeafFillOutsideRecordingsDrawsAtOnce) {
  FakeServices services;
  ShaderLogCanvas canvas(300, 300);
  WalkFillState walk;
  walk.canvas = &canvas;
  walk.deviceScale = 2;
  paintLeafFill(walk, fillOf(100, 40, {30, 30, 30, 30}, 1), services);
  EXPECT_EQ(walk.deferredContinuousFills, 0);
  // The program over the whole box.
  ASSERT_EQ(canvas.shaders.size(), 1u);
  EXPECT_FLOAT_EQ(static_cast<const EffectShaderStub*>(canvas.shaders[0].get())->at(20), 1);
  // A script recorder's canvas defers and marks its entry.
  services.table[&canvas] = {2, 0};
  paintLeafFill(walk, fillOf(100, 40, {30, 30, 30, 30}, 1), services);
  EXPECT_EQ(services.table[&canvas].continuousFillMark, 1);
  EXPECT_EQ(walk.deferredContinuousFills, 0);
  // The first fill drew save, the box, restore (a translation by 0 is not logged); then the
  // drawable.
  ASSERT_GE(ops(canvas).size(), 4u);
  EXPECT_EQ(ops(canvas)[3].rfind("drawDrawable", 0), 0u) << canvas.text();
  // Played at once by this canvas, with the entry's pixel scale.
  ASSERT_EQ(canvas.shaders.size(), 2u);
  EXPECT_FLOAT_EQ(static_cast<const EffectShaderStub*>(canvas.shaders[1].get())->at(20), 0.5f);
}

}  // namespace
}  // namespace tarvo::render::box
