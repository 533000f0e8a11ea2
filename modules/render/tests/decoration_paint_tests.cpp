// Node paint's decorations that take more than one drawing call: the blur filter cache and
// the filter layer's chain, gradient fills (shader and bands), the material box (its backdrop
// arithmetic, damage and downsample surfaces) and the glass call's argument block; pixels
// against goldens that were looked at, the gradients also against Skia's CanvasKit.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "gfx/paint.h"
#include "gfx/runtime_effect.h"
#include "gfx/surface.h"
#include "gfx/image_filters.h"
#include "glass/leaf_materials.h"
#include "layout/box/box_services.h"
#include "raster/png_writer.h"
#include "raster/tests/raster_fixture.h"
#include "scene/paint/decoration_parts.h"
#include "scene_fixture.h"
#include "scene/paint/material_box.h"
#include "scene/paint/node_filters.h"
#include "scene/paint/node_gradients.h"

namespace tarvo::render::scene {
namespace {

// Exercises decoration painting at three depths. Pure arithmetic (blur plans, band counts,
// backdrop rectangles, the glass block) is called directly and compared with worked numbers.
// Drawing decisions are read from a canvas that records rectangles and paths, from a damage
// accumulator, or from a backend that refuses snapshots, so they need no finished pixels. The last
// part renders through a real raster device and compares whole images. The fixtures hold the
// tables, caches and walk state that one paint call leaves for the next, so the order of calls
// inside a test matters: many checks depend on what an earlier paint recorded.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Box services that draw every fill plainly.
class PlainBoxServices final : public box::BoxServices {
 public:
  // The backend may be null: tests that paint on a RectCounter have no surface behind them, while
  // PixelFixture passes its real backend. The pointer is borrowed and has to outlive this object.
  explicit PlainBoxServices(gfx::RasterBackend* backend) : backend_(backend) {}
  gfx::Ref<box::CoverageEffect> continuousShapeEffect() override { return nullptr; }
  gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f&) override { return nullptr; }
  // Returning null here does not disable the gradients under test: gradientShader takes only the
  // leaf and a rectangle, so its shader is built without these services.
  gfx::Ref<gfx::Shader> linearGradient(gfx::Point, gfx::Point, const gfx::Color4f&, const gfx::Color4f&) override {
    return nullptr;
  }
  box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas*) override { return nullptr; }
  box::WalkFillState* currentWalk() override { return nullptr; }
  gfx::RasterBackend* rasterBackend() override { return backend_; }
  double traceClock() override { return -1; }
  void traceReport(std::int32_t, double, const std::string&) override {}

 private:
  gfx::RasterBackend* backend_;
};

// Counts rectangle draws and keeps their colours.
class RectCounter final : public gfx::Canvas {
 public:
  // The draw hooks below record instead of rasterising, so a fill can be judged by its shape and
  // colour without a device.
  RectCounter() : gfx::Canvas(400, 400) {}
  std::vector<gfx::Rect> rects;
  // Shared by the rectangle and path hooks, in drawing order. An index matches rects only as long
  // as no path was drawn in between.
  std::vector<gfx::Color4f> colors;
  int otherDraws = 0;
  std::vector<gfx::Rect> paths;

 protected:
  void onDrawRect(const gfx::Rect& r, const gfx::Paint& p) override {
    rects.push_back(r);
    colors.push_back(p.color4f());
  }
  void onDrawPath(const gfx::Path& path, const gfx::Paint& p) override {
    ++otherDraws;
    paths.push_back(path.getBounds());
    colors.push_back(p.color4f());
  }
  // Rounded rectangles are only counted; neither their bounds nor their colour is kept.
  void onDrawRRect(const gfx::RRect&, const gfx::Paint&) override { ++otherDraws; }
};

// The middle stop sits at 0.4 rather than 0.5, so a sampler that ignored the positions and spaced
// the stops evenly would give different colours.
GradientLeaf threeStops(std::int32_t kind) {
  GradientLeaf leaf;
  leaf.kind = kind;
  leaf.stopColors = {{1, 0.1f, 0.1f, 1}, {1, 0.9f, 0.2f, 1}, {0.1f, 0.3f, 1, 1}};
  leaf.stopPositions = {0, 0.4, 1};
  return leaf;
}

// Sets the end point to (1, 1) and leaves the start at its default, which makes the gradient run
// from corner to corner.
GradientLeaf linearDiagonal() {
  GradientLeaf leaf = threeStops(1);
  leaf.parameters[gradient_value::kLinearA + 2] = 1;
  leaf.parameters[gradient_value::kLinearA + 3] = 1;
  return leaf;
}

// The relative flags turn 0.5 into a fraction of the box, so the centre follows whatever rectangle
// is painted. Used for the radial kind (2) and the sweep (3).
GradientLeaf centred(std::int32_t kind) {
  GradientLeaf leaf = threeStops(kind);
  leaf.parameters[gradient_value::kCenterX] = 0.5;
  leaf.parameters[gradient_value::kCenterXRelative] = 1;
  leaf.parameters[gradient_value::kCenterY] = 0.5;
  leaf.parameters[gradient_value::kCenterYRelative] = 1;
  return leaf;
}

// No relative flag is set for the radius, unlike the centre.
GradientLeaf radial(double radius) {
  GradientLeaf leaf = centred(2);
  leaf.parameters[gradient_value::kRadiusX] = radius;
  leaf.parameters[gradient_value::kRadiusY] = radius;
  return leaf;
}

