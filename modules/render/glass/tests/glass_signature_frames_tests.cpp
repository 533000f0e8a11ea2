// A glass dock over a real scene, frame after frame, through the raster device: every frame
// damages the dock, so its cached backdrop lives only by its signature, which the backdrop
// lists build from the scene as the walk would. A change behind the dock must blur afresh, a
// change away from it must reuse the backdrop, and either way the frame must equal the same
// scene drawn by a device that has never seen it (a stale backdrop fails here).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/paint.h"
#include "gfx/surface.h"
#include "glass/backdrop_signature.h"
#include "glass/glass_renderer.h"
#include "glass/scene_leaf_records.h"
#include "glass/tests/glass_body_uniforms.h"
#include "glass/tests/glass_device_fixture.h"
#include "glass/tests/glass_test_support.h"
#include "glass/tests/test_photograph.h"
#include "raster/tests/raster_fixture.h"
#include "recording_imports.h"
#include "scene/inspection/backdrop_lists.h"
#include "scene/node_geometry.h"
#include "scene_fixture.h"

namespace tarvo::render::glass {
namespace {

namespace g = scene::geometry;

// The surfaces, the photograph and the operands are sized with a literal 3, so this value has to
// stay in step with those factors.
constexpr double kScale = 3;
constexpr int kW = 360, kH = 260;  // points
constexpr double kSurfaceKey = 7;
constexpr std::int32_t kDock = 3;

// The backdrop lists' services over the scene: boxes as extents, paint records and leaves none.
class SceneServices final : public scene::BackdropServices {
 public:
  // Only a reference to the signatures is kept, so their owner has to outlive this object; in
  // Device that owner is state, which is declared first and destroyed last.
  SceneServices(const scene::SceneArrays& scene, const scene::ChangeStamps& stamps, BackdropSignatures& signatures)
      : records_(scene, stamps.stampList()), signatures_(signatures) {}
  std::int32_t paintExtentAnswer(std::int32_t, double, double) override { return 0; }
  scene::NodeExtent plainExtent(std::int32_t, double width, double height) override {
    return scene::NodeExtent{true, 0, 0, width, height};
  }
  bool hasFilterOperations(std::int32_t) override { return false; }
  double deviceScale() override { return kScale; }
  void startGlassGeneration() override { signatures_.start(); }
  void glassRecordLeaf(std::int32_t slot, std::vector<double>& list) override {
    signatures_.recordLeaf(records_, slot, list);
  }
  void glassRecordStamp(std::int32_t slot, std::vector<double>& list) override {
    signatures_.recordStamp(records_, slot, list);
  }
  // Adds the same single zero for every slot, so this record cannot tell a repainted node from an
  // unchanged one; a new colour has to reach the signature by another path.
  bool glassPaintRecords(std::int32_t, std::vector<double>& list) override {
    list.push_back(0);
    return true;
  }
  bool hasLeaves(std::int32_t) override { return false; }

 private:
  SceneLeafRecords records_;
  BackdropSignatures& signatures_;
};

// 0 root (360 x 260)
//   1 (0, 150, 200, 100)   behind the dock, red
//   2 (0, 0, 100, 60)      away from it, blue
//   5 (0, 160, 360, 80)    the dock's bar, paints nothing
//     3 (20, 10, 320, 60)  the glass dock (root 20, 170)
//   4 (300, 175, 30, 30)   above the dock, green
class GlassSignatureFrames : public testing::GlassDeviceTest {
 protected:
  // One device: its glass state, renderer and frame surface; the scene is shared.
  struct Device {
    // Members are built in the order of their declaration, not of this list: state comes first
    // because services refers to its signatures and the renderer takes it. The two lambdas capture
    // this, so a Device has to stay where it was built.
    Device(GlassSignatureFrames& test)
        : state(test.handles, test.compiler),
          frameSurface(gfx::Surface::makeRaster(&test.backend, kW * 3, kH * 3)),
          lists({test.scene, test.stamps, test.imports}, order, services),
          services(test.scene, test.stamps, state.signatures),
          renderer(state, GlassRenderServices{[this] { return frameSurface.get(); }, {}, {}, {}, {}}) {
      state.configureCache({4, 16, 64 << 20, 2});
      // The signature is built from the scene as it stands when the renderer asks, so a change
      // made between two frames is seen without recording the dock's program again.
      renderer.services().backdropSignature = [this, &test](std::int32_t slot, const gfx::Rect& capture,
                                                            BackdropSignature& out) {
        const double region[4] = {capture.left, capture.top, capture.right, capture.bottom};
        return lists.glassSignature(&test.walk, slot, region, out);
      };
    }
    GlassState state;
    gfx::Ref<gfx::Surface> frameSurface;
    scene::ChildOrderCache order;
    scene::BackdropLists lists;
    SceneServices services;
    GlassRenderer renderer;
  };

