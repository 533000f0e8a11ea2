// A whole native frame for tests: a scene, the frame tables, real damage accumulators and the
// real paint walk, with stand-ins for the animation graph, the layout pass, the GPU device
// context and node paint.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "damage_test_support.h"
#include "gfx/paint.h"
#include "layout/box/tests/box_fakes.h"
#include "layout/classic_layout.h"
#include "layout/node_decorations.h"
#include "layout/leaf_shadows.h"
#include "layout/shadow_lists.h"
#include "recording_imports.h"
#include "runtime/conversions.h"
#include "scene/frame/frame_driver.h"
#include "scene/paint/node_paint.h"
#include "scene/walk/paint_walk.h"
#include "scene/damage/raster_candidates.h"
#include "scene_fixture.h"

namespace tarvo::render::testing {

class StandInAnimation final : public scene::FrameAnimation {
 public:
  std::vector<std::int32_t> slots;  // one per entry
  std::int32_t check = 0;
  std::int32_t prepared = 0;
  bool running = false;
  std::vector<double> out{0, 0, 0, 0};
  double finished = 0;
  std::vector<double> steps;
  int prepares = 0;

  std::int32_t entryCount() override { return static_cast<std::int32_t>(slots.size()); }
  // The index is not range-checked, so an entry must be from 0 to entryCount() - 1.
  std::int32_t entrySlot(std::int32_t entry) override { return slots[static_cast<std::size_t>(entry)]; }
  std::int32_t programCheck(double) override { return check; }
  // Counts the call even when the canned answer is 0, so a test can tell "asked, nothing prepared"
  // from "not asked".
  std::int32_t prepare() override {
    ++prepares;
    return prepared;
  }
  bool drivesRunning() override { return running; }
  // The time is only recorded and does not change the values. The pointer leads into out itself,
  // so resizing that vector between the call and the read would leave it dangling.
  const double* step(double t) override {
    steps.push_back(t);
    return out.data();
  }
  double finishedDrives() override { return finished; }
  // Every program has this serial and these value registers (none while empty).
  double serial = 0;
  std::vector<double> registers;
  double programSerial(std::int32_t) override { return serial; }
  const double* programValues(std::int32_t) override { return registers.empty() ? nullptr : registers.data(); }
};

// The parts node paint asks that the frame tests do not build: no extents, every node bounded.
class FrameNodeParts final : public scene::NodePaintServices {
 public:
  std::optional<gfx::Rect> extentRect(const scene::WalkState&, std::int32_t, const scene::NodePaintRect&) override {
    return std::nullopt;
  }
  // Gives the same answer as FrameWalkServices::nodeBounded, so the painter and the walk agree
  // about every node.
  bool nodeBounded(const scene::WalkState&, std::int32_t) override { return true; }
};

// The walk's services: canvases by handle, node paint by the node painter.
class FrameWalkServices final : public scene::WalkServices {
 public:
  // Keeps a reference to the map, not a copy: a canvas registered after construction is still
  // found, and the map must outlive this object.
  explicit FrameWalkServices(std::map<std::uint32_t, gfx::Canvas*>& canvases) : canvases_(canvases) {}
  // Stays null until FrameWorld's constructor body sets it. The painter is built from the walk
  // context, which already refers to these services, so it cannot be passed to the constructor.
  // paintNode uses it without a null check.
  scene::NodePainter* painter = nullptr;

  gfx::Canvas* canvas(std::int32_t handle) override {
    const auto it = canvases_.find(static_cast<std::uint32_t>(handle));
    return it == canvases_.end() ? nullptr : it->second;
  }
  bool nodeBounded(const scene::WalkState&, std::int32_t) override { return true; }
  void paintNode(scene::WalkState& state, std::int32_t slot, const scene::CullRect* cull, std::int32_t kind, double ox,
                 double oy, double cox, double coy, double stamp) override {
    painter->paint(state, slot, cull, kind, ox, oy, cox, coy, stamp);
  }
  // A constant, so the value does not fall as the walk recurses. The shift by 40 needs a 64-bit
  // uintptr_t.
  std::uintptr_t stackPointer() override { return std::uintptr_t{1} << 40; }