// The key packs the tile mode in bit 0, the downsample choice in bit 1 and the rounded sigma from
// bit 2 up. For tile 0, downsample 1 and sigma 2.5 that is 2 | 3 << 2 = 14.
TEST(BlurFilterCache, KeysRoundingAndDownsampleThresholds) {
  struct Case {
    std::int32_t tile, downsample;
    double sigma;
    std::int32_t key;
    double blurSigma, scale;
  };
  const Case cases[] = {
      {0, 1, 2.5, 2 | 3 << 2, 3, 1.0 / 8},  // half rounds up and reaches the downsample threshold
      {0, 0, 2.5, 3 << 2, 3, 1},            // without the bit the threshold is 6
      {0, 1, 2.4, 2 | 2 << 2, 2, 1},
      {1, 0, 5.5, 1 | 6 << 2, 6, 1.0 / 4},
      {1, 0, 5.4, 1 | 5 << 2, 5, 1},
      {0, 0, 0.3, 0, 0.01, 1},                  // rounds to 0: the smallest blur
      {1, 1, 1e12, 1 | 2 | -4, 1e12, 1.0 / 8},  // beyond 32 bits the shifted part is -4
  };
  // The plan blurs with the rounded sigma, not the asked one: 2.4 gives 2 and 5.5 gives 6.
  // Crossing the threshold also changes the scale, to 1/8 with the downsample bit and 1/4 without
  // it.
  for (const Case& c : cases) {
    const std::optional<BlurFilterPlan> plan = blurFilterPlan(c.tile, c.downsample, c.sigma);
    ASSERT_TRUE(plan) << c.sigma;
    EXPECT_EQ(plan->key, c.key) << c.sigma;
    EXPECT_DOUBLE_EQ(plan->sigma, c.blurSigma) << c.sigma;
    EXPECT_DOUBLE_EQ(plan->scale, c.scale) << c.sigma;
  }
  // Zero, negative and NaN sigmas have no plan at all, unlike 0.3, which rounds to 0 but still
  // blurs by 0.01.
  for (const double none : {0.0, -1.0, kNaN}) EXPECT_FALSE(blurFilterPlan(0, 0, none)) << none;

  BlurFilterCache cache;
  const gfx::Ref<gfx::ImageFilter> a = cache.filter(0, 1, 2.5);
  ASSERT_TRUE(a);
  EXPECT_EQ(cache.filter(0, 1, 3.4).get(), a.get());  // the same key
  // Changing either the tile mode or the downsample bit gives a separate filter even though the
  // sigma rounds to the same 3.
  EXPECT_NE(cache.filter(1, 1, 2.5).get(), a.get());
  EXPECT_NE(cache.filter(0, 0, 2.5).get(), a.get());
  EXPECT_FALSE(cache.filter(0, 0, 0));
  // Three distinct keys were stored. The lookup with 3.4 shared the first entry, and the refused
  // zero sigma left nothing behind.
  EXPECT_EQ(cache.size(), 3u);
}

// Covers a chain that mixes a blur taken from the node, a fixed blur and a colour matrix, and the
// leaf's reuse of the built chain.
TEST(FilterChain, BuiltInOrderCachedPerRadiusAndReachingThreeSigmas) {
  FilterLeaf leaf;
  FilterOperation blur;
  blur.value = -1;  // the node's blur radius
  FilterOperation fixed;
  fixed.value = 4;
  FilterOperation matrix;
  matrix.kind = 1;
  // Ones on the diagonal of a 4 × 5 matrix make it the identity, so this operation adds a link to
  // the chain without changing colours.
  matrix.matrix[0] = matrix.matrix[6] = matrix.matrix[12] = matrix.matrix[18] = 1;
  leaf.operations = {blur, fixed, matrix};
  leaf.usesNodeBlurRadius = true;
  const gfx::Ref<gfx::ColorFilter> none;

  const FilterLayer first = filterChain(leaf, 2, none);
  ASSERT_TRUE(first.chain);
  // The reach is three times the largest sigma, not the sum: the blurs are 2 and 4, so 3 × 4 = 12.
  EXPECT_DOUBLE_EQ(first.blurReach, 12);
  EXPECT_TRUE(leaf.cacheValid);
  EXPECT_DOUBLE_EQ(leaf.cachedRadius, 2);
  // The leaf remembers the radius its chain was built for; the same radius returns the same
  // object.
  EXPECT_EQ(filterChain(leaf, 2, none).chain.get(), first.chain.get());
  const FilterLayer wider = filterChain(leaf, 10, none);
  EXPECT_NE(wider.chain.get(), first.chain.get());
  // The node's radius of 10 now exceeds the fixed 4, so the reach becomes 3 × 10 = 30. A caller
  // has to size its layer from the current result, not from an earlier one.
  EXPECT_DOUBLE_EQ(wider.blurReach, 30);

  // Without a positive finite sigma a blur is skipped; a chain of nothing is none.
  FilterLeaf empty;
  FilterOperation zero;
  empty.operations = {zero};
  EXPECT_FALSE(filterChain(empty, kNaN, none).chain);
  EXPECT_DOUBLE_EQ(filterChain(empty, kNaN, none).blurReach, 0);
  EXPECT_TRUE(fixedRuntimeColorFilter());
}

// Bands replace the shader by a stack of plain rectangles, each coloured from the gradient at the
// band's middle.
TEST(Gradients, BandsCountAtLeast48AndFollowTheStops) {
  GradientLeaf leaf = threeStops(1);
  leaf.bandOrientation = 1;
  leaf.bandStart = 0;
  leaf.bandEnd = 1;
  RectCounter canvas;
  PlainBoxServices services(nullptr);
  box::WalkFillState walk;
  walk.canvas = &canvas;
  // The box is 10 high, which at one band per half unit would give 20 bands; the minimum raises
  // that to 48.
  GradientBox node{{20, 30, 100, 10}, {}, -1};
  const int before = canvas.getSaveCount();
  paintGradient(leaf, node, walk, services);
  EXPECT_EQ(canvas.getSaveCount(), before);
  ASSERT_EQ(canvas.rects.size(), 48u);
  EXPECT_FLOAT_EQ(canvas.rects[0].top, 30);
  EXPECT_FLOAT_EQ(canvas.rects[47].bottom, 40);
  EXPECT_FLOAT_EQ(canvas.rects[5].width(), 100);
  // The first band's middle is 1/96 of the way: between the first two stops.
  const gfx::Color4f first = canvas.colors[0];
  // 1/96 is a fraction 1/96 / 0.4 ≈ 0.026 of the first segment, so green moves from 0.1 to about
  // 0.121.
  EXPECT_NEAR(first.g, 0.1f + 0.8f * (1.0f / 96 / 0.4f), 1e-5);
  // The last band's middle (95/96) lies between the last two stops.
  EXPECT_FLOAT_EQ(canvas.colors[47].b, 0.2f + 0.8f * static_cast<float>((95.0 / 96 - 0.4) / 0.6));

  // Along the width a long box takes one band per half unit, at most 256.
  EXPECT_EQ(gradientBandCount(60), 120);
  // A length of 1000 would ask for 2000 bands and is capped at 256. Zero and NaN lengths give no
  // bands, so nothing is drawn for them.
  EXPECT_EQ(gradientBandCount(1000), 256);
  EXPECT_EQ(gradientBandCount(0), 0);
  EXPECT_EQ(gradientBandCount(kNaN), 0);
  // A band range of zero length paints the first stop everywhere.
  leaf.bandEnd = 0;
  // Orientation 2 lays the bands along the width, so the count now comes from 100 units instead of
  // 10.
  leaf.bandOrientation = 2;
  canvas.rects.clear();
  canvas.colors.clear();
  paintGradient(leaf, node, walk, services);
  // 100 units at two bands per unit make 200. The zero-length range must not divide by its length,
  // hence the check that even the last band has the first stop's green.
  ASSERT_EQ(canvas.rects.size(), 200u);
  EXPECT_FLOAT_EQ(canvas.colors[199].g, 0.1f);
}

