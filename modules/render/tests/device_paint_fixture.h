// Node paint through the walk into the raster canvas and the native rasteriser: a scene, the
// walk, box painting and leaf shadows wired to a real device surface, for pixel tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gfx/image_filters.h"
#include "layout/leaf_shadows.h"
#include "node_paint_support.h"
#include "raster_fixture.h"
#include "recording_imports.h"
#include "scene/paint/node_paint.h"
#include "scene_fixture.h"

namespace tarvo::render::scene {

namespace g = geometry;
namespace pf = node_paint_flag;

// Wires box painting and leaf shadows to a raster device, so that a test can build nodes, paint
// them through the walk and look at the resulting pixels. Draws go from the walk to the node
// painter, then to a canvas whose sink writes to the device surface. Box painting asks its
// services for the running walk, which they read from the walk globals a test points them at. The
// fixture's members are built from one another, so their declaration order is also their
// construction order.
class DeviceBoxServices final : public box::BoxServices {
 public:
  explicit DeviceBoxServices(gfx::RasterBackend& backend) : backend_(backend) {}
  gfx::Ref<box::CoverageEffect> continuousShapeEffect() override { return nullptr; }
  gfx::Ref<gfx::Shader> colorShader(const gfx::Color4f&) override { return nullptr; }
  gfx::Ref<gfx::Shader> linearGradient(gfx::Point, gfx::Point, const gfx::Color4f&, const gfx::Color4f&) override {
    return nullptr;
  }
  box::RecordingCanvasEntry* recordingCanvas(const gfx::Canvas*) override { return nullptr; }
  // The running walk as the module hands it to box painting, once a test names its globals.
  box::WalkFillState* currentWalk() override {
    const WalkState* state = walks != nullptr ? walks->current : nullptr;
    if (state == nullptr) return nullptr;
    // One view object is refilled on each call, so a pointer from an earlier call shows the newest
    // walk's values. The flags are copied, so a later change to them in the walk state appears
    // only after another call.
    view_.canvas = state->canvas;
    view_.walkFlags = static_cast<std::uint32_t>(state->flags);
    view_.deviceScale = state->deviceScale;
    view_.recording = state->recording;
    view_.deferredContinuousFills = state->liveDraws;
    return &view_;
  }
  gfx::RasterBackend* rasterBackend() override { return &backend_; }
  double traceClock() override { return -1; }
  void traceReport(std::int32_t, double, const std::string&) override {}

  // Null by default, and the fixture does not set it: until a test assigns it, currentWalk answers
  // null even while a walk runs.
  const WalkGlobals* walks = nullptr;

 private:
  gfx::RasterBackend& backend_;
  box::WalkFillState view_;
};

// Services: the walk services the test installs.
template <typename Services>
class DevicePaintFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320, kHeight = 200;
  DevicePaintFixture()
      : surface(device.createSurface(kWidth, kHeight, raster::PixelFormat::kRGBA8888)),
        sink(device, surface),
        backend(device),
        boxServices(backend),
        canvas(kWidth, kHeight, &sink) {
    // Services must therefore have target, painter and parts members that accept these pointers.
    services.target = &canvas;
    services.painter = &painter;
    services.parts = &parts;
    parts.bounded = false;
  }
  // Adds a node with one radius for all four corners and returns its slot, so calls can be nested
  // as the parent of another.
  std::int32_t node(std::int32_t slot, std::int32_t parent, double x, double y, double w, double h, gfx::Color4f fill,
                    double radius = 0) {
    fixture.add(slot, parent, x, y, w, h);
    double* geo = fixture.geometry(slot);
    geo[g::kFillSmoothing] = -1;
    geo[g::kBorderSmoothing] = -1;
    geo[g::kShadowAlpha] = 1;
    for (int i = 0; i < 4; ++i) geo[g::kRadii + i] = radius;
    float* paint = scene.paintOf(slot);
    paint[0] = fill.r, paint[1] = fill.g, paint[2] = fill.b, paint[3] = fill.a;
    // Assigns the flags rather than adding to them, so border() must come after node() for the
    // same slot. A fill with alpha 0 leaves the flags at 0, though its colour is still stored.
    fixture.node(slot).paintFlags = fill.a > 0 ? pf::kFill | pf::kFillAntiAlias : 0;
    return slot;
  }
  void border(std::int32_t slot, double width, gfx::Color4f color) {
    double* geo = fixture.geometry(slot);
    for (int i = 0; i < 4; ++i) geo[g::kBorderWidths + i] = width;
    float* paint = scene.paintOf(slot);
    // Floats 0 to 3 hold the fill, so the four border colours start at 4, 8, 12 and 16.
    for (int i = 4; i < 20; i += 4)
      paint[i] = color.r, paint[i + 1] = color.g, paint[i + 2] = color.b, paint[i + 3] = color.a;
    fixture.node(slot).paintFlags |= pf::kBorder | pf::kBorderUniformColor;
  }

  raster::RasterDevice device{2};
  uint32_t surface;
  raster::testing::DeviceSink sink;
  raster::testing::DeviceBackend backend;
  DeviceBoxServices boxServices;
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
  Services services;
  double extentClock = 0;
  PaintWalkContext context{scene, stamps, imports, frameTables, classic, order, bounds, globals, services, extentClock};
  PaintWalk walk{context};
  box::BoxPainting boxPainting{boxServices};
  testing::StandInParts parts;
  anim::MotionSettings motion;
  // The shadow lists' mask filter 1.
  gfx::Ref<gfx::MaskFilter> blur = gfx::BlurMaskFilter::make(gfx::BlurStyle::kNormal, 4);
  // The lambda reads blur when it is called, so a test that replaces blur changes what handle 1
  // gives; other handles give null.
  layout::ShadowLists shadowLists{scene, stamps, [this](std::uint32_t h) { return h == 1 ? blur : nullptr; }};
  layout::LeafShadows shadows{shadowLists, boxPainting, motion};
  // Takes the context, walk, box painting, parts and shadows declared above, so it must stay below
  // them.
  NodePainter painter{{context, walk, boxPainting, parts, nullptr, nullptr, &shadows}};
};

}  // namespace tarvo::render::scene
