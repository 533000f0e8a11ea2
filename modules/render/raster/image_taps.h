// An image shader's samples under a map without perspective, with everything that is the same
// for every sample resolved once: the map's coefficients, level 0, the tile modes and the
// filter. The texels are read and mixed in four-channel float lanes; the operations per
// channel are ShaderContext's per-sample ones, so the colours are the same bit for bit.
#pragma once

#include "effects/shader_dialect.h"
#include "pixel_format.h"
#include "raster_image.h"

#include "gfx/matrix.h"

#include <optional>

namespace tarvo::raster {

struct ShaderNode;

class ImageTaps {
 public:
  // For an image shader node whose map to texels (inverse: device or program space → image
  // space) has no perspective, sampled nearest or linear; nullopt for every other shader.
  // paint is the colour an alpha-only image takes.
  static std::optional<ImageTaps> make(const ShaderNode& node, const gfx::Matrix& inverse, const PremulColor& paint);

  // The colour at point (x, y) of the space the map starts from.
  PremulColor at(float x, float y) const;
  // at() of the pixel centres (x + i + ½, y + ½), i < count.
  void row(int x, int y, int count, PremulColor* out) const;
  // at() of count points, as a program's child is sampled.
  void points(const effects::float2* p, int count, effects::float4* out) const;

  // A program's child bound to these taps (context: an ImageTaps): childSample() for any
  // taps, childFunction() the form made for these taps' tiles and filter.
  static effects::float4 childSample(const void* context, effects::float2 p);
  using ChildFunction = effects::float4 (*)(const void* context, effects::float2 p);
  ChildFunction childFunction() const;
  // The grid form of childFunction() (effects::Child::grid), or null where these taps have
  // none: linear, clamped taps of a colour image under a map without rotation or skew.
  using ChildGrid = void (*)(const void* context, const float* xs, int nx, const float* ys, int ny,
                             effects::float4* out);
  ChildGrid childGrid() const;
  // The image a lane kernel may tap itself (effects::Child::image), or null where these taps
  // are not linear taps of a colour image, clamped or decal on both axes.
  const effects::ChildImage* childImage() const;
  // The child these taps make, with every form they have.
  effects::Child child() const { return {this, childFunction(), childGrid(), childImage()}; }

 private:
  enum class Kind : uint8_t { kClampNearest, kClampLinear, kTiledNearest, kTiledLinear };
  ImageTaps() = default;
  float m_[6] = {};  // the affine map, as Matrix holds its first two rows
  RasterImage::Level level_{};
  Kind kind_ = Kind::kClampLinear;
  uint8_t tileX_ = 0, tileY_ = 0;  // Tile values
  bool alphaOnly_ = false;
  PremulColor paint_;
  effects::ChildImage image_;
  template <Kind K>
  void rowOf(int x, int y, int count, PremulColor* out) const;
  template <Kind K>
  PremulColor mapped(float u, float v) const;
  template <Kind K>
  static effects::float4 childOf(const void* context, effects::float2 p);
  static void clampLinearGrid(const void* context, const float* xs, int nx, const float* ys, int ny,
                              effects::float4* out);
};

}  // namespace tarvo::raster
