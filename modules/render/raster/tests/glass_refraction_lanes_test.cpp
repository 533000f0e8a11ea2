// The refraction lens's and ends' lane programs against their one-pixel-at-a-time forms: on
// every instruction set the processor runs, over a table of surfaces (identity optics, refraction
// with and without dispersion, the rim fold with its wall, the measured materials with the
// dark-context lean, continuous and mixed corners, an absorbing tint, a sample offset with the
// reflection's persistence, the linear rim ramp, a rotated map) over a backdrop image with edges
// and gradients, at points inside, along the rim and outside the shape, the colours agree
// within 5·10⁻⁵, the bound the glass body's lanes keep (the lane pow and exp are within a few
// units in the last place).
#include "raster/effects/effect_kernels.h"
#include "raster/effects/glass_kernels.h"
#include "raster/effects/glass_refraction.h"
#include "raster/image_taps.h"
#include "raster/shading.h"

#include "gfx/effect_programs.h"
#include "lanes/targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::raster::effects {
namespace {

constexpr uint32_t kLens = kGlassProgramIdBase + 16, kEnds = kGlassProgramIdBase + 17;
constexpr int kBackdropW = 360, kBackdropH = 240;

class Block {
 public:
  explicit Block(uint32_t program)
      : descriptor_(*gfx::findEffectDescriptor(program)), bytes_(gfx::uniformBlockSize(descriptor_)) {
    // A 100 × 60 card with 16-point corners at scale 3 whose backdrop starts at (15, 12) px.
    set("iSize", {100, 60});
    set("iRadius", {16});
    set("iCornerRadii", {16, 16, 16, 16});
    set("iGlassColor", {1, 1, 1, 0.12f});
    set("iDarkGlassColor", {0, 0, 0, 0.1f});
    set("iGlassColorDark", {0.2f, 0.2f, 0.22f, 0.2f});
    set("iDarkGlassColorDark", {0, 0, 0, 0.1f});
    set("iBodyOpacity", {1});
    set("iThickness", {0.6f});
    set("iLightDir", {-0.5f, -0.85f});
    set("iLightIntensity", {0.9f});
    set("iEdgeAmbient", {0.12f});
    set("iInteractionIntensity", {1});
    set("iChromaticAberration", {0.6f});
    set("iLensStrength", {0.35f});
    set("iRefractionInset", {16});
    set("iRefractionExponent", {2.2f});
    set("iMagnification", {1});
    set("iScreenPixelPos", {15, 12});
    set("iLocalToPixelX", {3, 0});
    set("iLocalToPixelY", {0, 3});
    set("iPixelsPerPoint", {3});
    set("iVisibleMax", {kBackdropW, kBackdropH});
    set("iCapturePadding", {12});
    set("iVibrancy", {1.1f});
    set("iLightAppearance", {1});
    set("iTintBody", {0.5f, 1, 1});
    set("iBodyLiftExcludedScale", {1, 1});
    set("iRimLighting", {0.15f, 0.9f, 0.35f, 0.6f});
    set("iSoftFold", {1, 0.4f, 18, 0.35f});
    // The refraction programs' own terms: the zone, the optics and the body curve with its rim.
    set("iRefractionZone", {14});
    set("iLensOptics", {1, 1, 0.6f, 0.2f});
    set("iRefractionAnisotropy", {1, 0.8f});
    set("iReflectionOpacity", {0.5f});
    set("iReflectionDirection", {1});
    set("iRefractionSharpShare", {0.3f});
    set("iBodyCurve", {0.1f, 0.8f, 0.1f, -0.05f});
    set("iBodyCurveChroma", {1, 0.5f});
    set("iBodyCurveRim", {0.05f, 0.1f, 0.2f, 6});
    set("iBodyCurveRimShape", {0.5f, 0.1f, 0.2f, 0.3f});
    set("iBodyCurveRimRamp", {0, 0.3f, 4, 0.5f});
    set("iBodyCurveRimWrap", {0.3f, 4, 2, 8});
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
  Uniforms uniforms() const { return {bytes_.data()}; }

 private:
  const gfx::EffectDescriptor& descriptor_;
  std::vector<uint8_t> bytes_;
};

// Gradients under a checkerboard of hard edges, premultiplied and opaque.
std::shared_ptr<const RasterImage> backdropImage() {
  std::vector<uint8_t> px(size_t(kBackdropW) * kBackdropH * 4);
  for (int y = 0; y < kBackdropH; ++y)
    for (int x = 0; x < kBackdropW; ++x) {
      uint8_t* p = &px[(size_t(y) * kBackdropW + x) * 4];
      const bool check = (x / 23 + y / 17) % 2;
      p[0] = uint8_t(x * 255 / kBackdropW);
      p[1] = check ? uint8_t(230 - y * 200 / kBackdropH) : uint8_t(20);
      p[2] = uint8_t((x * 7 + y * 3) % 256);
      p[3] = 255;
    }
  return RasterImage::makeFromPixels(kBackdropW, kBackdropH, PixelFormat::kRGBA8888, px.data(), size_t(kBackdropW) * 4);
}

struct Children {
  std::vector<ImageTaps> taps;
  Child children[4];
  // All four children tap the image under the same map (backdrop pixels to texels).
  Children(const std::shared_ptr<const RasterImage>& image, const gfx::Matrix& toTexels) {
    ShaderNode node;
    node.kind = gfx::cmd::ShaderKind::kImage;
    node.image = image;
    node.sampling = gfx::SamplingOptions::linear();
    taps.reserve(4);
    for (int i = 0; i < 4; ++i) {
      taps.push_back(*ImageTaps::make(node, toTexels, {}));
      children[i] = taps.back().child();
    }
  }
};

TEST(GlassRefractionLanesTest, EveryTargetGivesTheScalarProgramsColours) {
  const auto image = backdropImage();
  struct Case {
    const char* name;
    std::function<void(Block&)> setUp;
    bool rotated = false;
  };
  const std::vector<Case> cases = {
      {"refraction with dispersion", [](Block&) {}},
      {"identity optics",
       [](Block& b) {
         b.set("iLensStrength", {0});
         b.set("iChromaticAberration", {0});
       }},
      {"refraction without dispersion", [](Block& b) { b.set("iChromaticAberration", {0}); }},
      {"rim fold and wall", [](Block& b) { b.set("iRimFold", {4, 10, 2}); }},
      {"dark measured material with the context lean",
       [](Block& b) {
         b.set("iLightAppearance", {0});
         b.set("iAdaptiveContrast", {1});
         b.set("iMeasuredTransfer", {1});
         b.set("iDarkContextLean", {0.5f});
         b.set("iDetailLift", {0.3f});
       }},
      {"light measured material with a lift hole",
       [](Block& b) {
         b.set("iAdaptiveContrast", {1});
         b.set("iMeasuredTransfer", {1});
         b.set("iDarkContextLean", {0.4f});
         b.set("iDetailLift", {0.3f});
         b.set("iBodyLiftOutside", {0.05f, 0.02f});
         b.set("iBodyLiftExcludedRect", {50, 30, 20, 10});
         b.set("iBodyLiftExcludedRadius", {4});
         b.set("iBodyLiftChroma", {0.2f, 0.1f});
       }},
      {"mixed continuous radii",
       [](Block& b) {
         b.set("iContinuousCorners", {1});
         b.set("iCornerRadii", {16, 8, 30, 0});
       }},
      {"absorbing tint with accessibility",
       [](Block& b) {
         b.set("iBodyTint", {0.2f, 0.5f, 0.9f, 0.6f});
         b.set("iAccessBody", {0.5f});
         b.set("iAccessLight", {0.2f, 0.5f, 0.1f});
         b.set("iSurfaceTint", {0.1f, 0.3f, 0.6f, 0.4f});
       }},
      {"opaque tint, sample offset and persistent reflection",
       [](Block& b) {
         b.set("iBodyTint", {0.9f, 0.3f, 0.2f, 1});
         b.set("iRefractionSampleOffset", {3, 1});
         b.set("iReflectionPersistence", {0.5f});
         b.set("iMagnification", {1.3f});
         b.set("iMagnifyCentre", {50, 30});
       }},
      {"linear rim ramp without the wrap, lobes",
       [](Block& b) {
         b.set("iBodyCurveRimRamp", {1, 0, 4, 0.2f});
         b.set("iBodyCurveRimWrap", {0, 4, 2, 8});
         b.set("iBevelShade", {0, 0.5f, 0, 0});
         b.set("iLobeBody", {0.3f, 0.5f});
         b.set("iLobeEnd", {2, 9});
         b.set("iLobeTop", {0, 3, 6, 12});
       }},
      {"rotated map with a captured region smaller than the surface",
       [](Block& b) {
         b.set("iLocalToPixelX", {2.6f, 1.5f});
         b.set("iLocalToPixelY", {-1.5f, 2.6f});
         b.set("iScreenPixelPos", {120, 10});
         b.set("iVisibleMin", {60, 40});
         b.set("iVisibleMax", {250, 150});
       },
       true},
  };
  // The ends as a capsule (their caps fold), the lens as a card.
  const struct {
    const char* name;
    uint32_t program;
    bool ends;
    float radius;
  } programs[] = {{"lens", kLens, false, 16}, {"ends", kEnds, true, 30}};
  for (const auto& program : programs)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + ": " + c.name);
      Block block(program.program);
      block.set("iRadius", {program.radius});
      block.set("iCornerRadii", {program.radius, program.radius, program.radius, program.radius});
      c.setUp(block);
      const Children children(image, c.rotated ? gfx::Matrix::concat(gfx::Matrix::translate(-3, 2), gfx::Matrix::scale(0.9f, 1.1f))
                                               : gfx::Matrix());
      std::vector<float2> points;
      for (float y = -2; y <= 62; y += 0.37f)
        for (float x = -2; x <= 102; x += 0.53f) points.push_back({x, y});
      std::vector<float4> scalar(points.size()), lanes(points.size());
      glassRefractionRowOn(tarvo::lanes::Target::kScalar, program.ends, points.data(), int(points.size()),
                           block.uniforms(), children.children, scalar.data());
      size_t covered = 0;
      for (const float4& s : scalar) covered += s.a > 0.5f;
      EXPECT_GT(covered, points.size() / 2);
      for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
        if (target == tarvo::lanes::Target::kScalar) continue;
        SCOPED_TRACE(tarvo::lanes::targetName(target));
        for (size_t start = 0; start < points.size(); start += 101)
          glassRefractionRowOn(target, program.ends, points.data() + start,
                               int(std::min<size_t>(101, points.size() - start)), block.uniforms(), children.children,
                               lanes.data() + start);
        float worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < points.size(); ++i) {
          const float channels[4][2] = {{scalar[i].r, lanes[i].r}, {scalar[i].g, lanes[i].g},
                                        {scalar[i].b, lanes[i].b}, {scalar[i].a, lanes[i].a}};
          for (const auto& ch : channels) {
            const float diff = std::fabs(ch[0] - ch[1]);
            if (!(diff <= worst)) worst = diff, at = i;
          }
        }
        EXPECT_LE(worst, 5e-5f) << "at (" << points[at].x << ", " << points[at].y << "): scalar " << scalar[at].r << " "
                                << scalar[at].g << " " << scalar[at].b << " " << scalar[at].a << ", lanes " << lanes[at].r
                                << " " << lanes[at].g << " " << lanes[at].b << " " << lanes[at].a;
      }
    }
}

}  // namespace
}  // namespace tarvo::raster::effects
