// The glass body program's pixel rules, on its kernel with backdrops of plain colours: what
// lies outside the shape (transparent, or the contour ring), which merge member owns a pixel,
// the rim mask chosen by iRimWidth, the opaque and the absorbing body tints, the 1.3 ceiling
// and finite pixels whatever the uniforms hold.
#include "raster/effects/effect_kernels.h"
#include "raster/effects/glass_kernels.h"

#include "gfx/effect_programs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tarvo::raster::effects {
namespace {

constexpr uint32_t kGlassBody = kGlassProgramIdBase + 7;
constexpr float kPw = 1 / 3.f;  // three device pixels per point

// A uniform block filled by name from the program's declared layout.
class Block {
 public:
  // Another program's block, all zero.
  explicit Block(uint32_t id)
      : descriptor_(*gfx::findEffectDescriptor(id)), bytes_(gfx::uniformBlockSize(descriptor_)) {}
  Block() : Block(kGlassBody) { glassDefaults(); }
  // The glass body's defaults (the refraction programs share these uniforms).
  void glassDefaults() {
    // A 100 × 60 card with 16-point corners at scale 3, its backdrop pixels from (0, 0).
    set("iSize", {100, 60});
    set("iRadius", {16});
    set("iCornerRadii", {16, 16, 16, 16});
    set("iGlassColor", {1, 1, 1, 0.2f});
    set("iDarkGlassColor", {0, 0, 0, 0.1f});
    set("iGlassColorDark", {1, 1, 1, 0.2f});
    set("iDarkGlassColorDark", {0, 0, 0, 0.1f});
    set("iBodyOpacity", {1});
    set("iThickness", {0.5f});
    set("iLightDir", {-0.6f, -0.8f});
    set("iLightIntensity", {1});
    set("iEdgeAmbient", {0.1f});
    set("iInteractionIntensity", {1});
    set("iLensStrength", {0.2f});
    set("iRefractionInset", {12});
    set("iRefractionExponent", {2});
    set("iMagnification", {1});
    set("iLocalToPixelX", {3, 0});
    set("iLocalToPixelY", {0, 3});
    set("iPixelsPerPoint", {3});
    set("iVisibleMax", {300, 180});
    set("iCapturePadding", {8});
    set("iVibrancy", {1});
    set("iTintBody", {0, 1, 1});
    set("iSoftFold", {1, 0, 20, 0.3f});
    set("iBodyLiftExcludedScale", {1, 1});
  }
  void set(const std::string& name, std::initializer_list<float> values) {
    for (const gfx::UniformSlot& slot : gfx::uniformLayout(descriptor_)) {
      if (slot.name != name) continue;
      ASSERT_LE(values.size() * 4, slot.size) << name;
      std::memcpy(bytes_.data() + slot.offset, values.begin(), values.size() * 4);
      return;
    }
    FAIL() << "no uniform " << name;
  }
  void setAt(size_t index, float value) { std::memcpy(bytes_.data() + index * 4, &value, 4); }
  size_t floats() const { return bytes_.size() / 4; }
  Uniforms uniforms() const { return {bytes_.data()}; }

