// The sizes of a decode into a mipmapped image: the output size a caller's target asks for,
// and the size the codec decodes at (one of its own scaled sizes when it can give the output
// size or cover it, else the full size), the rest done by resampling.
#pragma once

#include <functional>

namespace tarvo::render::media {

struct DecodeSize {
  int width = 0, height = 0;
  friend bool operator==(const DecodeSize&, const DecodeSize&) = default;
};

// The codec's size when asked to scale by ratio (1 or more: the full size).
using ScaledDimensions = std::function<DecodeSize(double ratio)>;

struct DecodePlan {
  DecodeSize output;  // the image's size
  DecodeSize decode;  // what the codec decodes at
};

// The output size is the image's own unless both target sides are positive; then the target,
// turned to the image's orientation when exactly one of them is landscape, and only when the
// image is at least as large in both directions.
DecodePlan planMipmappedDecode(DecodeSize image, int targetWidth, int targetHeight, const ScaledDimensions& scaled);

// Scaled sizes of a codec that scales by eighths (rounding the scale up to the next eighth and
// the sides up to whole pixels), and of one that only decodes at full size.
ScaledDimensions eighthsScaling(DecodeSize image);
ScaledDimensions fullSizeOnly(DecodeSize image);

}  // namespace tarvo::render::media
