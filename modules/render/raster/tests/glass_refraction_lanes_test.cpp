// The refraction lens's and ends' lane programs against their one-pixel-at-a-time forms: on
// every instruction set the processor runs, over a table of surfaces (identity optics, refraction
// with and without dispersion, the rim fold with its wall, the measured materials with the
// dark-context lean, continuous and mixed corners, an absorbing tint, a sample offset with the
// reflection's persistence, the linear rim ramp, a rotated map) over a backdrop image with edges
// and gradients, at points inside, along the rim and outside the shape, the colours agree
// within 5·10⁻⁵, the bound the glass body's lanes keep (the lane pow and exp are within a few
// units in the last place).
#include "raster/effects/effect_kernels.h"
#include "raster/tests/glass_lanes_fixture.h"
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

using glass_fixture::backdropImage;
using glass_fixture::Children;

constexpr uint32_t kLens = kGlassProgramIdBase + 16, kEnds = kGlassProgramIdBase + 17;
// The refraction programs' own terms: the zone, the optics and the body curve with its rim.
void setRefractionTerms(glass_fixture::Block& b) {
  b.set("iRefractionZone", {14});
  b.set("iLensOptics", {1, 1, 0.6f, 0.2f});
  b.set("iRefractionAnisotropy", {1, 0.8f});
  b.set("iReflectionOpacity", {0.5f});
  b.set("iReflectionDirection", {1});
  b.set("iRefractionSharpShare", {0.3f});
  b.set("iBodyCurve", {0.1f, 0.8f, 0.1f, -0.05f});
  b.set("iBodyCurveChroma", {1, 0.5f});
  b.set("iBodyCurveRim", {0.05f, 0.1f, 0.2f, 6});
  b.set("iBodyCurveRimShape", {0.5f, 0.1f, 0.2f, 0.3f});
  b.set("iBodyCurveRimRamp", {0, 0.3f, 4, 0.5f});
  b.set("iBodyCurveRimWrap", {0.3f, 4, 2, 8});
}

// The shared card with the refraction programs' own terms set too.
class Block : public glass_fixture::Block {
 public:
  explicit Block(uint32_t program) : glass_fixture::Block(program) { setRefractionTerms(*this); }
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
      {"rim fold and wall",
       [](Block& b) {
         b.set("iRimFold", {4, 10, 2});
       }},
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
      const Children children(
          image, c.rotated ? gfx::Matrix::concat(gfx::Matrix::translate(-3, 2), gfx::Matrix::scale(0.9f, 1.1f))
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
          const float channels[4][2] = {{scalar[i].r, lanes[i].r},
                                        {scalar[i].g, lanes[i].g},
                                        {scalar[i].b, lanes[i].b},
                                        {scalar[i].a, lanes[i].a}};
          for (const auto& ch : channels) {
            const float diff = std::fabs(ch[0] - ch[1]);
            if (!(diff <= worst)) worst = diff, at = i;
          }
        }
        EXPECT_LE(worst, 5e-5f) << "at (" << points[at].x << ", " << points[at].y << "): scalar " << scalar[at].r << " "
                                << scalar[at].g << " " << scalar[at].b << " " << scalar[at].a << ", lanes "
                                << lanes[at].r << " " << lanes[at].g << " " << lanes[at].b << " " << lanes[at].a;
      }
    }
}

// Every uniform of the lens and the ends in turn not a number or infinite, over the shared
// card as a plain and a continuous surface: the lanes leave a term out only where what it
// multiplies is finite, so they still give the scalar programs' colours.
TEST(GlassRefractionLanesTest, EveryUniformNotANumberOrInfiniteGivesTheScalarProgramsColours) {
  for (const bool ends : {false, true})
    for (const bool continuous : {false, true}) {
      SCOPED_TRACE(std::string(ends ? "ends" : "lens") + (continuous ? ", continuous" : ", plain"));
      const auto base = [&](glass_fixture::Block& b) {
        setRefractionTerms(b);
        b.set("iContinuousCorners", {continuous ? 1.f : 0.f});
      };
      const glass_fixture::RowOn row = [ends](tarvo::lanes::Target target, const float2* points, int count,
                                              const Uniforms& u, const Child* children, float4* out) {
        glassRefractionRowOn(target, ends, points, count, u, children, out);
      };
      glass_fixture::expectEveryNonFiniteUniformAgrees(ends ? kEnds : kLens, base, row);
    }
}

}  // namespace
}  // namespace tarvo::raster::effects