 private:
  std::map<std::uint32_t, gfx::Canvas*>& canvases_;
};

// Declared ahead because each type needs the other: FrameWorld holds a WorldServices by value, so
// that class must be complete first, while its method bodies read FrameWorld's members and
// therefore follow the struct.
struct FrameWorld;

class WorldServices final : public scene::FrameServices {
 public:
  explicit WorldServices(FrameWorld& world) : w_(world) {}
  scene::FrameAnimation& animation() override;
  bool layoutPass(int surface) override;
  void damageBegin(std::int32_t accumulator, const scene::PassSurface& surface, std::int32_t root, double key) override;
  scene::GpuDeviceContext* gpuContext() override;
  bool gpuDeviceLost(std::int32_t) override;
  void gpuContextService(std::int32_t) override;
  std::int32_t gpuInFlight(std::int32_t) override;
  scene::GpuSubmit gpuFrameSubmit(scene::GpuDeviceContext*) override;
  void glassProgramFrame(std::uint32_t, double, double, double) override;
  void glassFrame(double, double) override;
  std::int32_t glassCacheFrame(double, double, std::int32_t) override;
  void hostFrame() override {}
  gfx::Canvas* canvas(std::uint32_t handle) override;
  bool buffersTakeTurns(std::uint32_t) override;
  std::int32_t paintWalk(const scene::PaintWalkParameters& parameters) override;
  void walkSubtree(scene::WalkState& state, std::int32_t slot, double x, double y, double cx, double cy,
                   double stamp) override;
  bool walkMotionTake() override { return false; }
  void drawOverlay(gfx::Canvas&, const void*, const gfx::Rect& destination, float alpha) override;

 private:
  FrameWorld& w_;
};

// Members are initialised in declaration order and many bind references to earlier ones, so the
// order matters: arrays, stamps and canvases come before the walk context, and that before the
// walk and the painter. Those references, and the lambda capturing this, point into the object
// itself, so a copied or moved world would still refer to the old one.
struct FrameWorld {
  static constexpr double kNever = std::numeric_limits<double>::infinity();
  static constexpr std::uint32_t kCanvas = 7;

  SceneFixture tree{16};
  scene::SceneArrays arrays = tree.arrays();
  scene::ChangeStamps stamps;
  scene::FrameTables frame;
  scene::DamageRegistry damage;
  layout::ScrollIndicators indicators;
  layout::ZoomOverlays overlays;
  scene::WalkGlobals walkGlobals;
  RecordingImports imports;
  scene::ScriptImports* importsPointer = &imports;
  FixedDamageServices damageServices;
  scene::RasterCandidates candidates;
  layout::ClassicLayouts classic;
  scene::ChildOrderCache order;
  scene::WalkBoundsCache bounds;
  double extentClock = 0;
  std::map<std::uint32_t, gfx::Canvas*> canvases;
  FrameWalkServices walkServices{canvases};
  scene::PaintWalkContext walkContext{arrays, stamps, imports,     frame,        classic,
                                      order,  bounds, walkGlobals, walkServices, extentClock};
  scene::PaintWalk walk{walkContext};
  // Box painting without effect programs (plain rounded corners only); the pixel tests give it
  // their raster backend for the border cache and the layer shadows.
  box::testing::FakeServices boxServices;
  box::BoxPainting boxPainting{boxServices};
  FrameNodeParts nodeParts;
  layout::NodeDecorations decorations;
  layout::ShadowLists shadows{arrays, stamps, nullptr};
  anim::MotionSettings motion;
  layout::LeafShadows leafShadows{shadows, boxPainting, motion};
  scene::NodePainter painter{{walkContext, walk, boxPainting, nodeParts, &decorations, &indicators, &leafShadows}};
  StandInAnimation animation;

  // The GPU device context and what its queries answer.
  scene::GpuDeviceContext gpu{0, 0, 1};
  bool hasGpu = true;
  bool deviceLost = false;
  std::int32_t inFlight = 0;
  scene::GpuSubmit submitAnswer{1, 0};
  // May stay empty, since it is tested before the call. The pixel tests flush their raster canvas
  // here, so the drawing has reached the device by the time the submit returns.
  std::function<void()> onSubmit;
  int submits = 0;

