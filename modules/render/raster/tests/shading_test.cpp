// Shaders and colour filters by their numbers: tile modes, gradient stops, the colour
// matrix, blend and composed filters, and refused effect encodings.
#include "raster_fixture.h"

#include "raster/shading.h"

#include "gfx/color_filters.h"
#include "gfx/effect_mixes.h"
#include "gfx/effect_programs.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"

#include <cmath>
#include <cstring>

namespace tarvo::raster {
namespace {

void expectColor(const PremulColor& got, const PremulColor& want, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
  EXPECT_NEAR(got.a, want.a, tolerance);
}

TEST(ShadingTest, TileModesFoldTheUnitInterval) {
  struct Case {
    float t;
    Tile tile;
    std::optional<float> want;
  } cases[] = {
      {-0.25f, Tile::kClamp, 0.f},    {1.5f, Tile::kClamp, 1.f},     {1.25f, Tile::kRepeat, 0.25f},
      {-0.25f, Tile::kRepeat, 0.75f}, {1.25f, Tile::kMirror, 0.75f}, {-0.25f, Tile::kMirror, 0.25f},
      {2.25f, Tile::kMirror, 0.25f},  {0.5f, Tile::kDecal, 0.5f},    {1.01f, Tile::kDecal, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    auto got = tileUnit(c.t, c.tile);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) EXPECT_NEAR(*got, *c.want, 1e-6f);
  }
  // Texels: a 4-wide axis.
  EXPECT_EQ(tileTexel(-1, 4, Tile::kClamp), 0);
  EXPECT_EQ(tileTexel(5, 4, Tile::kRepeat), 1);
  EXPECT_EQ(tileTexel(-1, 4, Tile::kRepeat), 3);
  EXPECT_EQ(tileTexel(4, 4, Tile::kMirror), 3);
  EXPECT_EQ(tileTexel(-1, 4, Tile::kMirror), 0);
  EXPECT_EQ(tileTexel(-1, 4, Tile::kDecal), -1);
}

TEST(ShadingTest, GradientStopsInterpolateUnpremultipliedThenPremultiply) {
  ShaderNode g;
  g.stops = {{1, 0, 0, 1}, {0, 0, 1, 0}};
  g.positions = {0.25f, 0.75f};
  expectColor(gradientColor(g, 0.1f), {1, 0, 0, 1});  // before the first stop
  expectColor(gradientColor(g, 0.5f), {0.25f, 0, 0.25f, 0.5f});
  expectColor(gradientColor(g, 0.9f), {0, 0, 0, 0});
}

// The matrix works on unpremultiplied colour with its translation column in 0…1 units.
TEST(ShadingTest, ColourMatrixTable) {
  const float identity[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  const float invert[20] = {-1, 0, 0, 0, 1, 0, -1, 0, 0, 1, 0, 0, -1, 0, 1, 0, 0, 0, 1, 0};
  const float grey[20] = {0.2126f, 0.7152f, 0.0722f, 0, 0, 0.2126f, 0.7152f, 0.0722f, 0, 0,
                          0.2126f, 0.7152f, 0.0722f, 0, 0, 0,       0,       0,       1, 0};
  const float halfAlpha[20] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0};
  const float overflow[20] = {2, 0, 0, 0, 0.5f, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  struct Case {
    const char* name;
    const float* m;
    PremulColor in, want;
  } cases[] = {
      {"identity", identity, {0.2f, 0.3f, 0.4f, 0.5f}, {0.2f, 0.3f, 0.4f, 0.5f}},
      {"invert of half-alpha red", invert, {0.5f, 0, 0, 0.5f}, {0, 0.5f, 0.5f, 0.5f}},
      {"greyscale of green", grey, {0, 1, 0, 1}, {0.7152f, 0.7152f, 0.7152f, 1}},
      {"alpha halved", halfAlpha, {0.8f, 0.4f, 0, 0.8f}, {0.4f, 0.2f, 0, 0.4f}},
      {"clamped to 0…1", overflow, {0.5f, 0.5f, 0.5f, 1}, {1, 0, 0.5f, 1}},
      {"transparent input", identity, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectColor(applyColorMatrix(c.m, c.in), c.want);
  }
}

TEST(ShadingTest, BlendAndComposedFilters) {
  ColorFilterNode modulate;
  modulate.kind = gfx::cmd::ColorFilterKind::kBlend;
  modulate.color = {0.5f, 0.25f, 0, 0.5f};
  modulate.mode = gfx::BlendMode::kModulate;
  expectColor(applyColorFilter(modulate, {1, 1, 1, 1}), {0.5f, 0.25f, 0, 0.5f});
  ColorFilterNode grey;
  const float g[20] = {0.2126f, 0.7152f, 0.0722f, 0, 0, 0.2126f, 0.7152f, 0.0722f, 0, 0,
                       0.2126f, 0.7152f, 0.0722f, 0, 0, 0,       0,       0,       1, 0};
  std::memcpy(grey.matrix, g, sizeof g);
  ColorFilterNode composed;
  composed.kind = gfx::cmd::ColorFilterKind::kCompose;
  composed.outer = std::make_shared<ColorFilterNode>(modulate);
  composed.inner = std::make_shared<ColorFilterNode>(grey);
  // Grey first (green → 0.7152), then modulated.
  expectColor(applyColorFilter(composed, {0, 1, 0, 1}), {0.5f * 0.7152f, 0.25f * 0.7152f, 0, 0.5f});
}

// Effect trees read back from the module's encoding; malformed ones are refused.
TEST(ShadingTest, EncodedEffectsDecodeAndMalformedOnesAreRefused) {
  auto shader =
      gfx::GradientShader::makeLinear({0, 0}, {10, 0}, {{1, 0, 0, 1}, {0, 0, 1, 1}}, {}, gfx::TileMode::kMirror);
  ASSERT_TRUE(shader);
  std::vector<uint8_t> bytes;
  gfx::ByteWriter w(bytes);
  ASSERT_TRUE(shader->encode(w, {}));
  {
    gfx::ByteReader r(bytes.data(), bytes.size());
    std::shared_ptr<const ShaderNode> node;
    std::string error;
    ASSERT_TRUE(readShader(r, {}, &node, &error)) << error;
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(node->tile, Tile::kMirror);
    auto context = ShaderContext::make(*node, gfx::Matrix());
    ASSERT_TRUE(context);
    expectColor(context->at(14, 0), gradientColor(*node, 0.55f));  // mirrored back from 1.45
  }
  struct Corruption {
    const char* what;
    size_t offset;
    uint32_t value;
    const char* message;
  } cases[] = {
      {"kind", 0, 42, "unknown shader"},
      {"tile", 8, 9, "unknown tile mode"},
      {"stop count", 12, 1, "bad stop count"},
      {"stop colour", 16, 0x7fc00000, "not finite"},
      {"position below 0", 16 + 32 + 4, 0xbf000000, "not increasing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = bytes;
    std::memcpy(bad.data() + c.offset, &c.value, 4);
    gfx::ByteReader r(bad.data(), bad.size());
    std::shared_ptr<const ShaderNode> node;
    std::string error;
    EXPECT_FALSE(readShader(r, {}, &node, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // An image shader naming an image the device does not have.
  auto image = gfx::Image::makeFromRGBA(1, 1, {0, 0, 0, 255});
  auto imageShader = gfx::ImageShader::make(image, gfx::TileMode::kRepeat, gfx::TileMode::kRepeat, {});
  bytes.clear();
  ASSERT_TRUE(imageShader->encode(w, [](const gfx::Image&) { return 77u; }));
  gfx::ByteReader r(bytes.data(), bytes.size());
  std::shared_ptr<const ShaderNode> node;
  std::string error;
  EXPECT_FALSE(readShader(
      r, [](uint32_t) { return nullptr; }, &node, &error));
  EXPECT_NE(error.find("unknown image handle 77"), std::string::npos) << error;
  // Composed colour filters nest only so deep.
  std::vector<uint8_t> deep;
  gfx::ByteWriter d(deep);
  for (int i = 0; i < 40; ++i) d.u32(uint32_t(gfx::cmd::ColorFilterKind::kCompose));
  gfx::ByteReader dr(deep.data(), deep.size());
  std::shared_ptr<const ColorFilterNode> filter;
  EXPECT_FALSE(readColorFilter(dr, {}, &filter, &error));
  EXPECT_NE(error.find("nest too deeply"), std::string::npos) << error;
}

// Blend and noise shaders, lerp and sRGB-curve filters read back from the module's encoding
// and evaluated; malformed ones are refused.
TEST(ShadingTest, MixedEffectsDecodeAndMalformedOnesAreRefused) {
  auto red = gfx::ColorShader::make({1, 0, 0, 1});
  auto halfBlue = gfx::ColorShader::make({0, 0, 1, 0.5f});
  auto blend = gfx::BlendShader::make(gfx::BlendMode::kSrcOver, red, halfBlue);
  auto noise = gfx::NoiseShader::make(gfx::NoiseShader::Type::kTurbulence, 0.05f, 0.05f, 3, 2, 0, 0);
  auto grey = gfx::MatrixColorFilter::make(
      {0.3f, 0.59f, 0.11f, 0, 0, 0.3f, 0.59f, 0.11f, 0, 0, 0.3f, 0.59f, 0.11f, 0, 0, 0, 0, 0, 1, 0});
  auto lerp = gfx::LerpColorFilter::make(0.25f, nullptr, grey);
  auto toLinear = gfx::GammaColorFilter::make(true);
  std::vector<uint8_t> shaderBytes, noiseBytes, lerpBytes, gammaBytes;
  gfx::ByteWriter sw(shaderBytes), nw(noiseBytes), lw(lerpBytes), gw(gammaBytes);
  ASSERT_TRUE(blend->encode(sw, {}) && noise->encode(nw, {}) && lerp->encode(lw, {}) && toLinear->encode(gw, {}));
  std::string error;
  {
    gfx::ByteReader r(shaderBytes.data(), shaderBytes.size());
    std::shared_ptr<const ShaderNode> node;
    ASSERT_TRUE(readShader(r, {}, &node, &error)) << error;
    // Half blue over red.
    expectColor(ShaderContext::make(*node, gfx::Matrix())->at(3, 3), {0.5f, 0, 0.5f, 1});
  }
  {
    gfx::ByteReader r(noiseBytes.data(), noiseBytes.size());
    std::shared_ptr<const ShaderNode> node;
    ASSERT_TRUE(readShader(r, {}, &node, &error)) << error;
    auto context = ShaderContext::make(*node, gfx::Matrix());
    // Premultiplied, varying, and the same under a translation by whole pixels as at the
    // moved place (the lattice is laid over the shader's own space).
    const PremulColor a = context->at(10, 7), b = context->at(30, 7);
    EXPECT_LE(a.r, a.a);
    EXPECT_NE(a.a, b.a);
    expectColor(ShaderContext::make(*node, gfx::Matrix::translate(5, 0))->at(15, 7), a);
  }
  {
    gfx::ByteReader r(lerpBytes.data(), lerpBytes.size());
    std::shared_ptr<const ColorFilterNode> node;
    ASSERT_TRUE(readColorFilter(r, {}, &node, &error)) << error;
    // ¾ of the colour as it is plus ¼ of its grey.
    const float g = 0.59f;
    expectColor(applyColorFilter(*node, {0, 1, 0, 1}), {0.25f * g, 0.75f + 0.25f * g, 0.25f * g, 1});
  }
  {
    gfx::ByteReader r(gammaBytes.data(), gammaBytes.size());
    std::shared_ptr<const ColorFilterNode> node;
    ASSERT_TRUE(readColorFilter(r, {}, &node, &error)) << error;
    // sRGB ½ is linear 0.214; the curve works on the unpremultiplied colour.
    expectColor(applyColorFilter(*node, {0.25f, 0, 0, 0.5f}), {0.5f * 0.21404f, 0, 0, 0.5f}, 1e-4f);
  }
  struct Corruption {
    const char* what;
    const std::vector<uint8_t>* bytes;
    bool shader;
    size_t offset;
    uint32_t value;
    const char* message;
  } cases[] = {
      {"blend mode", &shaderBytes, true, 8, 99, "unknown mode"},
      {"noise type", &noiseBytes, true, 8, 5, "noise shader is malformed"},
      {"noise octaves", &noiseBytes, true, 20, 300, "noise shader is malformed"},
      {"noise frequency", &noiseBytes, true, 12, 0xff800000, "noise shader is malformed"},
      {"lerp weight", &lerpBytes, false, 4, 0x7fc00000, "lerp colour filter is malformed"},
      {"lerp presence", &lerpBytes, false, 8, 2, "lerp colour filter is malformed"},
      {"colour filter kind", &gammaBytes, false, 0, 99, "unknown colour filter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = *c.bytes;
    std::memcpy(bad.data() + c.offset, &c.value, 4);
    gfx::ByteReader r(bad.data(), bad.size());
    std::shared_ptr<const ShaderNode> shader;
    std::shared_ptr<const ColorFilterNode> filter;
    EXPECT_FALSE(c.shader ? readShader(r, {}, &shader, &error) : readColorFilter(r, {}, &filter, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(ShadingTest, MakersRefuseBadInput) {
  const std::vector<gfx::Color4f> two = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  const gfx::Matrix singular = gfx::Matrix::scale(0, 1);
  EXPECT_FALSE(gfx::GradientShader::makeLinear({0, 0}, {1, 0}, {{1, 0, 0, 1}}, {}, gfx::TileMode::kClamp));
  EXPECT_FALSE(gfx::GradientShader::makeLinear({0, 0}, {1, 0}, two, {0, 0.5f, 1}, gfx::TileMode::kClamp));
  EXPECT_FALSE(gfx::GradientShader::makeLinear({0, NAN}, {1, 0}, two, {}, gfx::TileMode::kClamp));
  EXPECT_FALSE(gfx::GradientShader::makeLinear({0, 0}, {1, 0}, two, {}, gfx::TileMode::kClamp, &singular));
  EXPECT_FALSE(gfx::GradientShader::makeRadial({0, 0}, 0, two, {}, gfx::TileMode::kClamp));
  EXPECT_FALSE(gfx::GradientShader::makeSweep({0, 0}, 90, 90, two, {}, gfx::TileMode::kClamp));
  EXPECT_FALSE(gfx::ImageShader::make(nullptr, gfx::TileMode::kClamp, gfx::TileMode::kClamp, {}));
  EXPECT_FALSE(gfx::MatrixColorFilter::make({NAN}));
}

// A child that is one clamped row of texels sampled linearly (the shadow falloff's ramp) is
// read as a mix of two texels of the row, past both ends, far off and in between: the same
// colours as the general image sample gives (here of the same texels as two rows), point by
// point and over a run of points.
TEST(ShadingTest, ARampChildReadsAsTheImageSampleReads) {
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + 37);  // falloff correction
  ASSERT_TRUE(made.effect);
  std::vector<uint8_t> row(128 * 4);
  for (int i = 0; i < 128; ++i) {
    const uint8_t a = uint8_t(255 - (i * 97) % 256);
    row[size_t(i) * 4 + 0] = uint8_t(a / 3), row[size_t(i) * 4 + 1] = uint8_t(a / 2),
                        row[size_t(i) * 4 + 2] = uint8_t(a * i / 127);
    row[size_t(i) * 4 + 3] = a;
  }
  std::vector<uint8_t> rows = row;
  rows.insert(rows.end(), row.begin(), row.end());
  const auto ramp = gfx::Image::makeFromRGBA(128, 1, row), twoRows = gfx::Image::makeFromRGBA(128, 2, rows);
  const float uniforms[5] = {1.7f, 0.2f, 0.4f, 0.9f, 0.6f};
  std::vector<uint8_t> block(sizeof uniforms);
  std::memcpy(block.data(), uniforms, sizeof uniforms);
  std::shared_ptr<const ShaderNode> nodes[2];
  for (int k = 0; k < 2; ++k) {
    auto child = gfx::ImageShader::make(k ? twoRows : ramp, gfx::TileMode::kClamp, gfx::TileMode::kClamp,
                                        gfx::SamplingOptions::linear());
    auto shader = made.effect->makeShader(block, {child}, nullptr, nullptr);
    ASSERT_TRUE(shader);
    std::vector<uint8_t> bytes;
    gfx::ByteWriter w(bytes);
    ASSERT_TRUE(shader->encode(w, [](const gfx::Image& image) { return uint32_t(image.height()); }));
    gfx::ByteReader r(bytes.data(), bytes.size());
    std::string error;
    const auto images = [&](uint32_t handle) {
      return RasterImage::makeFromPixels(128, int(handle), PixelFormat::kRGBA8888,
                                         handle == 1 ? row.data() : rows.data(), 128 * 4);
    };
    ASSERT_TRUE(readShader(r, images, &nodes[k], &error)) << error;
  }
  auto fast = ShaderContext::make(*nodes[0], gfx::Matrix()), general = ShaderContext::make(*nodes[1], gfx::Matrix());
  ASSERT_TRUE(fast && general);
  std::vector<float> xs, ys;
  for (float x : {0.f, 0.3f, -0.25f, 0.5f, 0.75f, 1.f, 1.2f, -1.f, 3.f, 1e6f, -1e9f})
    for (float y : {0.f, 0.1f, 0.33f, -0.6f, 1.f}) xs.push_back(x), ys.push_back(y);
  for (int i = 0; i < 600; ++i) xs.push_back(std::sin(i * 0.37f) * 1.2f), ys.push_back(std::cos(i * 0.11f) * 0.9f);
  std::vector<PremulColor> run(xs.size());
  fast->samplePoints(xs.data(), ys.data(), int(xs.size()), run.data());
  for (size_t i = 0; i < xs.size(); ++i) {
    const PremulColor want = general->sample(xs[i], ys[i]), one = fast->sample(xs[i], ys[i]);
    ASSERT_EQ(std::memcmp(&one, &want, sizeof want), 0) << xs[i] << "," << ys[i];
    ASSERT_EQ(std::memcmp(&run[i], &want, sizeof want), 0) << xs[i] << "," << ys[i];
  }
  EXPECT_GT(run[3].a, 0.f);  // the program draws
}

}  // namespace
}  // namespace tarvo::raster

namespace tarvo::raster {
namespace {

// A row sampled in one go gives each pixel's at() bit for bit: gradients of two and three
// stops in every tile mode (the two-stop clamp ramp has lanes of its own), under matrices
// that scale, rotate and translate, over a row that starts left of the gradient and runs
// past its end.
// The continuous shape program (a card 60 × 40 with 12-point corners) over a gradient.
gfx::Ref<gfx::Shader> continuousCoverage() {
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectGlassProgramBase + 9);
  if (!made.effect) return nullptr;
  const float values[] = {40, 10, 30, 20, 12, 0.5f};
  std::vector<uint8_t> uniforms(sizeof values);
  std::memcpy(uniforms.data(), values, sizeof values);
  auto source = gfx::GradientShader::makeLinear({0, 0}, {80, 20}, {{1, 0.2f, 0, 1}, {0, 0.5f, 1, 0.6f}}, {},
                                                gfx::TileMode::kClamp);
  return made.effect->makeShader(std::move(uniforms), {source}, nullptr, nullptr);
}

TEST(ShadingTest, RowsSampleLikeTheirPixels) {
  using gfx::TileMode;
  struct Case {
    const char* name;
    gfx::Ref<gfx::Shader> shader;
  };
  const std::vector<gfx::Color4f> two = {{1, 0.2f, 0, 1}, {0, 0.5f, 1, 0.3f}};
  const std::vector<gfx::Color4f> three = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 1}};
  const std::vector<gfx::Color4f> exact = {
      {0.35f, 0.9f, 0.7f, 1}, {0.95f, 0.33f, 0.1f, 1}, {0.1f, 0.1f, 0.35f, 1}, {0.9f, 0.6f, 0.3f, 1}};
  const auto many = [](int n) {
    std::vector<gfx::Color4f> colours;
    for (int i = 0; i < n; ++i)
      colours.push_back({(i % 3) * 0.5f, float(i) / float(n), 1 - (i % 2) * 0.7f, 1 - i * 0.1f});
    return colours;
  };
  const Case cases[] = {
      {"two stops clamp", gfx::GradientShader::makeLinear({10, 0}, {90, 30}, two, {}, TileMode::kClamp)},
      {"two stops inset clamp",
       gfx::GradientShader::makeLinear({10, 0}, {90, 30}, two, {0.2f, 0.7f}, TileMode::kClamp)},
      {"two stops repeat", gfx::GradientShader::makeLinear({10, 0}, {40, 5}, two, {}, TileMode::kRepeat)},
      {"three stops clamp", gfx::GradientShader::makeLinear({5, 2}, {80, 40}, three, {0, 0.3f, 1}, TileMode::kClamp)},
      {"three stops mirror", gfx::GradientShader::makeLinear({0, 0}, {33, 0}, three, {0, 0.3f, 1}, TileMode::kMirror)},
      {"three stops decal", gfx::GradientShader::makeLinear({20, 0}, {70, 0}, three, {}, TileMode::kDecal)},
      // Coincident stops (a span of nothing), and ramps on either side of the lane ramp's limit.
      {"hard stop clamp",
       gfx::GradientShader::makeLinear({0, 0}, {60, 9}, many(4), {0.1f, 0.5f, 0.5f, 0.9f}, TileMode::kClamp)},
      // Pixel centres landing exactly on stops, between colours whose lerp at 1 is not the
      // upper colour in float.
      {"stops hit exactly",
       gfx::GradientShader::makeLinear({0.5f, 0}, {100.5f, 0}, exact, {0, 0.25f, 0.5f, 1}, TileMode::kClamp)},
      {"eight stops clamp", gfx::GradientShader::makeLinear({-5, 0}, {120, 70}, many(8), {}, TileMode::kClamp)},
      {"nine stops clamp", gfx::GradientShader::makeLinear({-5, 0}, {120, 70}, many(9), {}, TileMode::kClamp)},
      {"radial", gfx::GradientShader::makeRadial({50, 4}, 30, three, {}, TileMode::kClamp)},
      // Divisors that are powers of two (a squared length of 256, a radius of 32, a span
      // of 256 degrees, stops half apart): the rows multiply by their reciprocals.
      {"linear of length 16", gfx::GradientShader::makeLinear({3, 0}, {19, 0}, three, {}, TileMode::kClamp)},
      {"radial of radius 32", gfx::GradientShader::makeRadial({20, 4}, 32, three, {}, TileMode::kClamp)},
      {"sweep of 256 degrees", gfx::GradientShader::makeSweep({40, 5}, 40, 296, three, {}, TileMode::kClamp)},
      {"radial repeat", gfx::GradientShader::makeRadial({50, 4}, 13, three, {}, TileMode::kRepeat)},
      {"sweep", gfx::GradientShader::makeSweep({40, 5}, 0, 360, three, {}, TileMode::kClamp)},
      {"partial sweep decal", gfx::GradientShader::makeSweep({40, 5}, 45, 200, three, {}, TileMode::kDecal)},
      {"conical", gfx::GradientShader::makeTwoPointConical({30, 2}, 4, {60, 6}, 40, three, {}, TileMode::kClamp)},
      // Circles that do not nest: some points lie on no circle of the gradient.
      {"conical apart", gfx::GradientShader::makeTwoPointConical({10, 2}, 5, {90, 8}, 9, three, {}, TileMode::kClamp)},
      // The start circle touching the end circle from inside: the quadratic is linear in t.
      {"conical touching",
       gfx::GradientShader::makeTwoPointConical({30, 2}, 4, {60, 2}, 34, three, {}, TileMode::kClamp)},
      // A runtime program with a row form, over an image child.
      {"continuous coverage program", continuousCoverage()},
  };
  const gfx::Matrix matrices[] = {gfx::Matrix(),
                                  gfx::Matrix::concat(gfx::Matrix::rotateDeg(17), gfx::Matrix::scale(1.5f, 0.7f)),
                                  gfx::Matrix::translate(-3.25f, 2.5f),
                                  // Shader-space points beyond float range: non-finite positions.
                                  gfx::Matrix::translate(-3e38f, 3e38f)};
  for (const Case& c : cases) {
    ASSERT_TRUE(c.shader) << c.name;
    std::vector<uint8_t> bytes;
    gfx::ByteWriter w(bytes);
    ASSERT_TRUE(c.shader->encode(w, {}));
    gfx::ByteReader r(bytes.data(), bytes.size());
    std::shared_ptr<const ShaderNode> node;
    std::string error;
    ASSERT_TRUE(readShader(r, {}, &node, &error)) << error;
    for (const gfx::Matrix& m : matrices) {
      auto context = ShaderContext::make(*node, m);
      ASSERT_TRUE(context);
      for (int y : {0, 3, 11}) {
        std::vector<PremulColor> row(300);  // longer than a chunk of the row sampler
        context->sampleRow(-20, y, int(row.size()), row.data());
        for (int i = 0; i < int(row.size()); ++i) {
          const PremulColor want = context->at(-20 + i, y);
          ASSERT_EQ(std::memcmp(&row[size_t(i)], &want, sizeof want), 0) << c.name << " pixel " << i - 20 << "," << y;
        }
      }
    }
  }
}

// The sweep's angle by Skia's polynomial: within 3·10⁻⁵ of a turn of atan2 all round
// the centre, exact on the axes (0, ¼, ½ and ¾ of a turn), and the start colour at the
// centre itself.
TEST(ShadingTest, SweepAnglesKeepTheLibrarysPrecision) {
  // From black to white over the whole turn: red is the turn at the pixel centre.
  auto sweep = gfx::GradientShader::makeSweep({0, 0}, 0, 360, {{0, 0, 0, 1}, {1, 1, 1, 1}}, {}, gfx::TileMode::kClamp);
  std::vector<uint8_t> bytes;
  gfx::ByteWriter w(bytes);
  ASSERT_TRUE(sweep->encode(w, {}));
  gfx::ByteReader r(bytes.data(), bytes.size());
  std::shared_ptr<const ShaderNode> node;
  std::string error;
  ASSERT_TRUE(readShader(r, {}, &node, &error)) << error;
  auto context = ShaderContext::make(*node, gfx::Matrix());
  ASSERT_TRUE(context);
  float worst = 0;
  for (int i = 0; i < 3600; ++i) {
    const double angle = (i + 0.37) * 2 * M_PI / 3600;
    const float x = float(90 * std::cos(angle)), y = float(90 * std::sin(angle));
    double want = std::atan2(double(y), double(x)) / (2 * M_PI);
    if (want < 0) want += 1;
    worst = std::max(worst, float(std::fabs(context->sample(x, y).r - want)));
  }
  EXPECT_LT(worst, 3e-5f);
  const struct { float x, y, turn; } axes[] = {{5, 0, 0}, {0, 5, 0.25f}, {-5, 0, 0.5f}, {0, -5, 0.75f}, {0, 0, 0}};
  for (const auto& a : axes) EXPECT_EQ(context->sample(a.x, a.y).r, a.turn) << a.x << "," << a.y;
}

}  // namespace
}  // namespace tarvo::raster
