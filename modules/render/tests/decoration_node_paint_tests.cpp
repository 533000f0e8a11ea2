// Decorations through node paint and the walk into the native rasteriser, against a golden
// that was looked at: a banded gradient in a rounded box, a radial gradient, a filtered node
// (blur and colour matrix from its filter leaf), a glass node whose renderer paints its
// background and one whose renderer does not, and a material box on a canvas without a
// surface (tracked, not drawn).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "device_paint_fixture.h"
#include "scene/paint/decoration_parts.h"

namespace tarvo::render::scene {
namespace {

class NoLeafServices final : public LeafServices {
 public:
  void retainedChanged(std::int32_t) override {}
};

// Records the glass calls; paints the background of the slots listed in paints.
class RecordingGlass final : public GlassRenderer {
 public:
  std::vector<std::array<std::uint8_t, kGlassBlockBytes>> blocks;
  std::vector<std::int32_t> paints;
  bool render(gfx::Canvas& canvas, std::int32_t slot, const std::array<std::uint8_t, kGlassBlockBytes>& block,
              std::int32_t) override {
    blocks.push_back(block);
    if (std::find(paints.begin(), paints.end(), slot) == paints.end()) return false;
    double v[4];
    std::memcpy(v, block.data() + 80, 16);
    std::memcpy(v + 2, block.data() + 168, 16);
    gfx::Paint paint;
    paint.setColor(gfx::Color4f{0.2f, 0.8f, 0.6f, 1});
    canvas.save();  // left open: node paint's call restores it
    canvas.drawRect(gfx::Rect::makeXYWH(float(v[2]) + 4, float(v[3]) + 4, float(v[0]) - 8, float(v[1]) - 8), paint);
    return true;
  }
};

class DecorationServices final : public NodePaintServices {
 public:
  explicit DecorationServices(DecorationParts& parts) : parts_(parts) {}
  std::map<std::int32_t, gfx::Rect> extents;
  std::optional<gfx::Rect> extentRect(const WalkState&, std::int32_t slot, const NodePaintRect&) override {
    const auto found = extents.find(slot);
    if (found == extents.end()) return std::nullopt;
    return found->second;
  }
  bool nodeBounded(const WalkState&, std::int32_t) override { return false; }
  bool hasFilterOperations(std::int32_t slot) override { return parts_.hasFilterOperations(slot); }
  std::optional<FilterLayer> filterLayer(WalkState& state, std::int32_t slot) override {
    return parts_.filterLayer(state, slot);
  }
  void materialBox(WalkState& state, std::int32_t slot, const NodePaintRect& rect, double opacity) override {
    parts_.materialBox(state, slot, rect, opacity);
  }
  bool glass(WalkState& state, std::int32_t slot, const NodePaintRect& rect, double opacity, double stamp) override {
    return parts_.glass(state, slot, rect, opacity, stamp);
  }
  bool gradient(WalkState& state, std::int32_t slot, const NodePaintRect& rect, double) override {
    return parts_.gradient(state, slot, rect);
  }