  // Unlike onSubmit, this is called without a test for emptiness, so a replacement must be
  // callable. Returning false lets a test choose the other answer for a given surface.
  std::function<bool(int)> layoutPass = [](int) { return true; };
  std::vector<int> layoutPasses;
  std::vector<scene::PaintWalkParameters> walks;
  // The damage read of bucket 9 while each walk ran: valid, left, top, right, bottom.
  std::vector<std::array<double, 5>> walkClips;
  // Whether the canvases draw into buffers that take turns (else into surfaces that keep pixels).
  bool buffersTakeTurns = false;
  // The order of the logged service calls across frames. Layout passes and overlay draws are not
  // in it; they go to their own vectors.
  std::vector<std::string> calls;
  // Each zoom overlay drawn: its destination and alpha.
  std::vector<std::pair<gfx::Rect, float>> overlayDraws;

  WorldServices services{*this};
  scene::FrameDriver driver{
      {arrays, stamps, frame, damage, indicators, overlays, walkGlobals, importsPointer, services}};

  FrameWorld() {
    walkServices.painter = &painter;
    boxServices.effectAvailable = false;
    imports.onFramePresent = [this](std::int32_t mask, std::int32_t submitted) {
      presents.emplace_back(mask, submitted);
      return presentAnswer;
    };
  }
  // One pair of mask and submitted flag for each present. A surface in present group 2 that was
  // submitted gives (4, 1), the mask being 1 shifted left by the group.
  std::vector<std::pair<std::int32_t, std::int32_t>> presents;
  std::int32_t presentAnswer = 1;

  double* config() { return frame.config(); }
  double* surface(int i) { return frame.surface(i); }

  // Armed, the clock running at frame time, one surface of the given pixel size over root 0
  // with a fresh accumulator and present group 0, nothing timed.
  void arm(int surfaces = 1, double pixelWidth = 200, double pixelHeight = 200, double scale = 1) {
    namespace c = scene::frame_config;
    namespace s = scene::frame_surface;
    // All surfaces get root 0 and the same canvas handle; only the accumulator and the id (100,
    // 101 and so on) differ. The handle finds a canvas only once the test has put one in canvases
    // under kCanvas. Arming marks no damage, which is left to damageAll or to the test.
    double* C = config();
    C[c::kArmed] = 1;
    C[c::kSurfaceCount] = surfaces;
    C[c::kSceneTimeLimit] = C[c::kFrameTimeLimit] = kNever;
    C[c::kInFlightLimit] = 2;
    C[c::kClockRate] = 1;
    C[c::kDamageThreshold] = 2;
    for (int i = 0; i < surfaces; ++i) {
      double* S = surface(i);
      S[s::kRoot] = 0;
      S[s::kCanvas] = kCanvas;
      S[s::kAccumulator] = damage.create();
      S[s::kPixelWidth] = pixelWidth;
      S[s::kPixelHeight] = pixelHeight;
      S[s::kScale] = scale;
      S[s::kSurfaceId] = 100 + i;
      S[s::kRepaintTime] = S[s::kStopTime] = S[s::kHandOverTime] = kNever;
    }
  }
  // The tables hold doubles, so the handle is converted back to an integer. Call arm() first, as
  // that is what stores an accumulator there.
  std::int32_t accumulatorOf(int surfaceIndex) {
    return toInt32(surface(surfaceIndex)[scene::frame_surface::kAccumulator]);
  }
  // Does both halves of a repaint request: the damage says where to paint, and the flag says that
  // the surface wants painting.
  void damageAll(int surfaceIndex) {
    damage.add(accumulatorOf(surfaceIndex), 0, scene::DamageRect::whole());
    surface(surfaceIndex)[scene::frame_surface::kNeedsPaint] = 1;
  }
  // A plain fill (square or rounded corners, no smoothing).
  void setFill(std::int32_t slot, float r, float g, float b, float a = 1) {
    float* paint = arrays.paintOf(slot);
    paint[0] = r, paint[1] = g, paint[2] = b, paint[3] = a;
    // Or-ed in, so border or shadow flags set earlier survive. Corner radii are left alone, and no
    // damage is reported, so a change made after a frame needs its own damage.
    tree.node(slot).paintFlags |= scene::node_paint_flag::kFill;
    tree.geometry(slot)[scene::geometry::kFillSmoothing] = -1;
    tree.geometry(slot)[scene::geometry::kBorderSmoothing] = -1;
  }

