// The rows of pixel_rows.h as kernels compiled once per instruction set (pixel_row_kernels.cpp
// through tarvo_lane_kernels). `vector` false runs the whole row one pixel at a time: the
// scalar form every target's vector form gives the bytes of.
#pragma once

#include "lanes/targets.h"

#include <cstdint>

namespace tarvo::raster {

struct PixelRowKernels {
  void (*uniform)(uint8_t* px, const uint8_t color8[4], const uint8_t* coverage, int count, bool src, bool vector);
  void (*fill)(uint8_t* px, const uint8_t color8[4], int count, bool vector);
  // colors: four premultiplied floats (r, g, b, a) per pixel.
  void (*colorsOver)(uint8_t* px, const float* colors, const uint8_t* coverage, int count, bool bgra, bool vector);
  void (*shadowUnder)(uint8_t* out, const uint8_t* src, const uint8_t* shadow, const uint8_t tint[4], int count,
                      bool vector);
  void (*pixelsOver)(uint8_t* out, const uint8_t* in, int count, bool vector);
  void (*texelsOver)(uint8_t* px, const uint8_t* row, const int32_t* offsets, const uint8_t* coverage, int count,
                     bool bgra, bool vector);
  // colors: a program's four floats per pixel, not yet clamped; every pixel fully covered;
  // src: the source mode (the clamped colours replace the pixels) instead of source-over.
  void (*clampedColorsOver)(uint8_t* px, const float* colors, int count, bool bgra, bool src, bool vector);
  // The same colours as four rows of channels (r, g, b, a), a float a pixel in each.
  void (*clampedChannelsOver)(uint8_t* px, const float* const channels[4], int count, bool bgra, bool src, bool vector);
  // xy: two floats per point; m: the map's six terms.
  void (*mappedCentres)(float* xy, int x, int count, const float* m, float uy, float vy, bool vector);
};

TARVO_LANES_DECLARE(extern const PixelRowKernels kPixelRowKernels)

}  // namespace tarvo::raster
