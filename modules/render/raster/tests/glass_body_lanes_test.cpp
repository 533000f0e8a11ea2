// The glass body's lane program against its one-pixel-at-a-time form: on every instruction set
// the processor runs, over a table of bodies (plain and continuous corners, mixed radii, light
// and dark appearances with the measured and contrast materials, opaque and absorbing tints,
// the measured bevel, lobes that settle inside, lobes that reach everywhere and lobes whose
// terms are not numbers (and a rim width that is none), a shallow edge zone with a wide rim
// (so most steps lie in the deep interior), an inward fold, magnification, a rotated map whose
// narrow taps leave the pixel axes, a captured region smaller than the body) over a backdrop
// image with edges and gradients, at points inside, along the rim and outside the shape, the
// colours agree within 5·10⁻⁵ (an eightieth of an 8-bit level: the lane pow and exp are within
// a few units in the last place, which a fold's reach of tens of pixels turns into that much
// at a hard edge).
#include "raster/effects/effect_kernels.h"
#include "raster/tests/glass_lanes_fixture.h"
#include "raster/effects/glass_body.h"
#include "raster/effects/glass_kernels.h"
#include "raster/image_taps.h"
#include "raster/shading.h"

#include "gfx/effect_programs.h"
#include "lanes/targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace tarvo::raster::effects {
namespace {

using glass_fixture::backdropImage;
using glass_fixture::Block;
using glass_fixture::Children;

TEST(GlassBodyLanesTest, EveryTargetGivesTheScalarProgramsColours) {
  const auto image = backdropImage();
  struct Case {
    const char* name;
    std::function<void(Block&)> setUp;
    bool rotated = false;
  };
  const std::vector<Case> cases = {
      {"plain corners", [](Block&) {}},
      {"continuous corners", [](Block& b) { b.set("iContinuousCorners", {1}); }},
      {"mixed continuous radii",
       [](Block& b) {
         b.set("iContinuousCorners", {1});
         b.set("iCornerRadii", {16, 8, 30, 0});
       }},
      {"dark measured material",
       [](Block& b) {
         b.set("iLightAppearance", {0});
         b.set("iAdaptiveContrast", {1});
         b.set("iMeasuredTransfer", {1});
         b.set("iDarkContextLean", {0.5f});
         b.set("iDetailLift", {0.3f});
       }},
      {"light measured material",
       [](Block& b) {
         b.set("iAdaptiveContrast", {1});
         b.set("iMeasuredTransfer", {1});
         b.set("iTintShade", {0.3f, 0.4f, 0.2f, 0.5f});
         b.set("iBodyLiftOutside", {0.05f, 0.02f});
         b.set("iBodyLiftExcludedRect", {50, 30, 20, 10});
         b.set("iBodyLiftExcludedRadius", {4});
         b.set("iBodyLiftChroma", {0.2f, 0.1f});
       }},
      {"clear material with accessibility",
       [](Block& b) {
         b.set("iMeasuredTransfer", {1});
         b.set("iAccessBody", {0.5f});
         b.set("iAccessLight", {0.2f, 0.5f, 0.1f});
         b.set("iSurfaceTint", {0.1f, 0.3f, 0.6f, 0.4f});
       }},
      {"opaque body tint",
       [](Block& b) {
         b.set("iBodyTint", {0.9f, 0.3f, 0.2f, 1});
       }},
      {"absorbing body tint",
       [](Block& b) {
         b.set("iBodyTint", {0.2f, 0.5f, 0.9f, 0.6f});
         b.set("iAdaptiveContrast", {1});
       }},
      {"measured bevel and lobes",
       [](Block& b) {
         b.set("iBevelShade", {0.6f, 0.5f, 0.3f, 0.5f});
         b.set("iRimChroma", {0.4f});
         b.set("iLobeBody", {0.3f, 0.5f});
         b.set("iLobeEnd", {2, 9});
         b.set("iLobeTop", {0, 3, 6, 12});
         b.set("iRimWidth", {2});
       }},
      {"lobes without the exponential bevel",
       [](Block& b) {
         b.set("iContinuousCorners", {1});
         b.set("iBevelShade", {0, 0.5f, 0.3f, 0.5f});
         b.set("iLobeBody", {0.3f, 0.5f});
         b.set("iLobeEnd", {2, 9});
         b.set("iLobeTop", {0, 3, 6, 12});
       }},
      {"lobes whose body mix is not a number",
       [](Block& b) {
         b.set("iBevelShade", {0, 0.5f, 0.3f, 0.5f});
         b.set("iLobeBody", {std::nanf(""), 0.5f});
         b.set("iLobeEnd", {2, 9});
         b.set("iLobeTop", {std::nanf(""), 3, 6, 12});
       }},
      {"a rim width that is not a number", [](Block& b) { b.set("iRimWidth", {std::nanf("")}); }},
      {"lobes whose side ramp falls, reaching the whole body",
       [](Block& b) {
         b.set("iBevelShade", {0, 0.5f, 0.3f, 0.5f});
         b.set("iLobeBody", {0.3f, 0.5f});
         b.set("iLobeEnd", {9, 2});
         b.set("iLobeTop", {0, 3, 12, 6});
       }},
      {"shallow edge zone and a wide rim",
       [](Block& b) {
         b.set("iContinuousCorners", {1});
         b.set("iRefractionInset", {4});
         b.set("iRimWidth", {7});
         b.set("iAdaptiveContrast", {0.5f});
       }},
      {"inward fold",
       [](Block& b) {
         b.set("iSoftFold", {1, 0.4f, -6, 0.35f});
       }},
      {"magnified",
       [](Block& b) {
         b.set("iMagnification", {1.4f});
         b.set("iMagnifyCentre", {50, 30});
       }},
      {"captured region smaller than the body",
       [](Block& b) {
         b.set("iVisibleMin", {60, 40});
         b.set("iVisibleMax", {250, 150});
       }},
      {"rotated map",
       [](Block& b) {
         b.set("iLocalToPixelX", {2.6f, 1.5f});
         b.set("iLocalToPixelY", {-1.5f, 2.6f});
         b.set("iScreenPixelPos", {120, 10});
       },
       true},
  };
  // Backdrop pixels to texels: the identity, or a shift and scale that keeps the axes apart.
  const gfx::Matrix identity;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block;
    c.setUp(block);
    const Children children(
        image,
        c.rotated ? gfx::Matrix::concat(gfx::Matrix::translate(-3, 2), gfx::Matrix::scale(0.9f, 1.1f)) : identity);
    // Points over the body and a margin around it, at pixel centres and between them, in rows
    // of awkward lengths so steps end short.
    std::vector<float2> points;
    for (float y = -2; y <= 62; y += 0.37f)
      for (float x = -2; x <= 102; x += 0.53f) points.push_back({x, y});
    std::vector<float4> scalar(points.size()), lanes(points.size());
    glassBodyRowOn(tarvo::lanes::Target::kScalar, points.data(), int(points.size()), block.uniforms(),
                   children.children, scalar.data());
    for (const tarvo::lanes::Target target : tarvo::lanes::supportedTargets()) {
      if (target == tarvo::lanes::Target::kScalar) continue;
      SCOPED_TRACE(tarvo::lanes::targetName(target));
      for (size_t start = 0; start < points.size(); start += 101)
        glassBodyRowOn(target, points.data() + start, int(std::min<size_t>(101, points.size() - start)),
                       block.uniforms(), children.children, lanes.data() + start);
      float worst = 0;
      size_t at = 0;
      for (size_t i = 0; i < points.size(); ++i) {
        const float channels[4][2] = {
            {scalar[i].r, lanes[i].r}, {scalar[i].g, lanes[i].g}, {scalar[i].b, lanes[i].b}, {scalar[i].a, lanes[i].a}};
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

// Every uniform of the body in turn not a number or infinite, over a plain body, a continuous
// one, one with the measured bevel and lobes and a dark measured one: the lanes leave a term
// out only where what it multiplies is finite, so they still give the scalar program's colours.
TEST(GlassBodyLanesTest, EveryUniformNotANumberOrInfiniteGivesTheScalarProgramsColours) {
  const struct {
    const char* name;
    std::function<void(Block&)> setUp;
  } bases[] = {
      {"plain", [](Block&) {}},
      {"continuous", [](Block& b) { b.set("iContinuousCorners", {1}); }},
      {"bevel and lobes",
       [](Block& b) {
         b.set("iBevelShade", {0.6f, 0.5f, 0.3f, 0.5f});
         b.set("iLobeBody", {0.3f, 0.5f});
         b.set("iLobeEnd", {2, 9});
         b.set("iLobeTop", {0, 3, 6, 12});
       }},
      {"dark measured",
       [](Block& b) {
         b.set("iLightAppearance", {0});
         b.set("iAdaptiveContrast", {1});
         b.set("iMeasuredTransfer", {1});
       }},
  };
  const glass_fixture::RowOn row = [](tarvo::lanes::Target target, const float2* points, int count, const Uniforms& u,
                                      const Child* children,
                                      float4* out) { glassBodyRowOn(target, points, count, u, children, out); };
  for (const auto& base : bases) {
    SCOPED_TRACE(base.name);
    glass_fixture::expectEveryNonFiniteUniformAgrees(glass_fixture::kGlassBody, base.setUp, row);
  }
}

// Bodies the lane program leaves to the scalar one (a contour ring, merging) give the same
// colours through the row whatever the target.
TEST(GlassBodyLanesTest, BodiesOutsideTheLaneProgramKeepTheScalarColours) {
  const auto image = backdropImage();
  const Children children(image, gfx::Matrix());
  Block block;
  block.set("iContourRing", {0.6f, 0.3f, 0.5f, 0.2f});
  block.set("iContourSlope", {0.8f});
  std::vector<float2> points;
  for (float x = -2; x <= 102; x += 0.5f) points.push_back({x, 1});
  std::vector<float4> scalar(points.size()), best(points.size());
  glassBodyRowOn(tarvo::lanes::Target::kScalar, points.data(), int(points.size()), block.uniforms(), children.children,
                 scalar.data());
  glassBodyRowOn(tarvo::lanes::bestTarget(), points.data(), int(points.size()), block.uniforms(), children.children,
                 best.data());
  EXPECT_EQ(std::memcmp(scalar.data(), best.data(), scalar.size() * sizeof(float4)), 0);
}

}  // namespace
}  // namespace tarvo::raster::effects