 private:
  const gfx::EffectDescriptor& descriptor_;
  std::vector<uint8_t> bytes_;
};

// The four backdrop children: bg, sharpBg, materialProbeBg and narrowBg all show one colour,
// or a two-colour backdrop split at pixel x = split.
struct Backdrop {
  float4 left{0.2f, 0.4f, 0.8f, 1}, right{0.2f, 0.4f, 0.8f, 1};
  float split = 150;
  Child children[4];
  Backdrop() {
    for (Child& c : children)
      c = {this, [](const void* self, float2 p) {
             const auto* b = static_cast<const Backdrop*>(self);
             return p.x < b->split ? b->left : b->right;
           }};
  }
};

float4 pixel(const Block& block, const Backdrop& backdrop, float x, float y) {
  const EffectKernel* kernel = findEffectKernel(kGlassBody);
  EXPECT_TRUE(kernel);
  return kernel->shader({x, y}, block.uniforms(), backdrop.children);
}

bool same(const float4& a, const float4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(GlassBodyTest, OutsideIsTransparentUnlessAContourRingReachesThePixel) {
  const Backdrop backdrop;
  struct Case {
    const char* name;
    float outside;  // distance beyond the right edge, in device pixels
    bool ring;
    bool transparent;
  };
  const Case cases[] = {
      {"2 pw, no contour", 2, false, true},
      {"2 pw, ring", 2, true, false},
      {"just past 2.2 pw, ring", 2.201f, true, true},
      {"3 pw, ring", 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block;
    if (c.ring) {
      block.set("iContourRing", {0.6f, 0.3f, 0.5f, 0.2f});
      block.set("iContourSlope", {0.8f});
    }
    const float4 out = pixel(block, backdrop, 100 + c.outside * kPw, 30);
    if (c.transparent) {
      EXPECT_TRUE(same(out, float4{})) << out.r << " " << out.a;
    } else {
      EXPECT_EQ(out.a, 1);  // the contour page, opaque
      EXPECT_GT(out.r + out.g + out.b, 0);
    }
  }
}

// The card's neighbour to the right, the same size: at x = 100 both distances are 0.
TEST(GlassBodyTest, AMergeMemberOwnsWhatItIsStrictlyNearerToOrTiesAsTheOwner) {
  const Backdrop backdrop;
  struct Case {
    const char* name;
    float x;
    float ownerFlag, excluded;
    bool transparent;
  };
  const Case cases[] = {
      {"equal distance, member not flagged", 100, 0, 0, false}, {"equal distance, member flagged", 100, 1, 0, true},
      {"member strictly nearer", 99.9f, 0, 0, false},           {"member strictly nearer", 100.1f, 0, 0, true},
      {"an excluded member owns nothing", 100.1f, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block;
    block.set("iMergeCount", {1});
    block.set("iMergeSpacing", {8});
    block.set("iMergeRect", {150, 30, 50, 30});
    block.set("iMergeInfo", {16, c.ownerFlag, c.excluded, 0});
    const float4 out = pixel(block, backdrop, c.x, 30);
    if (c.transparent) EXPECT_TRUE(same(out, float4{}));
    else EXPECT_GT(out.a, 0);
  }
}

// A rim pixel 1.5 pw inside the right edge: the border mask (width 0) still covers it, the
// configured mask (any width from 0.001 up to pw) has nearly passed.
TEST(GlassBodyTest, RimWidthZeroSelectsTheBorderMask) {
  const Backdrop backdrop;
  const auto at = [&](float width) {
    Block block;
    block.set("iRimWidth", {width});
    return pixel(block, backdrop, 100 - 1.5f * kPw, 30);
  };
  const float4 border = at(0), configured = at(0.001f), wide = at(0.3f);
  EXPECT_TRUE(same(configured, wide));
  EXPECT_GT(border.r - configured.r, 0.02f);
}

// Two backdrops of one luma and different hues: the opaque tint (alpha 1) keeps only the
// backdrop's luma; the absorbing one (0.999) is another colour, over black its dark result; a
// tint without colour leaves the body unchanged.
TEST(GlassBodyTest, OpaqueAndAbsorbingBodyTints) {
  Backdrop reddish, bluish;
  reddish.left = reddish.right = {0.6f, 0.3f, 0.3f, 1};
  const float luma = 0.299f * 0.6f + 0.587f * 0.3f + 0.114f * 0.3f;
  const float blue = (luma - 0.299f * 0.3f - 0.587f * 0.3f) / 0.114f;
  bluish.left = bluish.right = {0.3f, 0.3f, blue, 1};
  const auto at = [&](const Backdrop& b, std::initializer_list<float> tint) {
    Block block;
    block.set("iBodyTint", tint);
    return pixel(block, b, 50, 30);
  };
  const float4 opaqueRed = at(reddish, {0.9f, 0.5f, 0.2f, 1}), opaqueBlue = at(bluish, {0.9f, 0.5f, 0.2f, 1});
  EXPECT_NEAR(opaqueRed.r, opaqueBlue.r, 0.02f);
  EXPECT_NEAR(opaqueRed.b, opaqueBlue.b, 0.02f);
  const float4 absorbRed = at(reddish, {0.9f, 0.5f, 0.2f, 0.999f});
  EXPECT_FALSE(same(opaqueRed, absorbRed));
  // Over black the absorbing tint is its dark result: the red black peak 147/255 · t^2.2 · a^1.25.
  Backdrop black;
  black.left = black.right = {0, 0, 0, 1};
  const float4 dark = at(black, {0.9f, 0.5f, 0.2f, 0.999f});
  const float k = 147 / 255.f * std::pow(0.999f, 1.25f);
  EXPECT_NEAR(dark.r, k * std::pow(0.9f, 2.2f), 1e-4f);
  EXPECT_NEAR(dark.g, k * std::pow(0.5f, 2.2f), 1e-4f);
  EXPECT_NEAR(dark.b, k * std::pow(0.2f, 2.2f), 1e-4f);
  // All components at or below 0.001: the absorption path leaves the colour as it was.
  EXPECT_TRUE(same(at(reddish, {0.001f, 0, 0.0005f, 0.999f}), at(reddish, {0.001f, 0, 0.0005f, 0})));
}

// Strong rim light, bevel and tints: no colour component goes past 1.3 before premultiplying.
TEST(GlassBodyTest, ColourNeverExceedsOnePointThree) {
  Backdrop white;
  white.left = white.right = {1, 1, 1, 1};
  Block block;
  block.set("iLightIntensity", {40});
  block.set("iEdgeAmbient", {30});
  block.set("iRimLighting", {20, 30, 30, 1});
  block.set("iRimChroma", {5});
  block.set("iSurfaceTint", {1, 1, 1, 1});
  block.set("iAccessBody", {1});
  block.set("iAccessLight", {3, 3, 3});
  float brightest = 0;
  for (float x = 0.1f; x < 100; x += 0.7f)
    for (float y : {0.2f, 1.f, 30.f, 59.5f}) {
      const float4 out = pixel(block, white, x, y);
      if (out.a <= 0) continue;
      brightest = std::max({brightest, out.r / out.a, out.g / out.a, out.b / out.a});
    }
  EXPECT_GT(brightest, 1.f);
  EXPECT_LE(brightest, 1.3f + 1e-5f);
}

// Every uniform in turn not-a-number, then infinite: every pixel is finite with alpha in 0…1,
// for the body and for the container body and edge, the refraction lens and ends and the lens
// fold (ids 14 to 18).
TEST(GlassBodyTest, UniformsThatAreNotFiniteGiveFinitePixels) {
  const Backdrop backdrop;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (const uint32_t number : {7u, 14u, 15u, 16u, 17u, 18u}) {
    SCOPED_TRACE(testing::Message() << "program " << number);
    const uint32_t id = kGlassProgramIdBase + number;
    const EffectKernel* kernel = findEffectKernel(id);
    ASSERT_TRUE(kernel);
    // Each starts from a card like the body's: size 100 × 60, radius 16 where it has them.
    const auto base = [&] {
      Block block = number == 7 ? Block() : Block(id);
      if (number == 16 || number == 17) {
        block.glassDefaults();
        block.set("iRimFold", {2, 3, 4});
        block.set("iChromaticAberration", {0.5f});
      } else if (number != 7) {
        block.set("iSize", {100, 60});
        block.set("iRadius", {16});
        if (number != 18) block.set("iPixelsPerPoint", {3});
        else block.set("iSoftFold", {1, 0, 20, 0.3f});
      }
      return block;
    };
    for (size_t i = 0; i < base().floats(); ++i)
      for (float value : bad) {
        Block block = base();
        block.setAt(i, value);
        for (const float2 p : {float2{50, 30}, float2{1, 1}, float2{99.8f, 30}, float2{100.5f, 30}}) {
          const float4 out = kernel->shader(p, block.uniforms(), backdrop.children);
          ASSERT_TRUE(std::isfinite(out.r) && std::isfinite(out.g) && std::isfinite(out.b) && std::isfinite(out.a))
              << "uniform float " << i << " = " << value;
          ASSERT_GE(out.a, 0);
          ASSERT_LE(out.a, 1);
        }
      }
  }
}

// Identity optics (no strength, dispersion, rim fold, persistence or sample offset) reads the
// backdrop once; a lens whose strength is zero in every term through the interaction gives the
// same pixels, bit for bit, over a two-colour backdrop, light and dark.
TEST(GlassBodyTest, LensIdentityOpticsEqualsStrengthZero) {
  const Backdrop backdrop = [] {
    Backdrop b;
    b.right = {0.9f, 0.7f, 0.1f, 1};
    b.split = 290;  // near the right edge, where the lens refracts
    return b;
  }();
  const EffectKernel* lens = findEffectKernel(kGlassProgramIdBase + 16);
  ASSERT_TRUE(lens);
  for (const float appearance : {0.f, 1.f}) {
    Block identity(kGlassProgramIdBase + 16), zero(kGlassProgramIdBase + 16);
    for (Block* b : {&identity, &zero}) {
      b->glassDefaults();
      b->set("iLightAppearance", {appearance});
      b->set("iAdaptiveContrast", {1});
      b->set("iMeasuredTransfer", {1});
      b->set("iRefractionZone", {10});
      b->set("iRefractionSharpShare", {0.3f});
      b->set("iReflectionOpacity", {1});
      b->set("iLensOptics", {1, 1, 0.6f, 0.5f});
      b->set("iRefractionAnisotropy", {1, 1});
      b->set("iReflectionDirection", {1});
    }
    identity.set("iLensStrength", {0});
    zero.set("iLensStrength", {0.8f});
    zero.set("iInteractionIntensity", {0});
    for (float x = 0.5f; x < 100; x += 3.7f)
      for (float y : {0.3f, 2.f, 30.f, 58.f}) {
        const float4 a = lens->shader({x, y}, identity.uniforms(), backdrop.children);
        const float4 b = lens->shader({x, y}, zero.uniforms(), backdrop.children);
        ASSERT_TRUE(same(a, b)) << x << "," << y << ": " << a.r << " vs " << b.r;
      }
    // And a strength that is not zero refracts.
    zero.set("iInteractionIntensity", {1});
    bool differs = false;
    for (float x = 0.5f; x < 100; x += 0.5f) {
      const float4 a = lens->shader({x, 30}, identity.uniforms(), backdrop.children);
      const float4 b = lens->shader({x, 30}, zero.uniforms(), backdrop.children);
      differs = differs || !same(a, b);
    }
    EXPECT_TRUE(differs);
  }
}

}  // namespace
}  // namespace tarvo::raster::effects