TEST(Gradients, ShadersAreCachedPerRectangleAndAZeroRadiusDrawsNothing) {
  RectCounter canvas;
  PlainBoxServices services(nullptr);
  box::WalkFillState walk;
  walk.canvas = &canvas;
  const int before = canvas.getSaveCount();

  // With a radius of 0 there is no shader, and the paint call must leave both the draw counts and
  // the save count untouched.
  GradientLeaf zero = radial(0);
  paintGradient(zero, {{0, 0, 50, 50}, {}, -1}, walk, services);
  EXPECT_TRUE(canvas.rects.empty());
  EXPECT_EQ(canvas.otherDraws, 0);
  EXPECT_EQ(canvas.getSaveCount(), before);
  // Closest side of a centre on the left edge is 0 as well.
  GradientLeaf side = centred(2);
  side.parameters[gradient_value::kCenterX] = 0;
  // The centre's x is 0, so the distance to the closest side, the left one, is 0 and no shader can
  // be built. The farthest corner of the same box is a positive distance away.
  side.parameters[gradient_value::kShape] = 1;
  EXPECT_FALSE(gradientShader(side, {0, 0, 50, 50}));
  side.parameters[gradient_value::kShape] = 4;  // farthest corner
  EXPECT_TRUE(gradientShader(side, {0, 0, 50, 50}));

  GradientLeaf linear = linearDiagonal();
  paintGradient(linear, {{0, 0, 50, 40}, {}, -1}, walk, services);
  ASSERT_TRUE(linear.cachedShader);
  // Pointer identity tells a cached shader from a rebuilt one: an equal rectangle keeps it, and
  // one unit more height replaces it.
  const gfx::Shader* built = linear.cachedShader.get();
  paintGradient(linear, {{0, 0, 50, 40}, {}, -1}, walk, services);
  EXPECT_EQ(linear.cachedShader.get(), built);
  paintGradient(linear, {{0, 0, 50, 41}, {}, -1}, walk, services);
  EXPECT_NE(linear.cachedShader.get(), built);
  EXPECT_EQ(canvas.getSaveCount(), before);
  // Walk flag 0x100 takes the shader path for a banded gradient too.
  GradientLeaf banded = linearDiagonal();
  banded.bandOrientation = 1;
  // A banded leaf normally paints without filling cachedShader, so finding a shader there
  // afterwards shows which route was taken.
  walk.walkFlags = kWalkGradientShaders;
  paintGradient(banded, {{0, 0, 50, 40}, {}, -1}, walk, services);
  EXPECT_TRUE(banded.cachedShader);
}

// Each row gives the record's flags and inset, the blur sigma and the canvas scale and
// translation, followed by the device rectangle whose pixels the material needs behind it.
TEST(MaterialBox, BackdropRectangleArithmetic) {
  struct Case {
    std::uint32_t flags;
    double inset, sigma, sx, tx;
    double left, top, right, bottom;
  };
  // Node (10, 20, 100 × 50) on a 300 × 200 surface.
  const Case cases[] = {
      {0, 0, 4, 1, 0, 0, 8, 122, 82},  // reach 12 on every side, left clamped at 0
      {material_flag::kNoBlurOutset, 0, 4, 1, 0, 10, 20, 110, 70},
      {0, 5, 4, 1, 0, 15, 8, 105, 82},  // the inset replaces the outset horizontally
      {0, 60, 4, 1, 0, 0, 8, 122, 82},  // an inset beyond half the width is ignored
      {0, -3, 4, 1, 0, 0, 8, 122, 82},
      {material_flag::kNoBlurOutset, 0, 1.2, 2, 0.5, 20, 40, 221, 140},  // scaled and translated, rounded out
      {0, 0, 4, 3, 0, 0, 24, 300, 200},                                  // clamped to the surface
  };
  // Worked for sigma 4 at scale 3: the reach is 12 in node units, so the top is (20 - 12) × 3 =
  // 24. The right edge, (110 + 12) × 3 = 366, is cut to 300 and the bottom, 246, to 200.
  for (const Case& c : cases) {
    MaterialRecord record;
    record.flags = c.flags;
    record.inset = c.inset;
    // The scale is passed for both axes but the translation only for x. In the row with scale 2
    // and 0.5, x runs from 20.5 to 220.5 and rounds outwards to 20 and 221.
    const auto b = materialBackdropRect(record, {10, 20, 100, 50}, c.sigma, c.sx, c.tx, c.sx, 0, 300, 200);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->left, c.left);
    EXPECT_EQ(b->top, c.top);
    EXPECT_EQ(b->right, c.right);
    EXPECT_EQ(b->bottom, c.bottom);
  }
  MaterialRecord record;
  // Even with its reach the node starts at 388, beyond the 300 wide surface, so there is no
  // rectangle. A NaN coordinate is refused in the same way.
  EXPECT_FALSE(materialBackdropRect(record, {400, 20, 100, 50}, 4, 1, 0, 1, 0, 300, 200));
  EXPECT_FALSE(materialBackdropRect(record, {kNaN, 20, 100, 50}, 4, 1, 0, 1, 0, 300, 200));
  // Intensity scales the material's uniforms.
  std::array<float, kMaterialUniforms> set{};
  // Every uniform starts at 2, so the results show which ones follow the intensity and towards
  // which neutral value.
  for (int k = 0; k < kMaterialUniforms; ++k) set[static_cast<std::size_t>(k)] = 2;
  const auto u = materialUniforms(set, 0.5);
  EXPECT_FLOAT_EQ(u[4], 1);
  // Uniform 5 fades towards 1 instead of 0: 1 + (2 - 1) × 0.5 = 1.5. Uniform 3 does not depend on
  // the intensity and stays 2.
  EXPECT_FLOAT_EQ(u[5], 1.5f);
  EXPECT_FLOAT_EQ(u[6], 1);
  EXPECT_FLOAT_EQ(u[10], 1);
  EXPECT_FLOAT_EQ(u[3], 2);
}

// Member order matters. The services refer to the tables, the damage registry and timeDriven, so
// those are declared first, and the surface comes after the device and backend it was made on, so
// it is destroyed before them.
struct MaterialFixture : public ::testing::Test {
  raster::RasterDevice device{2};
  raster::testing::DeviceBackend backend{device};
  gfx::Ref<gfx::Surface> surface = gfx::Surface::makeRaster(&backend, 300, 200);
  MaterialTable table;
  BlurFilterCache blurs;
  DownsampleSurfaces downsample;
  DamageRegistry damage;
  std::vector<std::int32_t> stamped;
  std::uint8_t timeDriven = 0;
  MaterialServices services{table,      blurs, downsample, &damage, [this](std::int32_t s) { stamped.push_back(s); },
                            &timeDriven};
  CullRect clip{0, 0, 300, 200};
  WalkState state;

