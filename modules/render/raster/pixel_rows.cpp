/*
 * Forwards each row operation to the kernel table built for the requested instruction set, adding
 * the flag that chooses between lanes and one pixel at a time.
 */
#include "pixel_rows.h"

#include "pixel_row_kernels.h"

namespace tarvo::raster {

namespace {

const PixelRowKernels& kernels(lanes::Target target) { return TARVO_LANES_PICK(target, kPixelRowKernels); }
bool vector(lanes::Target target) { return target != lanes::Target::kScalar; }

}  // namespace

void uniformRow8888(uint8_t* px, const uint8_t color8[4], const uint8_t* coverage, int count, bool src,
                    lanes::Target target) {
  kernels(target).uniform(px, color8, coverage, count, src, vector(target));
}

void fillRow8888(uint8_t* px, const uint8_t color8[4], int count, lanes::Target target) {
  kernels(target).fill(px, color8, count, vector(target));
}

void colorsOverRow8888(uint8_t* px, const PremulColor* colors, const uint8_t* coverage, int count, bool bgra,
                       lanes::Target target) {
  // The kernel reads the colours as one flat run of floats starting at r, so PremulColor must have
  // no padding and must keep the order r, g, b, a.
  static_assert(sizeof(PremulColor) == 4 * sizeof(float));
  kernels(target).colorsOver(px, &colors->r, coverage, count, bgra, vector(target));
}

void clampedColorsOverRow8888(uint8_t* px, const float* colors, int count, bool bgra, bool src, lanes::Target target) {
  kernels(target).clampedColorsOver(px, colors, count, bgra, src, vector(target));
}

void clampedChannelsOverRow8888(uint8_t* px, const float* const channels[4], int count, bool bgra, bool src,
                                lanes::Target target) {
  kernels(target).clampedChannelsOver(px, channels, count, bgra, src, vector(target));
}

// The kernel reads m[0], m[2], m[3] and m[5] only; the row's y terms must already be in uy and vy.
// With m[0] = 2, m[2] = 3 and uy = 0, pixel 10 maps to 2 · 10.5 + 3 = 24.
void mappedRowCentres(float* xy, int x, int count, const float m[6], float uy, float vy, lanes::Target target) {
  kernels(target).mappedCentres(xy, x, count, m, uy, vy, vector(target));
}

// A null src counts as transparent pixels, and a null shadow leaves just the source in out.
void shadowUnderRow(uint8_t* out, const uint8_t* src, const uint8_t* shadow, const uint8_t tint[4], int count,
                    lanes::Target target) {
  kernels(target).shadowUnder(out, src, shadow, tint, count, vector(target));
}

void pixelsOverRow8888(uint8_t* out, const uint8_t* in, int count, lanes::Target target) {
  kernels(target).pixelsOver(out, in, count, vector(target));
}

// Null offsets mean neighbouring texels; otherwise each entry is a byte offset into row. Null
// coverage means fully covered.
void texelsOverRow8888(uint8_t* px, const uint8_t* row, const int32_t* offsets, const uint8_t* coverage, int count,
                       bool bgra, lanes::Target target) {
  kernels(target).texelsOver(px, row, offsets, coverage, count, bgra, vector(target));
}

}  // namespace tarvo::raster
