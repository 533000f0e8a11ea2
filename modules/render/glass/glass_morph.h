// The glass morph: the warped union of two rounded rectangles drawn over content captured
// into a source surface. Its distance field is rendered at device resolution into a field
// surface, blurred where the two shapes merge, and read by the field warp.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "glass/effect_library.h"

namespace tarvo::render::glass {

// The thirteen numbers of a draw: two rectangles (x, y, width, height in points) with their
// corner radii (p0–p4, p5–p9), bevel height p10, displacement scale p11, merge blur p12.
using MorphParams = std::array<double, 13>;

// The uniforms of the shape pair field (72 bytes) and of the field warp (104 bytes).
std::vector<std::uint8_t> morphFieldUniforms(const MorphParams& p, float scale);
std::vector<std::uint8_t> morphWarpUniforms(const MorphParams& p, float scale);

// One blur pass's uniforms (sampling, offsets[4], weights[2]: 28 floats).
struct FieldBlurUniforms {
  float sampling[4] = {};
  float offsets[4][4] = {};
  float weights[2][4] = {};
  std::vector<std::uint8_t> bytes() const;
};
enum class BlurAxis { kHorizontal, kVertical };
// The Gaussian of variance g at full resolution, folded into seven pairs of linear taps.
FieldBlurUniforms fieldBlurKernel(BlurAxis axis, double g);
// The fixed kernels that shrink an axis by 4 or by 2.
FieldBlurUniforms fieldDownsampleKernel(BlurAxis axis, int factor);

// The blur for a variance g (device pixels squared): how many horizontal-then-vertical pairs
// shrink by 4, then by 2, and the variance left for the final Gaussian pair.
struct FieldBlurPlan {
  int quarterPasses = 0;
  int halfPasses = 0;
  double finalVariance = 0;
};
FieldBlurPlan fieldBlurPlan(double g);

// A surface handle as the script passes it (a double): negative or not-a-number is 0, 2^32
// and above the largest value.
std::uint32_t morphSurfaceHandle(double value);

class GlassMorph {
 public:
  GlassMorph(gfx::Ref<gfx::Surface> source, gfx::Ref<gfx::Surface> field, double fieldX, double fieldY);
  ~GlassMorph();
  GlassMorph(const GlassMorph&) = delete;
  GlassMorph& operator=(const GlassMorph&) = delete;

  // Clears the source surface and maps the script's drawing to its device pixels from (x, y).
  void prepare(double x, double y, double scale);
  void restore();
  // False, drawing nothing, when a program is missing or a shader or blur pass cannot be made.
  bool draw(EffectLibrary& library, const MorphParams& params, gfx::Canvas& canvas);

  bool prepared() const { return prepared_; }
  float scale() const { return scale_; }

 private:
  gfx::Ref<gfx::Image> blurField(EffectLibrary& library, gfx::Ref<gfx::Image> image, float sigma, float* fieldScale);

  gfx::Ref<gfx::Surface> source_, field_;
  float fieldX_, fieldY_;
  float originX_ = 0, originY_ = 0;
  float scale_ = 1;
  bool prepared_ = false;
};

}  // namespace tarvo::render::glass