  MaterialFixture() {
    state.canvas = surface->getCanvas();
    // With a device scale of 2, recorded damage is half the device pixel coordinates.
    state.deviceScale = 2;
    state.clip = &clip;
    state.damageAccumulator = damage.create();
  }
  // Prepares a record that is complete enough to be tracked but whose effect cannot draw a
  // material. A test using it has to stop earlier, through zero intensity, a walk flag or a
  // refused snapshot, or else expect the process to die.
  MaterialRecord& material(std::int32_t slot, double percent) {
    MaterialRecord& r = table.grow(slot);
    r.effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;  // not a material's block
    r.intensity = percent;
    // The even appearance picks the first radius and the odd one the second, so the two differ to
    // show which was used.
    r.blurRadius = {4, 8};
    return r;
  }
  DamageAccumulator& accumulator() { return damage.accumulator(state.damageAccumulator); }
};

// One record is painted repeatedly, and each step compares against the position and opacity the
// previous paint stored. Reordering the steps would change what counts as a move.
TEST_F(MaterialFixture, PaintedDamageMovesAndWhatDrawsNothing) {
  material(3, 0);
  state.canvas->translate(20, 10);
  const int before = state.canvas->getSaveCount();
  paintMaterialBox(services, state, 3, {10, 20, 100, 50}, 1);
  EXPECT_EQ(state.canvas->getSaveCount(), before);
  EXPECT_EQ(state.leafCount, 1);
  EXPECT_EQ(stamped, std::vector<std::int32_t>{3});
  // The node in device pixels over the device scale; intensity 0 stops after it.
  ASSERT_EQ(accumulator().painted.size(), 1u);
  // The node starts at (10 + 20, 20 + 10) = (30, 30) and ends at (130, 80) in device pixels;
  // divided by the scale of 2 that is 15, 15, 65, 40.
  const DamageRect& painted = accumulator().painted[0];
  EXPECT_DOUBLE_EQ(painted.left, 15);
  EXPECT_DOUBLE_EQ(painted.top, 15);
  EXPECT_DOUBLE_EQ(painted.right, 65);
  EXPECT_DOUBLE_EQ(painted.bottom, 40);
  EXPECT_EQ(accumulator().forceFull, 0);
  EXPECT_TRUE(table.record(3)->seen);

  // Drawn again unmoved: no full repaint; moved: the accumulator repaints in full.
  paintMaterialBox(services, state, 3, {10, 20, 100, 50}, 1);
  EXPECT_EQ(accumulator().forceFull, 0);
  // The node's rectangle stays the same and only the canvas matrix moves, so the comparison has to
  // be made on the transformed position.
  state.canvas->translate(1, 0);
  paintMaterialBox(services, state, 3, {10, 20, 100, 50}, 1);
  EXPECT_EQ(accumulator().forceFull, 1);
  // Cleared by hand, because the flag left from the move would otherwise satisfy the opacity check
  // below.
  accumulator().forceFull = 0;
  paintMaterialBox(services, state, 3, {10, 20, 100, 50}, 0.5);  // opacity changed
  EXPECT_EQ(accumulator().forceFull, 1);

  // Walk flag 0x40000 keeps the tracking but draws and damages nothing; 0x8000 marks the walk.
  accumulator().painted.clear();
  state.flags = kWalkNoMaterials;
  paintMaterialBox(services, state, 3, {10, 20, 100, 50}, 0.5);
  EXPECT_TRUE(accumulator().painted.empty());
  EXPECT_EQ(timeDriven, 0);
  // Assigning replaces the previous flags, so materials are painted again. The damage list was
  // cleared above and therefore holds this paint's entry alone.
  state.flags = kWalkMaterialTimeDriven;
  paintMaterialBox(services, state, 3, {10, 20, 100, 50}, 0.5);
  EXPECT_EQ(timeDriven, 1);
  EXPECT_EQ(accumulator().painted.size(), 1u);
}

// Surfaces that refuse every snapshot: the material box reports its backdrop as painted and
// then stops, before it needs the material's program or draws anything.
class SnapshotRefusingBackend final : public gfx::RasterBackend {
 public:
  // Borrows the inner backend and forwards everything but snapshots to it, so surfaces made
  // through this one still draw and can be read back.
  explicit SnapshotRefusingBackend(gfx::RasterBackend& inner) : inner_(inner) {}
  std::uint32_t createSurface(int w, int h, gfx::ColorType t) override { return inner_.createSurface(w, h, t); }
  bool execute(std::uint32_t s, const std::uint8_t* data, std::size_t size) override {
    return inner_.execute(s, data, size);
  }
  std::uint32_t uploadImage(const gfx::Image& image) override { return inner_.uploadImage(image); }
  // A handle of 0 reports failure. The counter shows whether the paint got as far as asking for
  // its backdrop.
  std::uint32_t snapshot(std::uint32_t, const gfx::IRect&) override {
    ++refused;
    return 0;
  }
  bool readPixels(std::uint32_t s, const gfx::IRect& area, gfx::ColorType t, void* dst, std::size_t rowBytes) override {
    return inner_.readPixels(s, area, t, dst, rowBytes);
  }
  void release(std::uint32_t handle) override { inner_.release(handle); }
  int refused = 0;

 private:
  gfx::RasterBackend& inner_;
};