  // Siblings paint in the order they are added: 1, 2, 5 with its child the dock, then 4. Slot 4
  // therefore has to come after slot 5 to lie above the glass.
  GlassSignatureFrames() {
    f.add(0, -1, 0, 0, kW, kH);
    f.add(1, 0, 0, 150, 200, 100);
    f.add(2, 0, 0, 0, 100, 60);
    f.add(5, 0, 0, 160, 360, 80);
    f.add(kDock, 5, 20, 10, 320, 60);
    f.node(kDock).paintFlags = 0x40000;
    f.add(4, 0, 300, 175, 30, 30);
    colour(1, {0.9f, 0.1f, 0.1f, 1});
    colour(2, {0.1f, 0.2f, 0.9f, 1});
    colour(4, {0.1f, 0.8f, 0.2f, 1});
    // Covers all eight slots of the fixture, including slot 6, which the test fills only later.
    for (std::int32_t s = 0; s < 8; ++s) stamps.stampTriple(scene, s);
    walk.deviceScale = kScale;
    effect = library.materialEffect(static_cast<std::int32_t>(EffectProgram::kRefractionLens));
    // Without an effect the size is -1, for which the handle table reports no uniform block; the
    // test asserts the effect before drawing anything.
    handle = handles.add(effect, effect ? effect->uniformSize() : -1);
  }

  // Writes the four floats straight into the scene and raises no stamp, so the repaint cases show
  // whether the colour values themselves reach the signature.
  void colour(std::int32_t slot, const std::array<float, 4>& rgba) {
    std::copy(rgba.begin(), rgba.end(), scene.paintOf(slot));
  }
  // The node's position in root points.
  std::array<double, 2> rootOrigin(std::int32_t slot) {
    // Sums the offsets up the parent links until a negative parent. For the dock that is 20 + 0 +
    // 0 across and 10 + 160 + 0 down, giving (20, 170).
    std::array<double, 2> at{0, 0};
    for (std::int32_t s = slot; s >= 0; s = f.node(s).parent) {
      at[0] += f.geometry(s)[g::kX];
      at[1] += f.geometry(s)[g::kY];
    }
    return at;
  }
  // The refraction lens over the dock, its backdrop cached (operand 42).
  std::vector<double> operands() {
    return testing::refractionOperands(handle, EffectProgram::kRefractionLens, 320, 60, 24, kW * 3, kH * 3, 1);
  }
  // Needed once per device before its first frame. The cases leave the dock itself alone, so one
  // recording serves them all.
  void record(Device& d) {
    const std::vector<double> op = operands();
    double* input = d.state.programs.input();
    // Clears the whole input block first, so that places beyond the operands hold zero and not
    // values left by an earlier program.
    std::fill(input, input + kProgramInputDoubles, 0.0);
    std::copy(op.begin(), op.end(), input);
    const double identity = f.node(kDock).identity;
    d.state.programs.begin(kDock, 0, 0, identity, identity, 320, 60, 0, 0);
    d.state.programs.op(4, 0, 0, 320, 60);
    d.state.programs.end();
  }

  // One frame of the scene on a device, the whole dock damaged: the photograph, the nodes in
  // paint order as filled boxes, the dock's glass between the bar and the node above it.
  std::vector<std::uint8_t> frame(Device& d) {
    gfx::Canvas& canvas = *d.frameSurface->getCanvas();
    // The surface keeps its canvas state between frames. Without the reset, the photograph, which
    // is already in pixels, would be drawn at the last frame's scale of 3, and the scaling below
    // would compound to 9.
    canvas.restoreToCount(1);
    canvas.resetMatrix();
    canvas.drawImage(photo.get(), 0, 0);
    d.state.frame.programFrame(1, kSurfaceKey, kScale, 0);
    d.state.frame.frame(kSurfaceKey, 0);
    // The dock's box in root points: 20 + 320 = 340 and 170 + 60 = 230. It is written out by hand,
    // so it must follow any change to the dock's geometry.
    const CacheDamage overDock{CacheDamageRect{20, 170, 340, 230}, std::nullopt, {}};
    d.state.cache.frame(&overDock, kSurfaceKey, kScale);
    canvas.scale(kScale, kScale);
    paintChildren(d, canvas, 0);
    return pixels(*d.frameSurface);
  }
  // Draws each node before its children and siblings in link order, so when the dock is reached
  // the surface holds what lies behind it and not yet node 4. The root itself is not drawn.
  void paintChildren(Device& d, gfx::Canvas& canvas, std::int32_t parent) {
    for (std::int32_t s = f.node(parent).firstChild; s >= 0; s = f.node(s).nextSibling) {
      const std::array<double, 2> at = rootOrigin(s);
      const double* geo = f.geometry(s);
      if (s == kDock) {
        GlassDrawContext ctx;
        ctx.slot = kDock;
        // The same identity the program was recorded with.
        ctx.identity = f.node(kDock).identity;
        ctx.deviceScale = kScale;
        ctx.width = geo[g::kWidth], ctx.height = geo[g::kHeight];
        ctx.originX = at[0], ctx.originY = at[1];
        // Taken after the canvas was scaled, so it carries the device scale, while the origin and
        // size above stay in points.
        const gfx::Matrix m = canvas.getTotalMatrix();
        for (int i = 0; i < 9; ++i) ctx.matrix[static_cast<std::size_t>(i)] = m[i];
        EXPECT_EQ(d.renderer.render(canvas, ctx, 0), 1);
      } else if (const float* p = scene.paintOf(s); p[3] > 0) {
        gfx::Paint fill;
        fill.setColor(gfx::Color4f{p[0], p[1], p[2], p[3]});
        canvas.drawRect(gfx::Rect::makeXYWH(static_cast<float>(at[0]), static_cast<float>(at[1]),
                                            static_cast<float>(geo[g::kWidth]), static_cast<float>(geo[g::kHeight])),
                        fill);
      }
      paintChildren(d, canvas, s);
    }
  }
  // Null when the surface has no context or the context has no entry under the key made from the
  // effect's handle.
  const BackdropEntry* dockEntry(Device& d) {
    const BackdropContext* context = d.state.cache.context(kSurfaceKey);
    return context ? context->entries.find("number:" + std::to_string(handle)) : nullptr;
  }

