// The touch ripple's uniforms and its refusals, on the op-log canvas.
#include "layout/box/touch_ripple.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/op_log_canvas.h"

namespace tarvo::render::box {
namespace {

// Reads the packed block back by each slot's own byte offset and size and keys the floats by name,
// so the tests don't depend on the order in which the program declares its uniforms.
std::map<std::string, std::vector<float>> uniformValues(const gfx::RuntimeEffect& effect,
                                                        const std::vector<std::uint8_t>& block) {
  std::map<std::string, std::vector<float>> out;
  for (const gfx::UniformSlot& slot : effect.uniforms()) {
    // Slot sizes are in bytes and a float takes 4, so an 8-byte slot yields two values.
    std::vector<float> values(slot.size / 4);
    std::memcpy(values.data(), block.data() + slot.offset, slot.size);
    out[slot.name] = values;
  }
  return out;
}

// Scale 2 makes a value that missed its scaling show up: the 200 x 100 box is 400 x 200 device
// pixels. Phase 0 removes the time terms, leaving just the constant parts.
TouchRipple sample() {
  TouchRipple r;
  r.x = 10;
  r.y = 20;
  r.width = 200;
  r.height = 100;
  r.touchX = 30;
  r.touchY = 40;
  r.radius = 80;
  r.progress = 0.25;
  r.phase = 0;
  r.scale = 2;
  r.color[0] = 0.2f;
  r.color[1] = 0.4f;
  r.color[2] = 0.6f;
  r.color[3] = 0.8f;
  return r;
}

TEST(TouchRipple, UniformsAtPhaseZero) {
  auto effect = makeTouchRippleEffect(nullptr);
  ASSERT_TRUE(effect);
  const auto block = touchRippleUniforms(*effect, sample());
  ASSERT_EQ(block.size(), effect->uniformSize());
  const auto u = uniformValues(*effect, block);
  const float sparkleAlpha = 141.f / 255.f;
  // Worked from the sample: the origin is half of 400 x 200, the touch point (30, 40) doubles to
  // (60, 80), and the radius becomes 80 x 2 x 2.3 = 368.
  const std::map<std::string, std::vector<float>> expected = {
      {"in_origin", {200, 100}},
      {"in_touch", {60, 80}},
      {"in_progress", {0.25f}},
      {"in_maxRadius", {float(80 * 2 * 2.3)}},
      {"in_resolutionScale", {float(1 / 400.0), float(1 / 200.0)}},
      {"in_noiseScale", {float(2.1 / 400), float(2.1 / 200)}},
      {"in_hasMask", {0}},
      {"in_noisePhase", {0}},
      {"in_turbulencePhase", {0}},
      {"in_tCircle1", {0.75f, 0.75f}},
      {"in_tCircle2", {0.3f, 0.3f}},
      {"in_tCircle3", {1.5f, 1.5f}},
      {"in_tRotation1", {float(std::cos(5.340707511102648)), float(std::sin(5.340707511102648))}},
      {"in_tRotation2", {1, float(std::sin(2 * 3.1415926535897932384626))}},
      {"in_tRotation3", {float(std::cos(8.63937979737193)), float(std::sin(8.63937979737193))}},
      {"in_color", {0.2f, 0.4f, 0.6f, 0.8f}},
      {"in_sparkleColor", {1, 1, 1, sparkleAlpha}},
  };
  // The floats are compared exactly, so the expected values have to be computed in doubles and
  // rounded once, as the code under test does.
  for (const auto& [name, values] : expected) {
    ASSERT_TRUE(u.count(name)) << name;
    EXPECT_EQ(u.at(name), values) << name;
  }
  // With each expected name found above, equal counts mean the program declares no uniform that
  // this table leaves out.
  EXPECT_EQ(u.size(), expected.size());
  EXPECT_FLOAT_EQ(sparkleAlpha, 0.5529412f);
  // The sine of 2 pi in doubles is a tiny number rather than exactly 0, hence the tolerance.
  EXPECT_NEAR(u.at("in_tRotation2")[1], 0, 1e-6);
}

// At phase 1000 the drift factors 0.01 and 0.0066 become 10 and 6.6, which are the multipliers in
// the expected values.
TEST(TouchRipple, PhaseMovesTheTurbulence) {
  auto effect = makeTouchRippleEffect(nullptr);
  TouchRipple r = sample();
  r.phase = 1000;
  const auto u = uniformValues(*effect, touchRippleUniforms(*effect, r));
  EXPECT_FLOAT_EQ(u.at("in_noisePhase")[0], 1);
  EXPECT_FLOAT_EQ(u.at("in_turbulencePhase")[0], 1000);
  EXPECT_FLOAT_EQ(u.at("in_tCircle1")[0], float(0.75 + 10 * 0.6785569656238398));
  EXPECT_FLOAT_EQ(u.at("in_tCircle2")[1], float(0.3 - 6.6 * 0.6248973167276999));
  // The second rotation turns against the other two, so its phase term is subtracted.
  const double a2 = 2 * 3.1415926535897932384626 - 1000 * 3.1415926535897932384626 / 128;
  EXPECT_FLOAT_EQ(u.at("in_tRotation2")[0], float(std::cos(a2)));
}

// Uniforms of another size than the ripple's are left at zero rather than half written.
TEST(TouchRipple, AUniformOfAnotherSizeIsNotSet) {
  auto other = gfx::RuntimeEffect::makeForProgram(gfx::kEffectContinuousShape).effect;
  ASSERT_TRUE(other);
  const auto block = touchRippleUniforms(*other, sample());
  EXPECT_EQ(block, std::vector<std::uint8_t>(other->uniformSize(), 0));
}

// Checks the exact operations of a successful draw, then that each refusal returns 0.
TEST(TouchRipple, DrawsOneCircleInTheBoxOrRefuses) {
  auto effect = makeTouchRippleEffect(nullptr);
  {
    gfx::OpLogCanvas log(400, 300);
    EXPECT_EQ(paintTouchRipple(&log, effect.get(), sample()), 1);
    // The circle of the given radius (unscaled) around the box centre, anti-aliased, with
    // the program's shader, inside a save translated to the box.
    const std::vector<std::string>& lines = log.lines();
    ASSERT_EQ(lines.size(), 4u) << log.text();
    EXPECT_EQ(lines[0].rfind("save |", 0), 0u);
    EXPECT_EQ(lines[1].rfind("translate 10 20 |", 0), 0u);
    // The box centre is (100, 50) and the radius 80, so the oval runs from 20 to 180 across and
    // from -30 to 130 down. It reaches past the 100-high box, and no clip is logged.
    EXPECT_EQ(lines[2].rfind("drawOval [20 -30 180 130] paint{#FF000000 SrcOver fill aa shader}", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("restore |", 0), 0u);
  }
  struct Case {
    const char* what;
    void (*change)(TouchRipple&);
  };
  // Each case spoils one field of a sample that otherwise draws, so a 0 can only come from that
  // field. NaN is listed because it would slip through a check written as "scale <= 0".
  const Case refusals[] = {
      {"width 0", [](TouchRipple& r) { r.width = 0; }},
      {"height -1", [](TouchRipple& r) { r.height = -1; }},
      {"radius 0", [](TouchRipple& r) { r.radius = 0; }},
      {"scale 0", [](TouchRipple& r) { r.scale = 0; }},
      {"scale NaN", [](TouchRipple& r) { r.scale = std::nan(""); }},
  };
  for (const Case& c : refusals) {
    TouchRipple r = sample();
    c.change(r);
    gfx::OpLogCanvas log(400, 300);
    EXPECT_EQ(paintTouchRipple(&log, effect.get(), r), 0) << c.what;
    // An empty log shows that the refusal comes before the save, so no half-finished state is left
    // on the canvas.
    EXPECT_TRUE(log.lines().empty()) << c.what;
  }
  EXPECT_EQ(paintTouchRipple(nullptr, effect.get(), sample()), 0);
  gfx::OpLogCanvas log(400, 300);
  EXPECT_EQ(paintTouchRipple(&log, nullptr, sample()), 0);
}

}  // namespace
}  // namespace tarvo::render::box
