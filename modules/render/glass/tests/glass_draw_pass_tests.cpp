// The glass renderer's draw pass on the op-log canvas: finding the program, the moved byte,
// skip, placement and overrides, and the simple operations (saves, clips, layers, shadows).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/op_log_canvas.h"
#include "glass/glass_renderer.h"
#include "glass/tests/glass_test_support.h"

namespace tarvo::render::glass {
namespace {

using testing::trapOf;

class DrawPassTest : public ::testing::Test {
 protected:
  // A program of the given operations (code, operands) for slot, node identity 5, 100 × 40.
  void record(std::int32_t slot, const std::vector<std::pair<std::int32_t, std::vector<double>>>& ops,
              double identity = 5) {
    std::fill(state.programs.input(), state.programs.input() + kProgramInputDoubles, 0.0);
    state.programs.begin(slot, 0, 1, identity, identity, 100, 40, 0, 0);
    for (const auto& [code, operands] : ops) {
      double* input = state.programs.input();
      std::fill(input, input + kProgramInputDoubles, 0.0);
      std::copy(operands.begin(), operands.end(), input);
      state.programs.op(code, 0, 0, 100, 40);
    }
    state.programs.end();
  }
  GlassDrawContext context(std::int32_t slot = 0, double steady = 0) {
    GlassDrawContext ctx;
    ctx.slot = slot;
    ctx.identity = 5;
    ctx.deviceScale = 2;
    ctx.steady = steady;
    ctx.width = 100, ctx.height = 40;
    ctx.originX = 10, ctx.originY = 20;
    const gfx::Matrix m = canvas.getTotalMatrix();
    for (int i = 0; i < 9; ++i) ctx.matrix[static_cast<std::size_t>(i)] = m[i];
    return ctx;
  }
  std::size_t count(const std::string& word) const {
    return static_cast<std::size_t>(std::count_if(canvas.lines().begin(), canvas.lines().end(),
                                                  [&](const std::string& l) { return l.rfind(word, 0) == 0; }));
  }