 private:
  // The qualified call is needed: inside this class the plain name finds this member, which would
  // then call itself without end.
  static std::int32_t toInt32(double v) { return render::toInt32(v); }
};

inline scene::FrameAnimation& WorldServices::animation() { return w_.animation; }
inline bool WorldServices::layoutPass(int surface) {
  w_.layoutPasses.push_back(surface);
  // This calls the world's std::function of the same name, not this method. The surface is logged
  // first, so it is kept whatever the function answers.
  return w_.layoutPass(surface);
}
inline void WorldServices::damageBegin(std::int32_t accumulator, const scene::PassSurface& surface, std::int32_t root,
                                       double key) {
  w_.calls.push_back("damage_begin");
  // Built anew for each call from references to the world's own members, so the pass reads the
  // scene as the test last left it.
  scene::DamageScope scope{w_.arrays, w_.frame, w_.imports, w_.damageServices};
  w_.damage.begin(accumulator, surface, w_.candidates, scope, root, key);
}
// Hands out the world's own object, so changes made to it through the pointer last into later
// frames. With hasGpu false the driver gets null.
inline scene::GpuDeviceContext* WorldServices::gpuContext() { return w_.hasGpu ? &w_.gpu : nullptr; }
inline bool WorldServices::gpuDeviceLost(std::int32_t) { return w_.deviceLost; }
inline void WorldServices::gpuContextService(std::int32_t) { w_.calls.push_back("gpu_service"); }
inline std::int32_t WorldServices::gpuInFlight(std::int32_t) { return w_.inFlight; }
inline scene::GpuSubmit WorldServices::gpuFrameSubmit(scene::GpuDeviceContext*) {
  ++w_.submits;
  w_.calls.push_back("submit");
  // Runs after the count and the log entry, so a callback that looks at submits already sees this
  // submit included.
  if (w_.onSubmit) w_.onSubmit();
  return w_.submitAnswer;
}
inline void WorldServices::glassProgramFrame(std::uint32_t, double, double, double) {
  w_.calls.push_back("glass_program_frame");
}
inline void WorldServices::glassFrame(double, double) { w_.calls.push_back("glass_frame"); }
// Draws nothing into the canvas, so overlays are checked through overlayDraws and not through
// pixels.
inline void WorldServices::drawOverlay(gfx::Canvas&, const void*, const gfx::Rect& destination, float alpha) {
  w_.overlayDraws.push_back({destination, alpha});
}
inline std::int32_t WorldServices::glassCacheFrame(double, double, std::int32_t) {
  w_.calls.push_back("glass_cache_frame");
  return 0;
}
inline bool WorldServices::buffersTakeTurns(std::uint32_t) { return w_.buffersTakeTurns; }
inline gfx::Canvas* WorldServices::canvas(std::uint32_t handle) {
  const auto it = w_.canvases.find(handle);
  return it == w_.canvases.end() ? nullptr : it->second;
}
inline std::int32_t WorldServices::paintWalk(const scene::PaintWalkParameters& parameters) {
  w_.calls.push_back("walk");
  w_.walks.push_back(parameters);
  // Read before the walk runs, and copied out of the registry's buffer, so the entry holds the
  // damage the walk started from. For example, a 72 × 72 box moved from (16, 16) to (30, 40), with
  // both places reported, gives 1, 16, 16, 102, 112: valid, then the union of the two rectangles.
  w_.damage.read(parameters.damageAccumulator, 9);
  const double* out = w_.damage.out();
  w_.walkClips.push_back({out[0], out[1], out[2], out[3], out[4]});
  return w_.walk.run(parameters);
}
inline void WorldServices::walkSubtree(scene::WalkState& state, std::int32_t slot, double x, double y, double cx,
                                       double cy, double stamp) {
  // Enters the same walk object as paintWalk but with the caller's state, and leaves no entry in
  // walks, walkClips or calls, so those count full walks only.
  w_.walk.subtree(state, slot, nullptr, 1, x, y, cx, cy, stamp);
}

}  // namespace tarvo::render::testing
