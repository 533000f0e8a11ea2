// Image filters the rasteriser runs on a layer (or on a draw, through an implicit layer):
// Gaussian blur, colour filter, matrix transform, compose, offset, drop shadow,
// arithmetic and blend. A null input stands for the layer's own pixels. Lengths (sigmas,
// offsets) are in the local space of the draw and scale with the matrix.
#pragma once

#include "blend_mode.h"
#include "effects.h"
#include "geometry.h"
#include "image.h"
#include "matrix.h"
#include "shaders.h"

#include <array>

namespace tarvo::gfx {

// A channel of a colour, as displacement maps pick them.
enum class ColorChannel : uint8_t { kR, kG, kB, kA };

class ImageFilters {
 public:
  // Null for negative or non-finite sigmas.
  static Ref<ImageFilter> blur(float sigmaX, float sigmaY, TileMode tile, Ref<ImageFilter> input = nullptr);
  static Ref<ImageFilter> colorFilter(Ref<ColorFilter> filter, Ref<ImageFilter> input = nullptr);
  // Null for a singular or non-finite matrix.
  static Ref<ImageFilter> matrixTransform(const Matrix& matrix, const SamplingOptions& sampling,
                                          Ref<ImageFilter> input = nullptr);
  // outer(inner(source)); either alone when the other is null.
  static Ref<ImageFilter> compose(Ref<ImageFilter> outer, Ref<ImageFilter> inner);
  static Ref<ImageFilter> offset(float dx, float dy, Ref<ImageFilter> input = nullptr);
  // The input's alpha, blurred, tinted with color and offset, under the input (or alone).
  static Ref<ImageFilter> dropShadow(float dx, float dy, float sigmaX, float sigmaY, const Color4f& color,
                                     bool shadowOnly, Ref<ImageFilter> input = nullptr);
  // k1·fg·bg + k2·fg + k3·bg + k4 per premultiplied channel, clamped; with enforcePremul
  // the colour channels are clamped to alpha.
  static Ref<ImageFilter> arithmetic(float k1, float k2, float k3, float k4, bool enforcePremul,
                                     Ref<ImageFilter> background, Ref<ImageFilter> foreground);
  // foreground blended over background with mode.
  static Ref<ImageFilter> blend(BlendMode mode, Ref<ImageFilter> background, Ref<ImageFilter> foreground);
  // foreground combined with background by a runtime blender; null without one.
  static Ref<ImageFilter> blend(Ref<Blender> blender, Ref<ImageFilter> background, Ref<ImageFilter> foreground);
  // Each channel the largest (dilate) or smallest (erode) over the box of the radii (local
  // lengths, rounded to device pixels, at most kMaxMorphologyRadius). Null for a negative
  // radius; a radius that is not a number shows nothing.
  static Ref<ImageFilter> dilate(float radiusX, float radiusY, Ref<ImageFilter> input = nullptr);
  static Ref<ImageFilter> erode(float radiusX, float radiusY, Ref<ImageFilter> input = nullptr);
  // color sampled (nearest) at each point moved by scale·(channel − ½) of the unpremultiplied
  // displacement there. Null for a scale that is not finite.
  static Ref<ImageFilter> displacementMap(ColorChannel xChannel, ColorChannel yChannel, float scale,
                                          Ref<ImageFilter> displacement, Ref<ImageFilter> color);
  // The shader over all there is to see, in the draw's space; a null shader gives nothing.
  static Ref<ImageFilter> shader(Ref<Shader> shader, bool dither = false);
  // The image's src rectangle drawn into dst (the draw's space) with sampling; nothing outside
  // dst. Null without an image or for empty or non-finite rectangles.
  static Ref<ImageFilter> image(Ref<Image> image, const Rect& src, const Rect& dst, const SamplingOptions& sampling);
};

// The device pixels a filter's output can cover when its input covers src (device pixels)
// under ctm; inputs left out stand for src.
IRect imageFilterBounds(const ImageFilter& filter, const IRect& src, const Matrix& ctm);
// The device pixels of the input a filter reads to make its output over dst under ctm: what
// a layer drawn through it must hold for dst to come out whole (a filter that moves its input
// reads from outside dst). Unbounded where the filter does not say.
IRect imageFilterInputBounds(const ImageFilter& filter, const IRect& dst, const Matrix& ctm);

enum class BlurStyle : uint8_t { kNormal, kSolid, kOuter, kInner };

// Blurs the coverage of a draw; respectCTM false keeps sigma in device pixels.
class BlurMaskFilter final : public MaskFilter {
 public:
  // Null for a non-positive or non-finite sigma.
  static Ref<MaskFilter> make(BlurStyle style, float sigma, bool respectCTM = true);
  bool encode(ByteWriter& w) const override;

 private:
  BlurMaskFilter(BlurStyle s, float sigma, bool respect) : style_(s), sigma_(sigma), respectCTM_(respect) {}
  BlurStyle style_;
  float sigma_;
  bool respectCTM_;
};

}  // namespace tarvo::gfx