// Makes the backdrop rectangle visible through the damage list. With snapshots refused, the paint
// ends right after recording it, so the fixture's unsuitable effect is not reached.
TEST_F(MaterialFixture, BackdropRectangleIsPaintedDamageInDevicePixelsOverTheScale) {
  struct Case {
    const char* what;
    NodePaintRect node;
    double percent, appearance;
    std::uint32_t flags;
    double inset;
    float downsample;  // uniform 10 of the chosen set
    bool backdrop;     // false: the backdrop rectangle is empty and nothing follows the node's entry
    double left, top, right, bottom;
  };
  // Canvas translated by (20, 10), device scale 2; blur radii 4 (even appearance) and 8 (odd).
  const Case cases[] = {
      {"reach 12 on every side", {10, 20, 100, 50}, 100, 0, 0, 0, 0, true, 9, 9, 71, 46},
      {"150 percent counts as 100", {10, 20, 100, 50}, 150, 0, 0, 0, 0, true, 9, 9, 71, 46},
      {"odd appearance: radius 8, reach 24", {10, 20, 100, 50}, 100, 1, 0, 0, 0, true, 3, 3, 77, 52},
      {"half intensity: sigma 2, reach 6", {10, 20, 100, 50}, 50, 0, 0, 0, 0, true, 12, 12, 68, 43},
      {"no blur outset", {10, 20, 100, 50}, 100, 0, material_flag::kNoBlurOutset, 0, 0, true, 15, 15, 65, 40},
      {"an inset replaces the outset horizontally", {10, 20, 100, 50}, 100, 0, 0, 5, 0, true, 17.5, 9, 62.5, 46},
      {"clamped at the surface's left edge", {-30, 20, 100, 50}, 100, 0, 0, 0, 0, true, 0, 9, 51, 46},
      {"through the downsample surface", {10, 20, 100, 50}, 100, 0, 0, 0, 1, true, 9, 9, 71, 46},
      {"beyond the surface's right edge", {400, 20, 100, 50}, 100, 0, 0, 0, 0, false, 0, 0, 0, 0},
  };
  // Declared before the surface that uses it, so that it is still alive when the surface is
  // destroyed.
  SnapshotRefusingBackend refusing{backend};
  gfx::Ref<gfx::Surface> target = gfx::Surface::makeRaster(&refusing, 300, 200);
  state.canvas = target->getCanvas();
  // A known colour over the whole surface, checked at the end to show that none of the paints
  // below left a mark.
  state.canvas->clear(gfx::Color4f{0.2f, 0.4f, 0.6f, 1});
  state.canvas->translate(20, 10);
  const int before = state.canvas->getSaveCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one record, so flags, inset and the downsample switch are all written again
    // for each row; otherwise a value would carry over into the next.
    MaterialRecord& r = material(3, c.percent);
    r.flags = c.flags;
    r.inset = c.inset;
    // Written to both sets because the appearance decides which one is read.
    r.uniforms[0][10] = r.uniforms[1][10] = c.downsample;
    state.appearance = c.appearance;
    accumulator().painted.clear();
    const int refusedBefore = refusing.refused;
    paintMaterialBox(services, state, 3, c.node, 1);
    EXPECT_EQ(state.canvas->getSaveCount(), before);

    // First the node in device pixels over the scale, then the backdrop rectangle.
    ASSERT_EQ(accumulator().painted.size(), c.backdrop ? 2u : 1u);
    const DamageRect& node = accumulator().painted[0];
    EXPECT_DOUBLE_EQ(node.left, (c.node.x + 20) / 2);
    EXPECT_DOUBLE_EQ(node.top, (c.node.y + 10) / 2);
    EXPECT_DOUBLE_EQ(node.right, (c.node.x + c.node.width + 20) / 2);
    EXPECT_DOUBLE_EQ(node.bottom, (c.node.y + c.node.height + 10) / 2);
    // One refused snapshot per visible backdrop, also for the downsample row. An empty backdrop
    // must not ask for a snapshot at all.
    EXPECT_EQ(refusing.refused - refusedBefore, c.backdrop ? 1 : 0);
    if (!c.backdrop) continue;
    const DamageRect& backdrop = accumulator().painted[1];
    // For the first row the node's device rectangle 30, 30, 130, 80 grows by 12 to 18, 18, 142,
    // 92, and halves to 9, 9, 71, 46. The odd appearance grows it by 24 instead, giving 3, 3, 77,
    // 52.
    EXPECT_DOUBLE_EQ(backdrop.left, c.left);
    EXPECT_DOUBLE_EQ(backdrop.top, c.top);
    EXPECT_DOUBLE_EQ(backdrop.right, c.right);
    EXPECT_DOUBLE_EQ(backdrop.bottom, c.bottom);
  }
  // A failed snapshot draws nothing, and no downsample surface was made for it.
  EXPECT_TRUE(downsample.entries().empty());
  std::vector<std::uint8_t> pixels(300 * 200 * 4);
  ASSERT_TRUE(target->readPixels(gfx::IRect::makeWH(300, 200), gfx::ColorType::kRGBA8888, pixels.data(), 300 * 4));
  for (std::size_t k = 0; k < pixels.size(); k += 4) {
    // The clear colour in bytes: 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153.
    ASSERT_EQ(pixels[k + 0], 51) << k / 4;
    ASSERT_EQ(pixels[k + 1], 102) << k / 4;
    ASSERT_EQ(pixels[k + 2], 153) << k / 4;
    ASSERT_EQ(pixels[k + 3], 255) << k / 4;
  }
}

TEST_F(MaterialFixture, MissingRecordsAndShadersStopTheModule) {
  // In this style a death check starts the test program anew for its child process, which repeats
  // the setup up to that statement. What the dying call changes is lost to the parent, so the
  // steps between the checks build on the parent's state alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(paintMaterialBox(services, state, 7, {0, 0, 10, 10}, 1), "a material box without its record");
  // The record now exists but has no effect, which is treated just like a missing record.
  table.grow(7);
  EXPECT_DEATH(paintMaterialBox(services, state, 7, {0, 0, 10, 10}, 1), "a material box without its record");
  material(7, 150);  // clamped to 1: blur 4, and the effect's block is not 44 bytes
  EXPECT_DEATH(paintMaterialBox(services, state, 7, {0, 0, 10, 10}, 1), "the material shader failed to build");
  table.record(7)->uniforms[0][10] = 1;  // through the downsample surface first
  EXPECT_DEATH(paintMaterialBox(services, state, 7, {0, 0, 10, 10}, 1), "the material shader failed to build");
  const std::int32_t gone = state.damageAccumulator;
  damage.dispose(gone);
  // A record already seen is compared with its last paint, and the new opacity of 0.3 counts as a
  // change, so the paint has to reach the accumulator that was just disposed.
  table.record(7)->seen = true;
  EXPECT_DEATH(paintMaterialBox(services, state, 7, {0, 0, 10, 10}, 0.3),
               "a damage accumulator used after its context was disposed");
}

// Scripts' material blocks: handle 1 names a recipe effect (44 bytes), handle 2 one with a
// 48-byte block; both stand in as runtime effects.
class RecipeHandles final : public glass::ObjectHandles {
 public:
  // Both handles give the same object; they differ only in the block size reported below, so a
  // refusal of handle 2 must come from its size.
  gfx::RefCounted* object(std::uint32_t handle) const override {
    return handle == 1 || handle == 2 ? effect.get() : nullptr;
  }
  bool effectUniformBytes(std::uint32_t handle, std::uint32_t* bytes) const override {
    // An unknown handle returns false and leaves the output untouched, so the caller may read it
    // only after true.
    if (handle != 1 && handle != 2) return false;
    *bytes = handle == 1 ? 44 : 48;
    return true;
  }
  gfx::Ref<gfx::RuntimeEffect> effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;
};