 private:
  DecorationParts& parts_;
};

using DecorationPaint = DevicePaintFixture<testing::ForwardingServices>;

TEST_F(DecorationPaint, GradientsFilterGlassAndMaterialThroughNodePaint) {
  SceneLeaves leaves;
  NoLeafServices leafServices;
  DecorationState state;
  RecordingGlass glass;
  glass.paints = {5};
  DecorationInputs in{scene, leaves, boxServices, state};
  in.glass = &glass;
  in.glassFrameTimes = [] { return std::pair<double, double>{7, 8}; };
  DecorationParts parts(in);
  DecorationServices services(parts);
  NodePainter decorated{{context, walk, boxPainting, services, nullptr, nullptr, nullptr}};
  this->services.painter = &decorated;

  node(0, -1, 0, 0, kWidth, kHeight, {1, 1, 1, 1});
  canvas.clear(0xffffffff);
  const auto gradient = [&](std::int32_t slot, std::vector<double> values) {
    double* input = leaves.gradientInput(2);
    std::fill(input, input + 25, 0);
    std::copy(values.begin(), values.end(), input);
    const double stops[10] = {0.1, 0.3, 0.9, 1, 0, 1, 0.5, 0.1, 1, 1};
    std::copy(stops, stops + 10, input + 15);
    leaves.setGradient(leafServices, slot, 2);
    fixture.node(slot).paintFlags |= pf::kGradient;
  };
  // A vertical banded gradient in a rounded box (its fill colour is not painted).
  node(1, 0, 10, 10, 90, 80, {0, 0, 0, 1}, 14);
  gradient(1, {1, 1, 0, 1});
  // A radial gradient of radius 0.5 × the width, centred.
  node(2, 0, 110, 10, 90, 80, {0, 0, 0, 0});
  gradient(2, {2, 0, 0, 0, 0.5, 1, 0.5, 1, 0.5, 0, 1, 0.5, 1, 0, 0});
  // A filtered node: its two children blurred by 2 and turned grey.
  node(3, 0, 210, 10, 100, 80, {0, 0, 0, 0});
  node(4, 3, 10, 10, 35, 60, {0.9f, 0.2f, 0.1f, 1});
  node(9, 3, 55, 10, 35, 60, {0.1f, 0.3f, 0.9f, 1});
  double* filter = leaves.filterInput();
  std::fill(filter, filter + kFilterEntries * kFilterEntryValues, 0);
  filter[1] = 2;
  filter[21] = 1;
  const float grey[20] = {0.3f, 0.59f, 0.11f, 0, 0, 0.3f, 0.59f, 0.11f, 0, 0, 0.3f, 0.59f, 0.11f, 0, 0, 0, 0, 0, 1, 0};
  std::copy(grey, grey + 20, filter + 22);
  leaves.setFilter(3, 2);
  services.extents[3] = gfx::Rect::makeXYWH(210, 10, 100, 80);
  // Glass whose renderer paints the background: the plain fill is skipped.
  node(5, 0, 10, 110, 90, 80, {0.9f, 0.1f, 0.5f, 1}, 10);
  fixture.node(5).paintFlags |= pf::kGlass;
  fixture.geometry(5)[g::kOpacity] = 0.8;
  // Glass that paints nothing: the fill follows.
  node(6, 0, 110, 110, 90, 80, {0.95f, 0.75f, 0.1f, 1}, 10);
  fixture.node(6).paintFlags |= pf::kGlass;
  // A material box on a canvas without a surface: counted, not drawn; its fill is drawn.
  node(7, 0, 210, 110, 100, 80, {0.3f, 0.3f, 0.35f, 1});
  fixture.node(7).paintFlags |= pf::kMaterial;
  MaterialRecord& material = state.materials.grow(7);
  material.effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;
  material.intensity = 100;
  material.blurRadius = {10, 10};

  const int before = canvas.getSaveCount();
  PaintWalkParameters p;
  p.canvas = 1;
  p.node = 0;
  p.scale = 1;
  p.pixelWidth = kWidth;
  p.pixelHeight = kHeight;
  p.flags = 0x2;
  walk.run(p);
  EXPECT_EQ(canvas.getSaveCount(), before);
  EXPECT_TRUE(state.materials.record(7)->seen);

  ASSERT_EQ(glass.blocks.size(), 2u);
  std::int32_t slot = 0;
  std::memcpy(&slot, glass.blocks[0].data(), 4);
  EXPECT_EQ(slot, 5);
  double values[23];
  std::memcpy(values, glass.blocks[0].data(), sizeof values);
  EXPECT_EQ(values[1], 7);
  EXPECT_EQ(values[2], 8);
  EXPECT_EQ(values[7], 0.8);  // opacity
  EXPECT_EQ(values[9], 1);    // mode: the node is not opaque
  EXPECT_EQ(values[10], 90);
  EXPECT_EQ(values[21], 10);   // x
  EXPECT_EQ(values[22], 110);  // y
  std::memcpy(values, glass.blocks[1].data(), sizeof values);
  EXPECT_EQ(values[9], 0);

  ASSERT_TRUE(canvas.flush());
  raster::testing::expectMatchesGolden(*device.surface(surface), "decoration_node_paint");
}

}  // namespace
}  // namespace tarvo::render::scene
