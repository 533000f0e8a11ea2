// Drawing one bitmap, scaled and in one of eight orientations, into a rectangle of another:
// a windowed-sinc reduction first when the rectangle is smaller than the source, then a
// bilinear source-over draw clipped to the rectangle.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::render::media {

struct ReducedBitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // premultiplied RGBA, rows width x 4 bytes apart
};

// The reduced size for a target extent (in source axes), or the source size on an axis that
// is not smaller than the source.
ReducedBitmap reducedSizeFor(double extentWidth, double extentHeight, std::int32_t sourceWidth,
                             std::int32_t sourceHeight);

// Resamples the source to columns x rows with a two-lobe windowed sinc, columns first.
ReducedBitmap reduceBitmap(const std::uint8_t* source, std::int32_t sourceWidth, std::int32_t sourceHeight,
                           std::int32_t columns, std::int32_t rows);

// orientation: the script orientation code 0 to 7 (up, down, left, right, then mirrored).
// Rows of both bitmaps are width x 4 bytes apart.
std::int32_t bitmapDraw(std::uint8_t* target, std::int32_t targetWidth, std::int32_t targetHeight,
                        const std::uint8_t* source, std::int32_t sourceWidth, std::int32_t sourceHeight, double x,
                        double y, double w, double h, std::int32_t orientation);

}  // namespace tarvo::render::media