  testing::TableHandles handles;
  RegistryCompiler compiler;
  GlassState state{handles, compiler};
  std::optional<GlassOverride> overrideRecord;
  GlassRenderer renderer{state, GlassRenderServices{{}, [this](std::int32_t) { return overrideRecord; }, {}, {}, {}}};
  gfx::OpLogCanvas canvas{400, 300};
};

TEST_F(DrawPassTest, FindsItsProgramOrStopsTheModule) {
  record(0, {{6, {0}}, {2, {0}}});
  EXPECT_EQ(renderer.render(canvas, context(), 1), 0);  // skip
  EXPECT_TRUE(canvas.lines().empty());
  EXPECT_EQ(renderer.render(canvas, context(), 0), 1);
  EXPECT_EQ(count("save"), 1u);
  GlassDrawContext other = context();
  other.identity = 6;  // a program installed for an older node in the slot
  EXPECT_EQ(trapOf([&] { renderer.render(canvas, other, 0); }),
            "glass visited before its authored parameters were published");
  EXPECT_EQ(trapOf([&] { renderer.render(canvas, context(3), 0); }),
            "glass visited before its authored parameters were published");
}

// The moved byte rises when a drawn program is drawn again with another matrix or opacity,
// never for a steady draw.
TEST_F(DrawPassTest, AMovedGlassMarksTheFrameUnlessSteady) {
  record(0, {{6, {0}}, {2, {0}}});
  renderer.render(canvas, context(), 0);
  EXPECT_EQ(state.frame.record.moved, 0);
  renderer.render(canvas, context(), 0);
  EXPECT_EQ(state.frame.record.moved, 0);
  canvas.translate(1, 0);
  renderer.render(canvas, context(0, 1), 0);
  EXPECT_EQ(state.frame.record.moved, 0);
  canvas.translate(1, 0);
  renderer.render(canvas, context(), 0);
  EXPECT_EQ(state.frame.record.moved, 1);
  state.frame.record.moved = 0;
  GlassDrawContext faded = context();
  faded.opacity = 0.5;
  renderer.render(canvas, faded, 0);
  EXPECT_EQ(state.frame.record.moved, 1);
}

// Saves, restores, layers and clips; the canvas is left as found, and code 12 without a
// material layer restores nothing.
TEST_F(DrawPassTest, SimpleOperationsAndTheSaveCount) {
  record(0, {{1, {4, 4, 4, 4, -1}},  // clip to the box
             {11, {1, 0, 0, 0}},     // opacity 1: no layer
             {12, {0}},
             {11, {0.5, 0, 0, 0}},  // a layer at half opacity
             {12, {0}},
             {7, {0.25, 3, 1, 1}},  // a bounded half-float layer
             {8, {100}},            // clip out, the radius capped at half the shorter side
             {6, {0}}});
  const int before = canvas.getSaveCount();
  EXPECT_EQ(renderer.render(canvas, context(), 0), 1);
  EXPECT_EQ(canvas.getSaveCount(), before);
  const std::string log = canvas.text();
  EXPECT_EQ(count("saveLayer"), 2u) << log;
  EXPECT_NE(log.find("bounds=[7 17 113 63]"), std::string::npos) << log;
  EXPECT_NE(log.find("difference aa"), std::string::npos) << log;
  EXPECT_NE(log.find("radii 20,20 20,20 20,20 20,20 difference"), std::string::npos) << log;
}

// Shadows: none under perspective; the size fade leaves a 62-point glass without a shadow and
// gives one of 108 points the full opacity.
TEST_F(DrawPassTest, ShadowsFadeInWithSizeAndSkipPerspective) {
  std::vector<double> shadow(20, 0.0);
  shadow[0] = shadow[1] = shadow[2] = shadow[3] = 8;
  shadow[4] = 0.4;  // opacity
  shadow[5] = 6;    // sigma
  shadow[6] = 4;    // offset
  shadow[10] = 1;   // size fade
  shadow[19] = -1;  // circular corners
  const auto drawnAt = [&](double side) {
    state.programs.dropAll();
    state.programs.begin(0, 0, 1, 5, 5, side, side, 0, 0);
    std::copy(shadow.begin(), shadow.end(), state.programs.input());
    state.programs.op(3, 0, 0, side, side);
    state.programs.end();
    canvas.clearLog();
    GlassDrawContext ctx = context();
    ctx.width = ctx.height = side;
    renderer.render(canvas, ctx, 0);
    return count("drawRRect");
  };
  EXPECT_EQ(drawnAt(62), 0u);
  EXPECT_EQ(drawnAt(108), 1u);
  EXPECT_NE(canvas.text().find("#66000000"), std::string::npos) << canvas.text();
  EXPECT_EQ(drawnAt(85), 1u);
  canvas.concat(gfx::Matrix::makeAll(1, 0, 0, 0, 1, 0, 0.001f, 0, 1));
  EXPECT_EQ(drawnAt(108), 0u);
}

// An override with the radius flag and an animated rectangle: the shadow's corners become the
// record's radius scaled by the animated height over the node height; the placement is the
// animated rectangle.
TEST_F(DrawPassTest, OverridesScaleTheRadiusByTheAnimatedHeight) {
  std::vector<double> shadow(20, 0.0);
  shadow[0] = shadow[1] = shadow[2] = shadow[3] = 4;
  shadow[4] = 1;
  shadow[5] = 2;
  shadow[19] = -1;
  record(0, {{3, shadow}});
  overrideRecord = GlassOverride{};
  overrideRecord->key = 5;
  overrideRecord->flags = override_flag::kRadius | override_flag::kHeight;
  overrideRecord->values[override_code::kRadius] = 6;
  overrideRecord->values[override_code::kHeight] = 60;  // the authored glass rectangle is 0 × 0 at the origin
  renderer.render(canvas, context(), 0);
  // r = 6 · 60 / 40 = 9, capped at half the animated rectangle's shorter side (0 wide: 0).
  EXPECT_EQ(count("drawRRect"), 0u) << canvas.text();
  overrideRecord->flags |= override_flag::kWidth;
  overrideRecord->values[override_code::kWidth] = 80;
  canvas.clearLog();
  renderer.render(canvas, context(), 0);
  EXPECT_NE(canvas.text().find("drawRRect [0 0 80 60] radii 9,9"), std::string::npos) << canvas.text();
  // Another identity: the record does not apply and the recorded radius stays.
  overrideRecord->key = 4;
  canvas.clearLog();
  renderer.render(canvas, context(), 0);
  EXPECT_NE(canvas.text().find("drawRRect [10 20 110 60] radii 4,4"), std::string::npos) << canvas.text();
}

}  // namespace
}  // namespace tarvo::render::glass