// Pins the order of the flat input block: effect handle, two blur radii, intensity, flags, inset,
// corner radius, two sets of 11 uniforms and a 20-value colour matrix.
TEST(LeafMaterials, TheSetterFillsTheRecordAndRefusesEffectsWithoutTheRecipe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RecipeHandles handles;
  MaterialTable table;
  std::array<double, glass::kMaterialInputDoubles> block{};
  // Each value carries its own index, so a field read from the wrong place shows up as a wrong
  // number: 17.5 must come from position 17.
  for (std::size_t k = 0; k < block.size(); ++k) block[k] = 0.5 + static_cast<double>(k);
  block[0] = 1;
  block[4] = 1e10;          // flags saturate
  block[7] = std::nan("");  // a recipe NaN stays a quiet NaN
  block[18] = -2.5;
  glass::setMaterial(table, 5, block, handles);
  // Setting slot 5 on an empty table also creates slots 0 to 4. They have to hold usable defaults,
  // with no effect, no cached filter and full opacity.
  for (std::int32_t slot = 0; slot < 5; ++slot) {
    ASSERT_NE(table.record(slot), nullptr);
    EXPECT_FALSE(table.record(slot)->effect);
    EXPECT_EQ(table.record(slot)->cachedFilterKey, -1);
    EXPECT_EQ(table.record(slot)->lastOpacity, 1.0);
  }
  const MaterialRecord& r = *table.record(5);
  EXPECT_EQ(r.effect.get(), handles.effect.get());
  EXPECT_EQ(r.blurRadius[0], 1.5);
  EXPECT_EQ(r.blurRadius[1], 2.5);
  EXPECT_EQ(r.intensity, 3.5);
  EXPECT_EQ(r.flags, 0x7fffffffu);
  EXPECT_EQ(r.inset, 5.5);
  EXPECT_EQ(r.cornerRadius, 6.5);
  EXPECT_TRUE(std::isnan(r.uniforms[0][0]));
  // The first set starts at 7, so its uniform 10 is at 7 + 10 = 17. The second set follows at 18
  // and the colour matrix at 29.
  EXPECT_EQ(r.uniforms[0][10], 17.5f);
  EXPECT_EQ(r.uniforms[1][0], -2.5f);
  EXPECT_EQ(r.colorMatrix[0], 29.5f);
  EXPECT_EQ(r.colorMatrix[19], 48.5f);
  EXPECT_EQ(r.cachedFilterKey, -1);

  // A new set drops the cached filter; a negative slot does nothing.
  table.record(5)->cachedFilterKey = 12;
  // Key and filter are planted together to show that a new set clears both; a key left behind
  // could match a filter built from the old values.
  table.record(5)->cachedFilter = gfx::ImageFilters::blur(2, 2, gfx::TileMode::kDecal, nullptr);
  block[4] = std::nan("");
  glass::setMaterial(table, 5, block, handles);
  EXPECT_EQ(table.record(5)->cachedFilterKey, -1);
  EXPECT_FALSE(table.record(5)->cachedFilter);
  // NaN flags become 0, whereas the oversized number above stopped at the largest signed 32-bit
  // value.
  EXPECT_EQ(table.record(5)->flags, 0u);
  glass::setMaterial(table, -1, block, handles);
  // Slot 5 is still the last one, so the negative slot did not grow the table.
  EXPECT_EQ(table.record(6), nullptr);

  // Handle 0 names no effect and handle 2 has a 48-byte block instead of 44; both end with the
  // same message.
  for (double handle : {0.0, 2.0}) {
    block[0] = handle;
    EXPECT_DEATH(glass::setMaterial(table, 2, block, handles), "the material effect does not take its recipe");
  }
}

// Sizes are rounded up to steps of 128, which lets slightly different backdrops share a surface,
// and the least recently used entry gives way to a third.
TEST_F(MaterialFixture, DownsampleSurfacesKeepTwoEntries) {
  gfx::Ref<gfx::Surface> other = gfx::Surface::makeRaster(&backend, 500, 400);
  gfx::Surface* a = downsample.surface(*surface, 100, 60);
  // 100 and 60 both round up to 128; below, 300 becomes 384 and 130 becomes 256.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width(), 128);
  EXPECT_EQ(a->height(), 128);
  EXPECT_EQ(downsample.surface(*surface, 128, 1), a);  // the same steps of 128
  gfx::Surface* b = downsample.surface(*other, 300, 130);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width(), 384);
  EXPECT_EQ(b->height(), 256);
  EXPECT_EQ(downsample.entries().size(), 2u);
  // a is used again, so the third size evicts b.
  EXPECT_EQ(downsample.surface(*surface, 20, 20), a);
  // A width of 129 needs 256, which neither entry offers. The lookup just before made a the more
  // recent one, so b is the entry replaced.
  downsample.surface(*surface, 129, 20);
  ASSERT_EQ(downsample.entries().size(), 2u);
  for (const auto& e : downsample.entries()) EXPECT_NE(e.cache.get(), b);
}

// The block is a binary layout shared with the glass renderer: a 32-bit slot at offset 0, then 22
// doubles from offset 8, ending at byte 184.
TEST(GlassCall, ArgumentBlockLayout) {
  GlassCall call;
  call.slot = -5;
  call.frameTimeA = 1.5;
  call.frameTimeB = 2.5;
  call.stamp = 3;
  call.identity = 4;
  call.deviceScale = 3;
  call.appearance = 1;
  call.opacity = 0.25;
  call.walkBit0 = 1;
  call.mode = 1;
  call.width = 80;
  call.height = 60;
  // Nine distinct values, so that a transposed or shifted matrix is noticed.
  for (int k = 0; k < 9; ++k) call.matrix[static_cast<std::size_t>(k)] = 10 + k;
  call.x = 7;
  call.y = 9;
  const auto block = glassArgumentBlock(call);
  std::int32_t slot = 0;
  // Offsets are read by memcpy because the block is an array of bytes, which must not be accessed
  // through pointers to other types.
  std::memcpy(&slot, block.data(), 4);
  EXPECT_EQ(slot, -5);
  const auto at = [&](int offset) {
    double v = 0;
    std::memcpy(&v, block.data() + offset, 8);
    return v;
  };
  const double expected[] = {1.5, 2.5, 3, 4, 3, 1, 0.25, 1, 1, 80, 60, 10, 11, 12, 13, 14, 15, 16, 17, 18, 7, 9};
  // Entry k lies at 8 + 8k: the width, entry 9, is at 80, and x, entry 20, is at 168.
  for (int k = 0; k < 22; ++k) EXPECT_EQ(at(8 + 8 * k), expected[k]) << "offset " << 8 + 8 * k;
}

// An object without behaviour, there because an overlay is registered together with a drawing.
class OverlayDrawing final : public bind::RefCounted {};

