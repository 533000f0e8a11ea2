// Image rows in lanes (image_rows.cpp, compiled once per instruction set): ImageSampler's
// linear samples of 8-bit texels (in 16-bit fixed-point lanes) and its cubic samples (in float
// lanes), bit for bit, with the map, the taps' limits, the mixes and the weighted sums done
// for many pixels at once.
#pragma once

#include "lanes/targets.h"

#include <cstdint>

namespace tarvo::raster {

// An image under an affine map, for the rows that map every pixel on its own.
struct AffineImageRow {
  const uint8_t* texels;  // RGBA, premultiplied, width texels a row
  int width;
  int left, top, right, bottom;  // inclusive texel limits
  float m[6];                    // device → texel map: u = m0·x + m1·y + m2, v = m3·x + m4·y + m5
};

// A column's two texels (byte offsets within a row, clamped to the limits) and the fixed-point
// fraction between them (texel_lanes.h's fixedFraction) under a scale+translate map: the same
// in every row.
struct LinearColumn {
  int left, right;
  int32_t t;
};

// The columns of a bilinear row, a plane per field (LinearColumn's), each padded to a whole
// number of kMaxLanes entries (the last column repeated) so a step never reads past it.
constexpr int kMaxLanes = 8;

// One row of bilinear samples under a scale+translate map.
struct ScaledLinearRow {
  const uint8_t *rowA, *rowB;       // the two texel rows (RGBA, premultiplied), clamped to the limits
  int32_t ty;                       // the fixed-point fraction between them
  const int32_t *left, *right, *t;  // each pixel's column: its texels' byte offsets and fraction
};

// A column's four texel columns (clamped to the limits) and their cubic weights under a
// scale+translate map: the same in every row.
struct CubicColumn {
  int texel[4];
  float weight[4];
};

// One row of cubic samples under a scale+translate map.
struct ScaledCubicRow {
  const uint8_t* rows[4];      // the four texel rows (RGBA, premultiplied), clamped to the limits
  float weight[4];             // their cubic weights
  const CubicColumn* columns;  // one per pixel
};

// One mipmap level's row of bilinear samples in floats under a scale+translate map: the
// texels as unit floats (byte · 1/255), mixed across by each column's fraction and down by ty.
struct MipLevelRow {
  const uint8_t *rowA, *rowB;   // the two texel rows (RGBA, premultiplied), clamped to the limits
  float ty;                     // the fraction between them
  const int32_t *left, *right;  // each pixel's column: its texels' byte offsets (planes padded as above)
  const float* t;               // and its fraction
};

// A mipmapped row: one level's samples, or two levels' mixed by mix.
struct ScaledMipmapRow {
  MipLevelRow levels[2];
  bool twoLevels;
  float mix;
};

struct ImageRowKernels {
  // The colours (premultiplied r, g, b, a floats) of count pixels from (x, y) rightwards:
  // each pixel centre mapped, its four texels clamped to the limits and weighed in fixed
  // point across then down, as ImageSampler::linearAt weighs 8-bit texels.
  void (*affineLinear)(const AffineImageRow& image, int x, int y, int count, float* out);
  // The colours of count pixels of a cubic row: Σ over columns k of (Σ over rows j of
  // texel byte · row weight j) · column weight k, each sum from its first term in that order, times 1/255
  // (ImageSampler::cubicAt's), alpha clamped to 0…1 and each colour channel to 0…alpha.
  void (*scaledCubic)(const ScaledCubicRow& row, int count, float* out);
  // The colours of count pixels of a bilinear row: each column's texels in the two rows
  // weighed in fixed point, as ImageSampler::linearAt weighs 8-bit texels.
  void (*scaledLinear)(const ScaledLinearRow& row, int count, float* out);
  // ImageSampler::cubicAt's colours of count pixels from (x, y) rightwards under a rotating
  // or skewing map, with filter coefficients B and C: each pixel's weights from its own
  // fractions, its sixteen texels clamped to the limits, the sum in cubicAt's order.
  void (*affineCubic)(const AffineImageRow& image, float B, float C, int x, int y, int count, float* out);
  // affineLinear() and scaledLinear() as the RGBA bytes (premultiplied) of their colours:
  // the fixed-point weights give bytes, which an 8888 draw blends as they are.
  void (*affineLinearBytes)(const AffineImageRow& image, int x, int y, int count, uint8_t* out);
  void (*scaledLinearBytes)(const ScaledLinearRow& row, int count, uint8_t* out);
  // The colours of count pixels of a mipmapped row (ImageSampler::floatLinearAt's mixes of
  // each level, mix(lower, upper, mix) of the two): the same floats, many pixels a step.
  void (*scaledMipmapLinear)(const ScaledMipmapRow& row, int count, float* out);
  // Those colours source-over count 8888 pixels at px under coverage (null: all fully covered;
  // 0 keeps a pixel), the bytes colorsOverRow8888 gives them, the colours kept in registers.
  // bgra: red goes to byte 2.
  void (*scaledMipmapOver8888)(const ScaledMipmapRow& row, int count, const uint8_t* coverage, bool bgra, uint8_t* px);
};
TARVO_LANES_DECLARE(extern const ImageRowKernels kImageRowKernels)

const ImageRowKernels& imageRowKernels();
const ImageRowKernels& imageRowKernels(lanes::Target target);

}  // namespace tarvo::raster
