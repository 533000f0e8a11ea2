// Exports of the bitmap operations: plain calls on pixel rows in module memory, no state.
#include <cstdint>

#include "media/bitmaps/bitmap_composite.h"
#include "media/bitmaps/bitmap_draw.h"
#include "media/bitmaps/bitmap_fill.h"
#include "media/bitmaps/bitmap_sample.h"
#include "media/bitmaps/coverage_mask.h"
#include "media/bitmaps/thin_stroke.h"

namespace media = tarvo::render::media;

extern "C" {

// Callers bind to the string in export_name, leading underscore included, so changing it breaks
// them while renaming the C function does not. The colour is expected premultiplied here, unlike
// in the clipped fill.
__attribute__((export_name("_tarvo_bitmap_fill"))) int32_t tarvo_bitmap_fill(uint8_t* pixels, int32_t width,
                                                                             int32_t height, int32_t stride,
                                                                             const uint8_t* colour,
                                                                             const uint8_t* rects, int32_t count) {
  return media::bitmapFill(pixels, width, height, stride, colour, rects, count);
}

// Takes the colour unpremultiplied, and a mask of one byte per pixel whose rows are width bytes
// apart whatever the stride is.
__attribute__((export_name("_tarvo_bitmap_fill_clipped"))) int32_t tarvo_bitmap_fill_clipped(
    uint8_t* pixels, int32_t width, int32_t height, int32_t stride, const uint8_t* colour, const uint8_t* rects,
    int32_t count, const uint8_t* mask) {
  // A result of 0 does not prove the pixels untouched: records are checked as their turn comes,
  // after earlier ones have been drawn.
  return media::bitmapFillClipped(pixels, width, height, stride, colour, rects, count, mask);
}

// The single stride serves both images, so coverage must be laid out like the target. The fourth
// colour byte is not read, as the colour counts as opaque.
__attribute__((export_name("_tarvo_bitmap_stroke_opaque"))) int32_t tarvo_bitmap_stroke_opaque(
    uint8_t* target, const uint8_t* coverage, int32_t width, int32_t height, int32_t stride, const uint8_t* colour) {
  return media::bitmapStrokeOpaque(target, coverage, width, height, stride, colour);
}

// The sizes are neighbouring integers of one type, so swapping target and source sizes while
// editing the call would still compile.
__attribute__((export_name("_tarvo_bitmap_sample"))) int32_t tarvo_bitmap_sample(
    uint8_t* target, int32_t targetWidth, int32_t targetHeight, const uint8_t* source, int32_t sourceWidth,
    int32_t sourceHeight, const double* matrix, const uint8_t* rects, int32_t count, int32_t flags) {
  return media::bitmapSample(target, targetWidth, targetHeight, source, sourceWidth, sourceHeight, matrix, rects, count,
                             flags);
}

// No stride is passed: rows of both bitmaps must be packed at width x 4 bytes. A rectangle with
// zero or negative size returns 1 without drawing, while a non-finite coordinate returns 0.
__attribute__((export_name("_tarvo_bitmap_draw"))) int32_t tarvo_bitmap_draw(uint8_t* target, int32_t targetWidth,
                                                                             int32_t targetHeight,
                                                                             const uint8_t* source, int32_t sourceWidth,
                                                                             int32_t sourceHeight, double x, double y,
                                                                             double w, double h, int32_t orientation) {
  return media::bitmapDraw(target, targetWidth, targetHeight, source, sourceWidth, sourceHeight, x, y, w, h,
                           orientation);
}

// Both images share one width, height and stride. The order mode, format, flags must match the
// callee, since the compiler cannot tell three integers apart.
__attribute__((export_name("_tarvo_bitmap_composite"))) int32_t tarvo_bitmap_composite(
    uint8_t* target, const uint8_t* source, int32_t width, int32_t height, int32_t stride, int32_t mode, int32_t format,
    int32_t flags, const uint8_t* rects, int32_t count, const uint8_t* mask) {
  return media::bitmapComposite(target, source, width, height, stride, mode, format, flags, rects, count, mask);
}

// Hands back a pointer instead of a 1 or 0 status, so callers must read the result as an address
// in module memory.
__attribute__((export_name("_tarvo_bitmap_coverage"))) uint8_t* tarvo_bitmap_coverage(const double* path, int32_t count,
                                                                                      int32_t width, int32_t height,
                                                                                      double tolerance, int32_t evenOdd,
                                                                                      int32_t scale255) {
  return media::bitmapCoverage(path, count, width, height, tolerance, evenOdd, scale255);
}

// The mask is the only pointer here that is not const: the caller supplies it, and the integer
// result is separate from it.
__attribute__((export_name("_tarvo_bitmap_clip"))) int32_t tarvo_bitmap_clip(const double* shape, int32_t count,
                                                                             int32_t width, int32_t height,
                                                                             double tolerance, int32_t kind,
                                                                             uint8_t* mask, int32_t intersect) {
  return media::bitmapClip(shape, count, width, height, tolerance, kind, mask, intersect);
}

// Also returns an address rather than a status. The width of the stroke comes before the
// tolerance, and both are doubles, so a swap would go unnoticed.
__attribute__((export_name("_tarvo_bitmap_thin_stroke"))) uint8_t* tarvo_bitmap_thin_stroke(
    const double* path, int32_t count, int32_t width, int32_t height, double strokeWidth, double tolerance) {
  return media::bitmapThinStroke(path, count, width, height, strokeWidth, tolerance);
}

}  // extern "C"