// The animation programs of the zoom overlay test: program 4 with serial 2 and its registers.
class OverlayPrograms final : public FrameAnimation {
 public:
  // Read in place through programValues, so a value the test changes takes effect at the next fill
  // without registering the overlay again.
  std::array<double, 8> registers{};
  std::int32_t entryCount() override { return 0; }
  std::int32_t entrySlot(std::int32_t) override { return -1; }
  std::int32_t programCheck(double) override { return 0; }
  std::int32_t prepare() override { return 0; }
  bool drivesRunning() override { return false; }
  const double* step(double) override { return nullptr; }
  double finishedDrives() override { return 0; }
  // The overlay below is registered with program 4 and serial 2, so this answer is what makes it
  // match a running program. Other programs report serial 0 and no values.
  double programSerial(std::int32_t program) override { return program == 4 ? 2 : 0; }
  const double* programValues(std::int32_t program) override { return program == 4 ? registers.data() : nullptr; }
};

// The same overlay is asked to paint under changing conditions: frame not painting, wrong node,
// running, finished. Only the running case may add a path.
TEST(ZoomOverlayFill, DrawnWhilePaintingUntilTheProgramFinishes) {
  testing::SceneFixture fixture;
  fixture.add(3, -1, 20, 30, 100, 60);
  const SceneArrays sceneArrays = fixture.arrays();
  SceneLeaves leaves;
  PlainBoxServices box(nullptr);
  DecorationState state;
  layout::ZoomOverlays overlays;
  double input[layout::kZoomInputFixedDoubles] = {};
  input[3] = 0.2, input[4] = 0.4, input[5] = 0.6, input[6] = 1;  // the fill colour
  // These inputs hold register numbers, and -1 means that no register drives the value.
  for (int k = 8; k < 28; ++k) input[k] = -1;
  // The reductions come from registers 0 and 1 and the progress from register 2, which are set
  // further down.
  input[17] = 0, input[18] = 1;  // width and height reductions
  input[19] = 2;                 // finished
  auto drawing = bind::makeRef<OverlayDrawing>();
  ASSERT_TRUE(overlays.set(0, 4, 2, 3, drawing.get(), input));
  OverlayPrograms programs;
  bool painting = false;
  DecorationInputs in{sceneArrays, leaves, box, state};
  in.overlays = &overlays;
  in.animation = [&programs] { return &programs; };
  in.framePainting = [&painting] { return painting; };
  DecorationParts parts(in);
  RectCounter canvas;
  WalkState walk;
  walk.canvas = &canvas;
  programs.registers[0] = 10;
  programs.registers[1] = 5;
  programs.registers[2] = 0.5;

  // Drawn as a smoothed box (smoothing 1): one path.
  parts.zoomOverlayFill(walk, 3, {20, 30, 100, 60});
  EXPECT_TRUE(canvas.paths.empty());  // not painting
  painting = true;
  parts.zoomOverlayFill(walk, 2, {20, 30, 100, 60});
  EXPECT_TRUE(canvas.paths.empty());  // no overlay names node 2
  parts.zoomOverlayFill(walk, 3, {20, 30, 100, 60});
  ASSERT_EQ(canvas.paths.size(), 1u);
  EXPECT_TRUE(canvas.rects.empty());
  // Registers 0 and 1 hold 10 and 5, so the box shrinks from 100 × 60 to 90 × 55 while its top
  // left corner stays.
  EXPECT_EQ(canvas.paths[0], gfx::Rect::makeXYWH(20, 30, 90, 55));
  EXPECT_FLOAT_EQ(canvas.colors[0].b, 0.6f);
  programs.registers[2] = 1;  // finished
  parts.zoomOverlayFill(walk, 3, {20, 30, 100, 60});
  // Still the single path from before: at progress 1 the overlay adds no fill.
  EXPECT_EQ(canvas.paths.size(), 1u);
  EXPECT_EQ(canvas.getSaveCount(), 1);
}

class NoLeafServices final : public LeafServices {
 public:
  void retainedChanged(std::int32_t) override {}
};

// Continuous-corner fills inside a recording are deferred to playback, where they draw: on the
// zoom overlay's fill and on a gradient's shader fill, as on the plain fill, each deferred fill
// is a live draw of the recording. Outside a recording nothing is deferred.
TEST(DeferredFills, ZoomOverlayAndGradientFillsCountTheirLiveDraws) {
  testing::SceneFixture fixture;
  fixture.add(3, -1, 20, 30, 100, 60);
  // Radii of 8 with a smoothing of 1 put the node on the continuous-corner route, the one whose
  // fills are deferred while recording.
  for (int k = 0; k < 4; ++k) fixture.geometry(3)[geometry::kRadii + k] = 8;
  fixture.geometry(3)[geometry::kFillSmoothing] = 1;
  const SceneArrays sceneArrays = fixture.arrays();
  SceneLeaves leaves;
  NoLeafServices leafServices;
  double* gradient = leaves.gradientInput(2);
  gradient[0] = 1;  // linear, corner to corner, drawn through its shader (no bands)
  gradient[gradient_value::kLinearA + 2] = gradient[gradient_value::kLinearA + 3] = 1;
  // A stop is four colour values followed by its position. The two stops become opaque at
  // positions 0 and 1.
  gradient[kGradientValues + 3] = gradient[kGradientValues + kGradientStopValues + 3] = 1;
  gradient[kGradientValues + kGradientStopValues + 4] = 1;
  leaves.setGradient(leafServices, 3, 2);
  ASSERT_NE(leaves.gradient(3), nullptr);
  PlainBoxServices box(nullptr);
  DecorationState state;
  layout::ZoomOverlays overlays;
  double input[layout::kZoomInputFixedDoubles] = {};
  input[3] = input[6] = 1;  // the fill colour
  for (int k = 8; k < 28; ++k) input[k] = -1;
  input[19] = 2;                               // progress, not finished
  // The overlay takes its corners from its program rather than from the node, so register 3 must
  // hold a radius for its fill to have rounded corners too.
  for (int k = 20; k < 24; ++k) input[k] = 3;  // every corner's radius from register 3
  auto drawing = bind::makeRef<OverlayDrawing>();
  ASSERT_TRUE(overlays.set(0, 4, 2, 3, drawing.get(), input));
  OverlayPrograms programs;
  programs.registers[2] = 0.5;
  programs.registers[3] = 8;
  DecorationInputs in{sceneArrays, leaves, box, state};
  in.overlays = &overlays;
  in.animation = [&programs] { return &programs; };
  in.framePainting = [] { return true; };
  DecorationParts parts(in);
  const struct {
    const char* name;
    std::function<void(WalkState&)> paint;
  } paths[] = {
      {"zoom overlay fill",
       [&](WalkState& walk) {
         parts.zoomOverlayFill(walk, 3, {20, 30, 100, 60});
       }},
      {"gradient",
       [&](WalkState& walk) {
         EXPECT_TRUE(parts.gradient(walk, 3, {20, 30, 100, 60}));
       }},
  };
  for (const auto& path : paths)
    for (const std::uint8_t recording : {0, 1}) {
      RectCounter canvas;
      WalkState walk;
      walk.canvas = &canvas;
      walk.recording = recording;
      // Starts at 2 so that the check tells an increment, 3, from a counter that was merely set to
      // 1.
      walk.liveDraws = 2;
      path.paint(walk);
      EXPECT_EQ(walk.liveDraws, recording ? 3 : 2) << path.name << (recording ? " recording" : "");
    }
}

