// The glass renderer through the raster device, with no scene: recorded glass programs drawn
// over a photograph of our own making (goldens looked at before they were committed), the
// plain fill of a glass whose backdrop lies off the frame surface, the replay of a cached
// refraction composite, reduced resolution for fast-moving material glass, and the
// specialised refraction programs' keys and cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gfx/paint.h"
#include "gfx/surface.h"
#include "glass/glass_renderer.h"
#include "glass/tests/glass_body_uniforms.h"
#include "glass/tests/glass_device_fixture.h"
#include "glass/tests/glass_test_support.h"
#include "glass/tests/test_photograph.h"
#include "raster/tests/raster_fixture.h"

namespace tarvo::render::glass {
namespace {

constexpr double kScale = 3;
constexpr int kW = 360, kH = 260;  // points

class GlassRendererTest : public testing::GlassDeviceTest {
 protected:
  GlassRendererTest() {
    renderer.messages = [this](const std::string& line) { messages.push_back(line); };
    state.configureCache({4, 16, 64 << 20, 2});
  }

  // Paints the photograph over the frame surface and opens a frame at time now.
  void openFrame(double now) {
    gfx::Canvas& canvas = *frameSurface->getCanvas();
    canvas.restoreToCount(1);
    canvas.resetMatrix();
    canvas.drawImage(photo.get(), 0, 0);
    state.frame.programFrame(1, kSurfaceKey, kScale, now);
    state.frame.frame(kSurfaceKey, now);
  }
  // A program of one operation on slot, the node at (x, y) of w × h points; operands as given.
  void record(std::int32_t slot, double identity, std::int32_t code, double w, double h,
              const std::vector<double>& operands) {
    double* input = state.programs.input();
    std::fill(input, input + kProgramInputDoubles, 0.0);
    std::copy(operands.begin(), operands.end(), input);
    state.programs.begin(slot, 0, 0, identity, identity, w, h, 0, 0);
    state.programs.op(code, 0, 0, w, h);
    state.programs.end();
  }
  std::int32_t draw(gfx::Canvas& canvas, std::int32_t slot, double identity, double x, double y, double w, double h,
                    double uncached = 0) {
    GlassDrawContext ctx;
    ctx.slot = slot;
    ctx.identity = identity;
    ctx.deviceScale = kScale;
    ctx.width = w, ctx.height = h;
    ctx.originX = x, ctx.originY = y;
    ctx.uncached = uncached;
    const gfx::Matrix m = canvas.getTotalMatrix();
    for (int i = 0; i < 9; ++i) ctx.matrix[static_cast<std::size_t>(i)] = m[i];
    return renderer.render(canvas, ctx, 0);
  }
  // Code 4's operands over effect handle for a glass of w × h points on the frame.
  static std::vector<double> refractionOperands(std::uint32_t handle, EffectProgram program, float w, float h, float r,
                                                double useCache) {
    return testing::refractionOperands(handle, program, w, h, r, kW * 3, kH * 3, useCache);
  }
  std::uint32_t effectHandle(EffectProgram program) {
    EffectRef effect = state.effects.materialEffect(static_cast<std::int32_t>(program));
    EXPECT_TRUE(effect);
    return handles.add(effect, effect ? effect->uniformSize() : -1);
  }
  // Code 9's operands: a material of kind with corner radius r.
  static std::vector<double> materialOperands(double kind, double dark, double r, double slot) {
    std::vector<double> op(116, 0.0);
    op[0] = kind;
    op[1] = dark;
    op[2] = 1;  // strength
    op[3] = 1;  // secondary amount
    op[4] = r;
    op[40] = slot;
    op[43] = r, op[44] = 1, op[45] = 1, op[46] = 1, op[47] = 0.5, op[48] = 1;
    return op;
  }