  tarvo::render::testing::SceneFixture f{8};
  // Views the fixture's arrays, so f has to be declared before it.
  scene::SceneArrays scene = f.arrays();
  scene::ChangeStamps stamps;
  tarvo::render::testing::RecordingImports imports;
  scene::WalkState walk;
  testing::TableHandles handles;
  EffectRef effect;
  std::uint32_t handle = 0;
  gfx::Ref<gfx::Image> photo = gfx::Image::makeFromRGBA(kW * 3, kH * 3, testing::makePhotograph(kW * 3, kH * 3));
};

TEST_F(GlassSignatureFrames, TheDockKeepsItsBackdropUntilWhatLiesBehindItChanges) {
  ASSERT_TRUE(effect);
  struct Case {
    const char* what;
    std::function<void()> change;
    // True when the change must replace the dock's backdrop, false when the same image must be
    // kept.
    bool behind;
  } cases[] = {
      {"nothing changed", [] {}, false},
      {"the tile away is repainted",
       [this] {
         colour(2, {0.9f, 0.9f, 0.1f, 1});
       },
       false},
      {"the tile away moves within its corner", [this] { f.geometry(2)[g::kX] = 40; }, false},
      {"the node above the dock is repainted",
       [this] {
         // Node 4 overlaps the dock but is painted after it, so overlap alone must not cause a new
         // blur.
         colour(4, {0.2f, 0.2f, 0.2f, 1});
       },
       false},
      {"the tile behind is repainted",
       [this] {
         colour(1, {0.1f, 0.9f, 0.9f, 1});
       },
       true},
      {"the tile behind moves", [this] { f.geometry(1)[g::kX] = 60; }, true},
      {"the tile behind is resized", [this] { f.geometry(1)[g::kHeight] = 30; }, true},
      {"the tile behind's content stamp", [this] { stamps.retainedChanged(scene, 1); }, true},
      {"the tile away moves under the dock", [this] { f.geometry(2)[g::kY] = 180; }, true},
      {"a sibling is added under the dock, before the bar",
       [this] {
         // Added without a parent and then linked by hand as 2, 6, 5, so that it paints before the
         // bar. Its box, 150 to 210 across and 190 to 220 down, lies wholly within the dock's.
         f.add(6, -1, 150, 190, 60, 30);
         f.node(6).parent = 0;
         f.node(2).nextSibling = 6;
         f.node(6).nextSibling = 5;
         colour(6, {1, 1, 1, 1});
         // The links were written directly, so the new child order has to be announced here.
         stamps.childOrderChanged(scene, 0);
       },
       true},
      {"the sibling painted before the bar moves away", [this] { f.geometry(6)[g::kY] = 20; }, true},
  };
  Device cached(*this);
  record(cached);
  // Fills the cache, so the first case already finds an entry to compare with.
  frame(cached);
  for (const Case& c : cases) {
    const BackdropEntry* before = dockEntry(cached);
    ASSERT_NE(before, nullptr) << c.what;
    ASSERT_FALSE(before->signature.empty()) << c.what;
    // Noted before the change because the next frame may replace the entry's image; afterwards
    // only the address is compared.
    const gfx::Image* kept = before->backdrop.get();
    // Changes add up: each case starts from the scene the previous ones left, so their order
    // matters. The tile moved to y = 180, for instance, stays under the dock from then on.
    c.change();
    const std::vector<std::uint8_t> drawn = frame(cached);
    const BackdropEntry* after = dockEntry(cached);
    ASSERT_NE(after, nullptr) << c.what;
    EXPECT_EQ(after->backdrop.get() != kept, c.behind) << c.what;
    // Shares the scene but starts with an empty cache, so its backdrop can only come from the
    // scene as it is now.
    Device fresh(*this);
    record(fresh);
    // Compares every byte in both kinds of case, so a backdrop kept wrongly shows up even where
    // reuse was expected.
    EXPECT_TRUE(frame(fresh) == drawn) << c.what << ": the frame differs from a fresh device's";
  }
}

}  // namespace
}  // namespace tarvo::render::glass