// Pixels.

struct PixelFixture : public ::testing::Test {
  // Wide enough for three boxes of 90 × 80 with gaps of 10. The CanvasKit script receives the same
  // size, so both images line up pixel for pixel.
  static constexpr int kW = 310, kH = 100;
  raster::RasterDevice device{2};
  raster::testing::DeviceBackend backend{device};
  PlainBoxServices services{&backend};

  void gradientBoxes(gfx::Canvas& canvas) {
    box::WalkFillState walk;
    walk.canvas = &canvas;
    GradientLeaf linear = linearDiagonal();
    GradientLeaf radialLeaf = radial(40);
    GradientLeaf sweep = centred(3);
    paintGradient(linear, {{10, 10, 90, 80}, {}, -1}, walk, services);
    paintGradient(radialLeaf, {{110, 10, 90, 80}, {}, -1}, walk, services);
    paintGradient(sweep, {{210, 10, 90, 80}, {}, -1}, walk, services);
  }
  // Flushing comes first because drawing may still be queued in the canvas, and the device's
  // surface would then be read too early. The returned reference belongs to the device's surface,
  // so s has to stay alive while it is used.
  const raster::Surface& pixels(gfx::Surface& s) {
    EXPECT_TRUE(s.flush());
    return *device.surface(s.nativeHandle());
  }
};

TEST_F(PixelFixture, GradientBoxesMatchTheGoldenAndCanvasKit) {
  auto out = gfx::Surface::makeRaster(&backend, kW, kH);
  gradientBoxes(*out->getCanvas());
  const raster::Surface& ours = pixels(*out);
  raster::testing::expectMatchesGolden(ours, "decoration_gradients");

  const std::string dir = TARVO_BUILD_DIR, theirsFile = dir + "/decoration_gradients.canvaskit.raw";
  const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                              TARVO_TEST_SOURCE_DIR + "/canvaskit_gradients.js' " + std::to_string(kW) + " " +
                              std::to_string(kH) + " '" + theirsFile + "'";
  // Runs the reference drawing in a separate node process, which writes raw RGBA to the file. The
  // test therefore needs node and the third-party directory, and stops here if the script fails.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(theirsFile, std::ios::binary);
  const std::vector<std::uint8_t> theirs{std::istreambuf_iterator<char>(in), {}};
  // A missing or short file ends the test here, before the loops below index 310 × 100 × 4 =
  // 124000 bytes.
  ASSERT_EQ(theirs.size(), std::size_t(kW) * kH * 4);
  auto reference = raster::Surface::wrap(const_cast<std::uint8_t*>(theirs.data()), kW, kH, std::size_t(kW) * 4,
                                         raster::PixelFormat::kRGBA8888);
  std::string error;
  EXPECT_TRUE(raster::writePng(*reference, dir + "/decoration_gradients.canvaskit.png", &error)) << error;
  // Gradients are dithered and interpolated in their own ways: a small difference per channel,
  // a few pixels beyond it (the sweep's seam).
  int worst = 0;
  std::size_t off = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const std::uint8_t* a = ours.row(y) + std::size_t(x) * 4;
      const std::uint8_t* b = theirs.data() + (std::size_t(y) * kW + x) * 4;
      int d = 0;
      // The worst of the four channels stands for the pixel, so one channel far off cannot be
      // hidden by three that agree.
      for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
      worst = std::max(worst, d);
      if (d > 4) ++off;
    }
  }
  // Allows 31000 / 500 = 62 pixels to differ by more than 4.
  EXPECT_LE(off, std::size_t(kW) * kH / 500) << "worst " << worst;
  std::printf("gradients against CanvasKit: worst channel difference %d, %zu pixels beyond 4\n", worst, off);
}

// The filter belongs to the layer's paint, so both rectangles are drawn first and then blurred and
// recoloured together as one picture.
TEST_F(PixelFixture, FilteredNodeBlurAndColourMatrix) {
  auto out = gfx::Surface::makeRaster(&backend, kW, kH);
  gfx::Canvas& canvas = *out->getCanvas();
  canvas.clear(gfx::Color4f{1, 1, 1, 1});
  FilterLeaf leaf;
  FilterOperation blur;
  blur.value = 3;
  FilterOperation sepia;
  sepia.kind = 1;
  sepia.matrix = {0.393f, 0.769f, 0.189f, 0, 0, 0.349f, 0.686f, 0.168f, 0, 0,
                  0.272f, 0.534f, 0.131f, 0, 0, 0,      0,      0,      1, 0};
  leaf.operations = {blur, sepia};
  // The node radius of 0 has no effect here because the blur carries its own sigma of 3.
  const FilterLayer layer = filterChain(leaf, 0, nullptr);
  gfx::Paint paint;
  paint.setImageFilter(layer.chain);
  const int before = canvas.getSaveCount();
  const float reach = static_cast<float>(layer.blurReach);
  // The layer is enlarged by the blur's reach, 3 × 3 = 9, giving 51, 6, 259, 94. With the bare
  // shape bounds the soft edges could be cut off.
  const gfx::Rect bounds = gfx::Rect::makeLTRB(60 - reach, 15 - reach, 250 + reach, 85 + reach);
  canvas.saveLayer(&bounds, &paint);
  gfx::Paint fill;
  fill.setColor(gfx::Color4f{0.1f, 0.4f, 1, 1});
  canvas.drawRect(gfx::Rect::makeLTRB(60, 15, 150, 85), fill);
  fill.setColor(gfx::Color4f{1, 0.2f, 0.2f, 1});
  canvas.drawRect(gfx::Rect::makeLTRB(160, 15, 250, 85), fill);
  // Closing the layer is what applies the filter, so it has to happen before the pixels are read.
  canvas.restoreToCount(before);
  raster::testing::expectMatchesGolden(pixels(*out), "decoration_filtered_node");
}

}  // namespace
}  // namespace tarvo::render::scene
