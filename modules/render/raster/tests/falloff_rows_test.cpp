// The shadow rings' falloff in lanes against the mesh walk's one-point path: the program
// run through its shader context at the points the walk takes, its clamps and the paint's
// alpha, then the float row blend. Every target must give the same floats and bytes (a span
// along a ring's side, whose one tap comes from doubles, within an ulp's worth and a level).
#include "falloff_rows.h"
#include "pixel_rows.h"
#include "shading.h"

#include "gfx/analytic_shadow.h"
#include "gfx/effect_programs.h"
#include "lanes/lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace tarvo::raster {
namespace {

// The falloff program over the shadow ramp (an RGBA row whose alpha holds the texels), as
// the analytic shadow's paint decodes.
std::shared_ptr<ShaderNode> falloffNode(float correction, const float color[4]) {
  std::vector<uint8_t> texels(128 * 4, 0);
  for (int i = 0; i < 128; ++i) texels[size_t(i) * 4 + 3] = gfx::shadowFalloffRamp()[size_t(i)];
  auto ramp = std::make_shared<ShaderNode>();
  ramp->kind = gfx::cmd::ShaderKind::kImage;
  ramp->image = RasterImage::makeFromPixels(128, 1, PixelFormat::kRGBA8888, texels.data(), 128 * 4);
  ramp->sampling = gfx::SamplingOptions::linear();
  auto node = std::make_shared<ShaderNode>();
  node->kind = gfx::cmd::ShaderKind::kRuntime;
  node->kernel = effects::findEffectKernel(gfx::kEffectGlassProgramBase + 37);
  node->uniforms.resize(20);
  std::memcpy(node->uniforms.data(), &correction, 4);
  std::memcpy(node->uniforms.data() + 4, color, 16);
  node->children.push_back(ramp);
  return node;
}

// What the mesh walk computes for the span's pixels without the lanes.
std::vector<PremulColor> walkColors(const ShaderNode& node, const FalloffSpan& s, int count) {
  std::vector<float> us(static_cast<size_t>(count)), ws(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    const float l0 = float(s.base0 + k * s.step0), l1 = float(s.base1 + k * s.step1);
    const float l2 = 1 - l0 - l1;
    us[size_t(k)] = s.u[0] * l0 + s.u[1] * l1 + s.u[2] * l2;
    ws[size_t(k)] = s.w[0] * l0 + s.w[1] * l1 + s.w[2] * l2;
  }
  const std::optional<ShaderContext> context = ShaderContext::make(node, gfx::Matrix(), {0, 0, 0, s.paintAlpha});
  std::vector<PremulColor> out(static_cast<size_t>(count));
  context->samplePoints(us.data(), ws.data(), count, out.data());
  for (PremulColor& c : out) {
    const float a = std::max(0.f, std::min(1.f, c.a));
    const auto clamp = [&](float v) { return std::max(0.f, std::min(a, v)) * s.paintAlpha; };
    c = {clamp(c.r), clamp(c.g), clamp(c.b), clamp(c.a)};
  }
  return out;
}

struct Ring {
  const char* name;
  float correction;
  float color[4];
  float paintAlpha;
  float u[3], w[3];
  // Along a side of the ring the point does not move across a row (the first vertex's
  // barycentric is steady): the span takes one tap, from doubles, within a few units in
  // the last place of the walk's (whose floats wobble by an ulp along the row).
  bool steady = false;
};

// Corner, edge and fill-quad triangles of the rings (offsets as the ring meshes give them),
// an umbra of a large correction, a faint spot and a translucent paint.
const Ring kRings[] = {
    {"corner", 1.3f, {0, 0, 0, 0.25f}, 1, {0, 0, 0.7071f}, {0, -1, -0.7071f}},
    {"edge", 5.6f, {0.1f, 0.2f, 0.3f, 0.1f}, 1, {0, 0, 0}, {0, -1, -1}},
    {"cornerTip", 0.9f, {1, 1, 1, 1}, 1, {0.4f, 1.37f, -0.4f}, {-1, 1.37f, -0.9f}},
    {"translucentPaint", 2.f, {0.5f, 0.25f, 1, 0.6f}, 0.5f, {0.2f, -0.3f, 0}, {0.9f, 0.1f, -0.2f}},
    {"umbra", 40.f, {0, 0, 0, 1}, 1, {0, 0.1f, 0}, {0, 0.05f, 0.1f}},
    {"side", 1.4f, {0, 0, 0, 0.3f}, 1, {0, 0, 0}, {0, -1, -1}, true},
    {"sideTranslucentPaint", 3.f, {0.2f, 0.1f, 0.6f, 0.8f}, 0.7f, {0, 0, 0}, {0, -1, -1}, true},
};

void PrintTo(const Ring& r, std::ostream* os) { *os << r.name; }

class FalloffRowsTest : public ::testing::TestWithParam<Ring> {};

TEST_P(FalloffRowsTest, EveryTargetGivesTheWalksColoursAndBytes) {
  const Ring& ring = GetParam();
  const std::shared_ptr<ShaderNode> node = falloffNode(ring.correction, ring.color);
  const std::optional<FalloffProgram> program = falloffProgramOf(*node);
  ASSERT_TRUE(program);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 40; ++trial) {
    // A span across the triangle: barycentrics from inside it, stepping along a row.
    FalloffSpan span;
    span.base0 = unit(random), span.base1 = unit(random) * (1 - span.base0);
    span.step0 = ring.steady ? 0 : (unit(random) - 0.5) / 40, span.step1 = (unit(random) - 0.5) / 40;
    std::memcpy(span.u, ring.u, sizeof span.u);
    std::memcpy(span.w, ring.w, sizeof span.w);
    span.paintAlpha = ring.paintAlpha;
    const int count = 1 + trial * 7 % 97;
    const std::vector<PremulColor> expected = walkColors(*node, span, count);
    // Varied pixels, then a plain run (where a step of one colour takes the last step's
    // bytes again).
    std::vector<uint8_t> background(size_t(count) * 4);
    for (uint8_t& b : background) b = uint8_t(random());
    for (size_t i = background.size() / 8; i < background.size(); ++i) background[i] = background[i % 4];
    const std::vector<uint8_t> coverage(static_cast<size_t>(count), 255);
    for (bool bgra : {false, true}) {
      std::vector<uint8_t> expectedBytes = background;
      colorsOverRow8888(expectedBytes.data(), expected.data(), coverage.data(), count, bgra, lanes::Target::kScalar);
      for (lanes::Target target : lanes::supportedTargets()) {
        const FalloffRowKernels* kernels = falloffRowKernels(target);
        if (!kernels) continue;
        SCOPED_TRACE(std::string(ring.name) + " target " + std::string(lanes::targetName(target)) + " trial " +
                     std::to_string(trial) + (bgra ? " bgra" : " rgba"));
        std::vector<float> scratch(static_cast<size_t>(count) + 8);
        std::vector<PremulColor> colors(static_cast<size_t>(count));
        ASSERT_TRUE(kernels->colors(*program, span, count, scratch.data(), &colors[0].r));
        const float within = ring.steady ? 2e-6f : 0;
        for (int i = 0; i < count; ++i) {
          const PremulColor &a = colors[size_t(i)], &b = expected[size_t(i)];
          ASSERT_TRUE(std::fabs(a.r - b.r) <= within && std::fabs(a.g - b.g) <= within &&
                      std::fabs(a.b - b.b) <= within && std::fabs(a.a - b.a) <= within)
              << "pixel " << i << ": " << a.a << " against " << b.a;
        }
        std::vector<uint8_t> bytes = background;
        ASSERT_TRUE(kernels->over(*program, span, count, scratch.data(), bytes.data(), bgra));
        if (!ring.steady) {
          ASSERT_EQ(bytes, expectedBytes);
        } else {
          // The steady span's bytes are those of its colours, blended as the row blend does.
          std::vector<uint8_t> own = background;
          colorsOverRow8888(own.data(), colors.data(), coverage.data(), count, bgra, lanes::Target::kScalar);
          ASSERT_EQ(bytes, own);
          for (size_t i = 0; i < bytes.size(); ++i) ASSERT_LE(std::abs(int(bytes[i]) - int(expectedBytes[i])), 1);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rings, FalloffRowsTest, ::testing::ValuesIn(kRings),
                         [](const ::testing::TestParamInfo<Ring>& info) { return std::string(info.param.name); });

TEST(FalloffProgramTest, PointsThatAreNotFiniteAreLeftToTheWalk) {
  const float color[4] = {0, 0, 0, 1};
  const std::optional<FalloffProgram> program = falloffProgramOf(*falloffNode(1, color));
  ASSERT_TRUE(program);
  FalloffSpan span;
  span.base0 = 1e300, span.step0 = 1;
  span.u[0] = 1;
  std::vector<float> scratch(24);
  std::vector<uint8_t> pixels(16 * 4, 9);
  for (lanes::Target target : lanes::supportedTargets()) {
    if (const FalloffRowKernels* kernels = falloffRowKernels(target)) {
      EXPECT_FALSE(kernels->over(*program, span, 16, scratch.data(), pixels.data(), false));
      EXPECT_EQ(pixels, std::vector<uint8_t>(16 * 4, 9));
    }
  }
}

TEST(FalloffProgramTest, OnlyTheFalloffProgramOverAPlainRampIsTaken) {
  const float color[4] = {0, 0, 0, 1};
  std::shared_ptr<ShaderNode> node = falloffNode(1, color);
  EXPECT_TRUE(falloffProgramOf(*node));
  node->local = gfx::Matrix::scale(2, 2);
  EXPECT_FALSE(falloffProgramOf(*node));  // a map of its own: the walk maps the points
  node = falloffNode(1, color);
  auto ramp = std::make_shared<ShaderNode>(*node->children[0]);
  ramp->tile = Tile::kRepeat;
  node->children[0] = ramp;
  EXPECT_FALSE(falloffProgramOf(*node));
  node = falloffNode(1, color);
  node->kernel = effects::findEffectKernel(gfx::kEffectGlassProgramBase + 38);
  EXPECT_FALSE(falloffProgramOf(*node));
}

}  // namespace
}  // namespace tarvo::raster
