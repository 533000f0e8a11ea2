#pragma once

#include "image_rows.h"
#include "raster_image.h"

#include "gfx/image.h"
#include "gfx/matrix.h"

#include <vector>

namespace tarvo::raster {

// Samples an image drawn from src onto dst under a device matrix: each device pixel centre
// is mapped back (projectively when the matrix has perspective) into texel space.
class ImageSampler {
 public:
  // False from valid() when the matrix cannot be inverted or the rects are empty.
  ImageSampler(const RasterImage& image, const gfx::Rect& src, const gfx::Rect& dst, const gfx::Matrix& deviceMatrix,
               const gfx::SamplingOptions& sampling, gfx::SrcRectConstraint constraint);
  bool valid() const { return valid_; }
  PremulColor sample(int x, int y) const;
  // sample() of count pixels from (x, y) rightwards, the same values; most image draws
  // (affine, one level, not cubic) take a loop with the map inline and no per-pixel
  // level or bounds lookups.
  void sampleRow(int x, int y, int count, PremulColor* out) const;
  // For nearest sampling of one level under a scale+translate map (an unfiltered image
  // draw): the level-0 texel row that device row y reads, and in *offsets the byte offset
  // within it of each of count columns from x: the texels sample() reads, as RGBA bytes.
  // When the columns read neighbouring texels, *offsets is null and the result points at
  // the first column's texel. Null for every other sampler.
  const uint8_t* nearestRow(int x, int y, int count, const int32_t** offsets) const;
  // For linear sampling of one level of 8-bit texels without perspective (weighed in fixed
  // point, to whole bytes): sampleRow()'s colours of count pixels from (x, y) as RGBA bytes
  // (each channel · 255), in a buffer the sampler keeps until its next call. Null for every
  // other sampler.
  const uint8_t* linearRow(int x, int y, int count) const;
  // For a mipmapped sampler whose rows take the lanes (linear, 8-bit levels, a scale and
  // translation): sampleRow()'s colours of count pixels from (x, y) source-over the 8888
  // pixels at px under coverage (null: all fully covered; 0 keeps a pixel), the bytes
  // colorsOverRow8888 gives them (bgra: red goes to byte 2). False, drawing nothing, for
  // every other sampler.
  bool mipmapOverRow8888(int x, int y, int count, const uint8_t* coverage, bool bgra, uint8_t* px) const;

 private:
  struct Bounds {
    int left, top, right, bottom;  // inclusive texel limits
  };
  PremulColor nearestAt(const RasterImage::Level& l, const Bounds& b, float u, float v) const;
  PremulColor linearAt(const RasterImage::Level& l, const Bounds& b, float u, float v) const;
  // linearAt() in floats whatever the texels: a mipmapped draw mixes its levels so, as Skia's
  // float pipeline does (its fixed-point bilinear serves single-level draws only).
  PremulColor floatLinearAt(const RasterImage::Level& l, const Bounds& b, float u, float v) const;
  PremulColor cubicAt(const RasterImage::Level& l, const Bounds& b, float u, float v) const;
  PremulColor filtered(int level, float u, float v) const;
  Bounds boundsAt(int level) const;
  template <bool Linear>
  void affineRow(int x, int y, int count, PremulColor* out) const;
  void scaledLinearRow(int x, int y, int count, PremulColor* out) const;
  void scaledCubicRow(int x, int y, int count, PremulColor* out) const;
  void affineLinearRow(int x, int y, int count, PremulColor* out) const;
  // scaledLinearRow()'s taps of row y: the columns made once for the span, the row's pair.
  ScaledLinearRow scaledLinearTaps(int x, int y, int count) const;
  // Whether level 0's texels are 8-bit and addressable by the lane rows' 32-bit offsets.
  bool laneTexels() const;
  // Level 0 and the map for the lane rows that map each pixel on its own (8-bit texels).
  AffineImageRow affineImage() const;
  // sampleRow() of a mipmapped sampler without perspective: the row's levels are the same
  // for every pixel, so they and their limits are looked up once.
  void mipmapRow(int x, int y, int count, PremulColor* out) const;
  // mipmapRow()'s work: where the lanes take the row, its taps into *taps (when given) and
  // true; else the colours into out (when given) and false.
  bool mipmapRowOf(int x, int y, int count, ScaledMipmapRow* taps, PremulColor* out) const;
  // nearestRow()'s first texel when a unit-scale map reads a run of them, else -1.
  int unitScaleRun(int x, int count) const;

  // A column's two texels and weight under a scale+translate map: the same for every row.
  using ColumnTaps = LinearColumn;
  // The same for a mipmapped row, whose weights are floats (see floatLinearAt()): MipLevelRow's
  // planes, padded to whole steps.
  struct MipColumns {
    std::vector<int32_t> left, right;
    std::vector<float> t;
    int from = 0, count = -1;
  };

  const RasterImage& image_;
  gfx::Matrix toTexel_;  // device → level-0 texel coordinates
  gfx::SamplingOptions sampling_;
  gfx::SrcRectConstraint constraint_;
  gfx::Rect src_;
  bool perspective_ = false;
  bool valid_ = false;
  int levels_ = 1;
  float affineLevel_ = 0;        // mip level for matrices without perspective
  RasterImage::Level level0_{};  // level 0 and its texel limits, fixed for the sampler's life
  Bounds bounds0_{};
  bool scaleTranslate_ = false;  // no rotation or skew: u depends on x only, v on y only
  // Column taps of the last row span sampled. A sampler serves one draw on one band's
  // thread, so this cache is never shared.
  mutable std::vector<int32_t> columns_;  // scaledLinearRow()'s: ScaledLinearRow's three planes
  mutable int columnsFrom_ = 0;
  mutable int columnsCount_ = -1;
  mutable std::vector<uint8_t> linearBytes_;  // linearRow()'s
  // A column's four texel columns and cubic weights under a scale+translate map.
  mutable std::vector<CubicColumn> cubicColumns_;
  // mipmapRow()'s column taps of its two levels, kept the same way.
  mutable MipColumns mipColumns_[2];
  mutable int cubicFrom_ = 0;
  // nearestRow()'s column offsets, kept the same way.
  mutable std::vector<int32_t> nearestColumns_;
  mutable int nearestFrom_ = 0;
  mutable int nearestCount_ = -1;
  mutable int32_t nearestFirst_ = 0;  // the first column's byte offset
  mutable bool nearestContiguous_ = false;
};

}  // namespace tarvo::raster
