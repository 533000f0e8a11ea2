// Node paint through the walk into the raster canvas and the native rasteriser, against a
// golden that was looked at: a card with a border and a blurred outer shadow, a half-opaque
// group, a mask group whose mask is a rounded box, and a card over a CPU-blurred layer shadow.
#include "scene/node_paint.h"

#include <gtest/gtest.h>

#include "gfx/image_filters.h"
#include "layout/leaf_shadows.h"
#include "node_paint_support.h"
#include "raster_fixture.h"
#include "recording_imports.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;
namespace pf = node_paint_flag;

class DeviceServices final : public box::BoxServices {
 public:
  explicit DeviceServices(gfx::RasterBackend& backend) : backend_(backend) {}
  gfx::Ref<box::CoverageEffect> continuousShapeEffect() override { return nullptr; }
  gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f&) override { return nullptr; }
  gfx::Ref<gfx::Shader> linearGradient(gfx::Point, gfx::Point, const gfx::Color4f&, const gfx::Color4f&) override {
    return nullptr;
  }
  box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas*) override { return nullptr; }
  box::WalkFillState* currentWalk() override { return nullptr; }
  gfx::RasterBackend* rasterBackend() override { return &backend_; }
  double traceClock() override { return -1; }
  void traceReport(std::int32_t, double, const std::string&) override {}

 private:
  gfx::RasterBackend& backend_;
};

class NodePaintPixels : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320, kHeight = 200;
  NodePaintPixels()
      : surface(device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888)),
        sink(device, surface),
        backend(device),
        boxServices(backend),
        canvas(kWidth, kHeight, &sink) {
    services.target = &canvas;
    services.painter = &painter;
    services.parts = &parts;
    parts.bounded = false;
  }
  std::int32_t node(std::int32_t slot, std::int32_t parent, double x, double y, double w, double h,
                    gfx::Color4f fill, double radius = 0) {
    fixture.add(slot, parent, x, y, w, h);
    double* geo = fixture.geometry(slot);
    geo[g::kFillSmoothing] = -1;
    geo[g::kBorderSmoothing] = -1;
    geo[g::kShadowAlpha] = 1;
    for (int i = 0; i < 4; ++i) geo[g::kRadii + i] = radius;
    float* paint = scene.paintOf(slot);
    paint[0] = fill.r, paint[1] = fill.g, paint[2] = fill.b, paint[3] = fill.a;
    fixture.node(slot).paintFlags = fill.a > 0 ? pf::kFill | pf::kFillAntiAlias : 0;
    return slot;
  }
  void border(std::int32_t slot, double width, gfx::Color4f color) {
    double* geo = fixture.geometry(slot);
    for (int i = 0; i < 4; ++i) geo[g::kBorderWidths + i] = width;
    float* paint = scene.paintOf(slot);
    for (int i = 4; i < 20; i += 4) paint[i] = color.r, paint[i + 1] = color.g, paint[i + 2] = color.b, paint[i + 3] = color.a;
    fixture.node(slot).paintFlags |= pf::kBorder | pf::kBorderUniformColor;
  }

  raster::RasterDevice device{2};
  uint32_t surface;
  raster::testing::DeviceSink sink;
  raster::testing::DeviceBackend backend;
  DeviceServices boxServices;
  gfx::RasterCanvas canvas;

  testing::SceneFixture fixture{16};
  SceneArrays scene = fixture.arrays();
  ChangeStamps stamps;
  testing::RecordingImports imports;
  FrameTables frameTables;
  layout::ClassicLayouts classic;
  ChildOrderCache order;
  WalkBoundsCache bounds;
  WalkGlobals globals;
  testing::ForwardingServices services;
  double extentClock = 0;
  PaintWalkContext context{scene, stamps, imports, frameTables, classic, order, bounds, globals, services, extentClock};
  PaintWalk walk{context};
  box::BoxPainting boxPainting{boxServices};
  testing::StandInParts parts;
  anim::MotionSettings motion;
  gfx::Ref<gfx::MaskFilter> blur = gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, 4);
  layout::ShadowLists shadowLists{scene, stamps, [this](std::uint32_t h) { return h == 1 ? blur : nullptr; }};
  layout::LeafShadows shadows{shadowLists, boxPainting, motion};
  NodePainter painter{{context, walk, boxPainting, parts, nullptr, nullptr, &shadows}};
};

TEST_F(NodePaintPixels, CardsLayersAndMasks) {
  const gfx::Color4f paper{0.96f, 0.97f, 1, 1}, ink{0.15f, 0.2f, 0.45f, 1};
  node(0, -1, 0, 0, kWidth, kHeight, {1, 1, 1, 1});
  canvas.clear(0xffffffff);

  // A card with a border over an outer shadow blurred by a mask filter, 4 below it.
  node(1, 0, 20, 16, 120, 72, paper, 12);
  border(1, 2, ink);
  fixture.node(1).paintFlags |= pf::kShadows;
  double* in = shadowLists.inputBlock();
  std::fill(in, in + layout::kShadowRecordDoubles, 0);
  in[4] = 0.5, in[5] = 1, in[6] = 1, in[8] = 1, in[12] = 4;
  shadowLists.set(1, 1);

  // A half-opaque group: its two overlapping children composite once, as a group.
  node(2, 0, 180, 16, 120, 72, {0, 0, 0, 0});
  fixture.node(2).paintFlags = pf::kOpacityGroup;
  fixture.geometry(2)[g::kOpacity] = 0.5;
  parts.extents[2] = gfx::Rect::makeXYWH(180, 16, 120, 72);
  node(3, 2, 0, 0, 80, 72, {0.9f, 0.2f, 0.1f, 1});
  node(4, 2, 40, 0, 80, 72, {0.1f, 0.3f, 0.9f, 1});

  // A mask group: a striped pair of boxes seen through a rounded box.
  node(5, 0, 20, 108, 120, 72, {0, 0, 0, 0});
  fixture.node(5).kind = 9;
  parts.extents[5] = gfx::Rect::makeXYWH(20, 108, 120, 72);
  node(6, 5, 0, 0, 120, 36, {0.1f, 0.6f, 0.3f, 1});
  node(7, 5, 0, 36, 120, 36, {0.95f, 0.7f, 0.1f, 1});
  node(8, 5, 20, 6, 80, 60, {0, 0, 0, 1}, 30);
  fixture.node(8).flags = tree_flag::kMaskChild;

  // A card over a layer shadow (sigma 6, 6 below), blurred on the CPU and drawn in nine slices.
  node(9, 0, 180, 108, 120, 72, paper, 16);
  fixture.node(9).paintFlags |= pf::kShadows;
  std::fill(in, in + layout::kShadowRecordDoubles, 0);
  in[0] = 3, in[3] = 0.4f, in[4] = 0.6, in[5] = 6, in[12] = 6, in[20] = 1;
  shadowLists.set(9, 1);

  PaintWalkParameters p;
  p.canvas = 1;
  p.node = 0;
  p.scale = 1;
  p.pixelWidth = kWidth;
  p.pixelHeight = kHeight;
  p.flags = 0x2;
  EXPECT_EQ(walk.run(p), 9);
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  raster::testing::expectMatchesGolden(*device.surface(surface), "node_paint_cards");
}

}  // namespace
}  // namespace tarvo::render::scene