  static constexpr double kSurfaceKey = 7;
  testing::TableHandles handles;
  GlassState state{handles, compiler};
  gfx::Ref<gfx::Surface> frameSurface = gfx::Surface::makeRaster(&backend, kW * 3, kH * 3);
  gfx::Ref<gfx::Image> photo = gfx::Image::makeFromRGBA(kW * 3, kH * 3, testing::makePhotograph(kW * 3, kH * 3));
  GlassRenderer renderer{state, GlassRenderServices{[this] { return frameSurface.get(); }, {}, {}, {}, {}}};
};

// The eight material kinds, light and dark, each a 150 × 56-point pill with 28-point corners
// (kind 0 also large enough for its size ramp), then the glass body, the lens and the ends
// drawn by the refraction operation, over the photograph at scale 3.
TEST_F(GlassRendererTest, MaterialKindsAndRefractionOverAPhotograph) {
  openFrame(0);
  gfx::Canvas& canvas = *frameSurface->getCanvas();
  canvas.scale(3, 3);
  std::int32_t slot = 0;
  for (int kind = 0; kind < 8; ++kind) {
    const double x = 12 + (kind % 2) * 172, y = 10 + (kind / 2) * 44;
    std::vector<double> op = materialOperands(kind, kind % 4 == 3 ? 1 : 0, 18, -1);
    if (kind == 6) op[49] = 1;                               // a coverage pass
    if (kind == 1) op[50] = 1, op[51] = 0.05, op[52] = 0.6;  // a fill pass
    record(slot, 100 + slot, 9, 160, 36, op);
    EXPECT_EQ(draw(canvas, slot, 100 + slot, x, y, 160, 36), 1);
    ++slot;
  }
  const struct {
    EffectProgram program;
    double x, y, w, h, r;
  } glasses[] = {{EffectProgram::kGlassBody, 12, 190, 200, 56, 28},
                 {EffectProgram::kRefractionLens, 226, 186, 120, 36, 18},
                 {EffectProgram::kRefractionEnds, 226, 228, 120, 26, 13}};
  for (const auto& g : glasses) {
    const std::uint32_t handle = effectHandle(g.program);
    record(slot, 100 + slot, 4, g.w, g.h, refractionOperands(handle, g.program, float(g.w), float(g.h), float(g.r), 0));
    EXPECT_EQ(draw(canvas, slot, 100 + slot, g.x, g.y, g.w, g.h), 1);
    ++slot;
  }
  EXPECT_EQ(canvas.getSaveCount(), 1);
  EXPECT_TRUE(messages.empty()) << messages.front();
  ASSERT_TRUE(frameSurface->flush());
  raster::testing::expectMatchesGolden(*device.surface(frameSurface->nativeHandle()), "renderer_materials_refraction");
}

// A glass whose device bounds lie wholly outside the frame surface draws the operation's plain
// fill (its colour at its alpha, with the hairline), not nothing; the same glass over the
// surface draws the refraction, not the fill.
TEST_F(GlassRendererTest, OffTheFrameSurfaceTheGlassDrawsItsPlainFill) {
  frameSurface = gfx::Surface::makeRaster(&backend, 60, 60);
  openFrame(0);
  auto target = gfx::Surface::makeRaster(&backend, 300, 300);
  gfx::Canvas& canvas = *target->getCanvas();
  canvas.clear(gfx::Color4f{0, 0, 0, 1});
  const std::uint32_t handle = effectHandle(EffectProgram::kRefractionLens);
  std::vector<double> op = refractionOperands(handle, EffectProgram::kRefractionLens, 60, 30, 10, 0);
  // The glass colour and body opacity (uniform floats 7 to 10 and 15) are the fill's: red at 0.8.
  op[71] = 0.9, op[72] = 0.3, op[73] = 0.2, op[74] = 1, op[79] = 0.8;
  record(0, 1, 4, 60, 30, op);
  EXPECT_EQ(draw(canvas, 0, 1, 200, 200, 60, 30), 1);  // off the 60 × 60 frame surface
  std::vector<std::uint8_t> px = pixels(*target);
  const std::uint8_t* centre = &px[(std::size_t(215) * 300 + 230) * 4];
  // Red at 0.8 over black.
  EXPECT_NEAR(centre[0], 0.9 * 0.8 * 255, 2);
  EXPECT_NEAR(centre[1], 0.3 * 0.8 * 255, 2);
  EXPECT_NEAR(centre[2], 0.2 * 0.8 * 255, 2);
  const std::uint8_t* outside = &px[(std::size_t(150) * 300 + 150) * 4];
  EXPECT_EQ(outside[0], 0);

  // Over the frame surface: the lens refracts the photograph.
  canvas.clear(gfx::Color4f{0, 0, 0, 1});
  EXPECT_EQ(draw(canvas, 0, 1, 0, 10, 60, 30), 1);
  px = pixels(*target);
  const std::uint8_t* lens = &px[(std::size_t(25) * 300 + 30) * 4];
  EXPECT_GT(std::abs(int(lens[0]) - int(0.9 * 0.8 * 255)) + std::abs(int(lens[2]) - int(0.2 * 0.8 * 255)), 12);
}

// The refraction's second object is what its effect fills draw with when it is a runtime
// effect; an object of another kind behind the handle leaves the fill without an effect, so
// the fill draws nothing rather than treating the object as an effect.
TEST_F(GlassRendererTest, TheEffectFillTakesTheSecondObjectOnlyWhenItIsAnEffect) {
  const std::uint32_t lens = effectHandle(EffectProgram::kRefractionLens);
  const std::uint32_t fillEffect = effectHandle(EffectProgram::kGlassBody);
  const std::uint32_t picture = handles.add(testing::image(4, 4));
  const struct {
    const char* name;
    std::uint32_t second;
    const gfx::RefCounted* effect;
  } cases[] = {{"a runtime effect", fillEffect, handles.object(fillEffect)}, {"an image", picture, nullptr}};
  for (const auto& c : cases) {
    openFrame(0);
    gfx::Canvas& canvas = *frameSurface->getCanvas();
    canvas.scale(3, 3);
    std::vector<double> op = refractionOperands(lens, EffectProgram::kRefractionLens, 120, 40, 20, 0);
    op[23] = c.second;
    op[41] = 1;
    record(0, 1, 4, 120, 40, op);
    EXPECT_EQ(draw(canvas, 0, 1, 20, 20, 120, 40), 1) << c.name;
    const auto found = state.frame.record.effectFills.find(lens);
    ASSERT_NE(found, state.frame.record.effectFills.end()) << c.name;
    EXPECT_TRUE(found->second.image) << c.name;
    EXPECT_EQ(found->second.effect.get(), c.effect) << c.name;
    if (c.effect == nullptr) EXPECT_FALSE(effectFillShader(found->second, 1, 1)) << c.name;
  }
}

// Frame 1 captures and keeps the blurred backdrop; frame 2 finds it, draws the glass and keeps
// the composite; in frame 3 the backdrop under the glass has changed but the damage reported
// lies elsewhere, so the composite is replayed: the glass looks as in frame 2, and no view of
// the backdrop is read from the surface for it (a read rasterises every draw before the glass
// first). Drawn uncached, the same frame shows the change.
TEST_F(GlassRendererTest, ACachedCompositeIsReplayedWhileOnlyDamageElsewhereChanges) {
  const std::uint32_t handle = effectHandle(EffectProgram::kRefractionLens);
  record(0, 1, 4, 120, 40, refractionOperands(handle, EffectProgram::kRefractionLens, 120, 40, 20, 1));
  const CacheDamage elsewhere{CacheDamageRect{300, 200, 340, 240}, std::nullopt, {}};
  const gfx::IRect glass = gfx::IRect::makeXYWH(60 * 3, 60 * 3, 120 * 3, 40 * 3);
  const auto glassPixels = [&](const std::vector<std::uint8_t>& px) {
    std::vector<std::uint8_t> out;
    for (int y = glass.top; y < glass.bottom; ++y)
      out.insert(out.end(), px.begin() + (std::ptrdiff_t(y) * kW * 3 + glass.left) * 4,
                 px.begin() + (std::ptrdiff_t(y) * kW * 3 + glass.right) * 4);
    return out;
  };
  std::size_t snapshotsTaken = 0;
  const auto frame = [&](bool changed, double uncached) {
    openFrame(0);
    state.cache.frame(&elsewhere, kSurfaceKey, kScale);
    gfx::Canvas& canvas = *frameSurface->getCanvas();
    if (changed) {
      gfx::Paint red;
      red.setColor(gfx::Color4f{1, 0, 0, 1});
      canvas.drawRect(gfx::Rect::makeXYWH(200, 200, 300, 100), red);
    }
    canvas.scale(3, 3);
    EXPECT_EQ(draw(canvas, 0, 1, 60, 60, 120, 40, uncached), 1);
    snapshotsTaken = state.frame.snapshots.size();
    return glassPixels(pixels(*frameSurface));
  };
  frame(false, 0);
  const BackdropEntry* entry = state.cache.context(kSurfaceKey)->entries.find("number:" + std::to_string(handle));
  ASSERT_NE(entry, nullptr);
  // The region key: the capture rectangle (the glass's device bounds grown by 8 points of
  // capture padding) and the blur radius in pixels; kept at a quarter scale.
  EXPECT_EQ(entry->secondKey, "156,156,408,168,18");
  EXPECT_EQ(entry->scale, 0.25);
  EXPECT_FALSE(entry->composite);  // a fresh capture keeps no composite
  const std::vector<std::uint8_t> second = frame(false, 0);
  ASSERT_TRUE(entry->composite);
  EXPECT_EQ(frame(true, 0), second);
  EXPECT_EQ(snapshotsTaken, 0u);
  EXPECT_NE(frame(true, 1), second);
  EXPECT_GT(snapshotsTaken, 0u);
}

// Under a clip that misses the glass (a damage-only frame whose damage lies elsewhere) the
// refraction captures nothing and draws nothing: no backdrop is kept and the surface keeps the
// photograph. A clip that meets the glass's edge draws it and keeps its backdrop.
TEST_F(GlassRendererTest, ARefractionOutsideTheClipCapturesNothing) {
  const std::uint32_t handle = effectHandle(EffectProgram::kRefractionLens);
  record(0, 1, 4, 120, 40, refractionOperands(handle, EffectProgram::kRefractionLens, 120, 40, 20, 1));
  const auto frame = [&](const gfx::Rect& clip) {
    openFrame(0);
    const std::vector<std::uint8_t> before = pixels(*frameSurface);
    gfx::Canvas& canvas = *frameSurface->getCanvas();
    canvas.save();
    canvas.scale(3, 3);
    canvas.clipRect(clip, gfx::ClipOp::kIntersect, false);
    EXPECT_EQ(draw(canvas, 0, 1, 60, 60, 120, 40), 1);
    canvas.restore();
    const BackdropContext* context = state.cache.context(kSurfaceKey);
    const bool kept = context != nullptr && context->entries.find("number:" + std::to_string(handle)) != nullptr;
    return std::pair<bool, bool>{kept, pixels(*frameSurface) != before};
  };
  // The glass spans 60 to 100 points down; the first clip ends 10 points above it.
  EXPECT_EQ(frame(gfx::Rect::makeXYWH(0, 0, kW, 50)), (std::pair<bool, bool>{false, false}));
  EXPECT_EQ(frame(gfx::Rect::makeXYWH(0, 95, kW, 50)), (std::pair<bool, bool>{true, true}));
}

// A glass whose walk describes its backdrop keeps the blurred backdrop, with its sharp view,
// through damage over it while the description stays the same; a change in what lies behind
// drops it and the backdrop is captured afresh. Under a canvas clipped to a rounded rectangle
// no signature is built (the walk is not asked) and the damage drops the backdrop.
TEST_F(GlassRendererTest, BackdropSignaturesKeepOrDropTheCachedBackdrop) {
  std::vector<double> behind{1, 2, 3};
  int asked = 0;
  renderer.services().backdropSignature = [&](std::int32_t slot, const gfx::Rect& capture, BackdropSignature& out) {
    ++asked;
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(capture, gfx::Rect::makeXYWH(52, 52, 136, 56));  // the capture rectangle in points
    out.insert(out.end(), behind.begin(), behind.end());
    return true;
  };
  const std::uint32_t handle = effectHandle(EffectProgram::kRefractionLens);
  record(0, 1, 4, 120, 40, refractionOperands(handle, EffectProgram::kRefractionLens, 120, 40, 20, 1));
  const CacheDamage over{CacheDamageRect{60, 60, 180, 100}, std::nullopt, {}};
  const auto frame = [&](bool roundClip) {
    openFrame(0);
    state.cache.frame(&over, kSurfaceKey, kScale);
    gfx::Canvas& canvas = *frameSurface->getCanvas();
    canvas.scale(3, 3);
    if (roundClip)
      canvas.clipRRect(gfx::RRect::makeRectXY(gfx::Rect::makeWH(kW, kH), 10, 10), gfx::ClipOp::kIntersect, true);
    EXPECT_EQ(draw(canvas, 0, 1, 60, 60, 120, 40), 1);
    const BackdropEntry* entry = state.cache.context(kSurfaceKey)->entries.find("number:" + std::to_string(handle));
    EXPECT_NE(entry, nullptr);
    return entry ? *entry : BackdropEntry{};
  };
  const BackdropEntry first = frame(false);
  EXPECT_EQ(first.signature.size(), 3u + 8 + 9 + 1);  // the walk's, the glass's own, M, no override
  EXPECT_TRUE(first.extra[0]);                        // the sharp view is kept with it
  const BackdropEntry same = frame(false);
  EXPECT_EQ(same.backdrop.get(), first.backdrop.get());
  EXPECT_EQ(same.extra[0].get(), first.extra[0].get());
  behind[2] = 4;
  const BackdropEntry changed = frame(false);
  EXPECT_NE(changed.backdrop.get(), first.backdrop.get());
  EXPECT_EQ(changed.signature[2], 4);
  EXPECT_EQ(asked, 3);
  const BackdropEntry clipped = frame(true);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(clipped.signature.empty());
  EXPECT_NE(clipped.backdrop.get(), changed.backdrop.get());
}

// A glass whose corners move 30 points in 100 ms (300 points a second) against a threshold of
// 200 draws from a texture reduced by the slot's factor, and keeps doing so, still, until the
// hold time after the last fast frame has passed; the frame counts as moving meanwhile.
TEST_F(GlassRendererTest, FastMovingMaterialGlassDrawsAtReducedResolution) {
  renderer.motionThresholds = [](std::int32_t slot) {
    EXPECT_EQ(slot, 3);
    return MotionThresholds{200, 500, 2};
  };
  record(3, 9, 9, 100, 40, materialOperands(1, 0, 20, 3));
  const struct {
    double now, x;
    std::uint8_t reduced;
  } frames[] = {{0, 20, 0}, {100, 20, 0}, {200, 50, 1}, {300, 50, 1}, {650, 50, 1}, {701, 50, 0}, {800, 52, 0}};
  double fullWidth = 0;
  for (const auto& f : frames) {
    SCOPED_TRACE(f.now);
    openFrame(f.now);
    gfx::Canvas& canvas = *frameSurface->getCanvas();
    canvas.scale(3, 3);
    EXPECT_EQ(draw(canvas, 3, 9, f.x, 30, 100, 40), 1);
    EXPECT_EQ(renderer.materialPass().reduced, f.reduced);
    EXPECT_EQ(state.programs.moving, f.reduced);
    if (f.now == 0) fullWidth = renderer.materialPass().textureWidth;
    EXPECT_EQ(renderer.materialPass().textureWidth, f.reduced ? std::ceil(fullWidth / 2) : fullWidth);
    EXPECT_EQ(renderer.materialPass().downsample[2], f.reduced ? 4 : 2);
  }
}

// The refraction programs' variant keys: the steady uniforms' bytes after the program's letter,
// their constants written "%.9g" with a negative zero as "-0.0"; the placement uniforms are
// never folded. The 33rd variant empties the cache.
TEST_F(GlassRendererTest, RefractionVariantsKeyTheirSteadyUniforms) {
  EffectRef lens = state.effects.refractionEffect(false);
  ASSERT_TRUE(lens);
  std::vector<std::uint8_t> block(lens->uniformSize(), 0);
  const auto put = [&](const std::string& name, std::initializer_list<float> values) {
    const std::vector<gfx::UniformSlot> layout = lens->uniforms();
    const gfx::UniformSlot* slot = findUniform(layout, name);
    ASSERT_NE(slot, nullptr) << name;
    std::memcpy(block.data() + slot->offset, values.begin(), values.size() * 4);
  };
  put("iLensStrength", {1.0f});
  put("iLightDir", {-0.0f, 0.5f});
  const VariantKey a = refractionVariantKey(*lens, block, false);
  EXPECT_EQ(a.key[0], 'l');
  EXPECT_EQ(refractionVariantKey(*lens, block, true).key[0], 'e');
  bool sawStrength = false, sawLight = false;
  for (const auto& [name, text] : a.replacements) {
    EXPECT_FALSE(variantKeepsUniform(name)) << name;
    if (name == "iLensStrength") {
      sawStrength = true;
      EXPECT_EQ(text, "float(1)");
    }
    if (name == "iLightDir") {
      sawLight = true;
      EXPECT_EQ(text, "float2(-0.0,0.5)");
    }
  }
  EXPECT_TRUE(sawStrength && sawLight);
  put("iSize", {300, 88});  // a placement uniform leaves the key alone
  EXPECT_EQ(refractionVariantKey(*lens, block, false).key, a.key);
  put("iLensStrength", {NAN});  // a value that is not finite keeps the uniform
  for (const auto& [name, text] : refractionVariantKey(*lens, block, false).replacements)
    EXPECT_NE(name, "iLensStrength");

  RefractionVariantCache cache;
  int made = 0;
  for (int i = 0; i < 32; ++i) cache.find(std::to_string(i), [&] { return ++made, RefractionVariantCache::Variant{}; });
  EXPECT_EQ(cache.size(), 32u);
  cache.find("5", [&] { return ++made, RefractionVariantCache::Variant{}; });
  EXPECT_EQ(made, 32);
  cache.find("32", [&] { return ++made, RefractionVariantCache::Variant{}; });
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace tarvo::render::glass
