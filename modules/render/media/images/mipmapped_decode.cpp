/*
 * Plans a decode in two steps, first the output size and then the size the codec decodes at. The
 * codec's abilities come in as a function from ratio to size, made by one of the two factories.
 */
#include "media/images/mipmapped_decode.h"

#include <algorithm>
#include <cmath>

namespace tarvo::render::media {

DecodePlan planMipmappedDecode(DecodeSize image, int targetWidth, int targetHeight, const ScaledDimensions& scaled) {
  DecodePlan plan{image, image};
  if (targetWidth > 0 && targetHeight > 0) {
    DecodeSize target{targetWidth, targetHeight};
    const bool targetLandscape = target.width > target.height, imageLandscape = image.width > image.height;
    // A 300 × 200 target for a 1000 × 2000 image becomes 200 × 300.
    if (targetLandscape != imageLandscape) std::swap(target.width, target.height);
    if (image.width >= target.width && image.height >= target.height) plan.output = target;
  }
  const DecodeSize byWidth = scaled(double(plan.output.width) / image.width);
  const DecodeSize byHeight = scaled(double(plan.output.height) / image.height);
  if (byWidth == plan.output || byHeight == plan.output) {
    plan.decode = plan.output;
    return plan;
  }
  // Tries the smallest scale first, so the first candidate covering the output is the cheapest.
  for (int eighths = 1; eighths <= 7; ++eighths) {
    const DecodeSize candidate = scaled(eighths / 8.0);
    if (candidate.width >= plan.output.width && candidate.height >= plan.output.height) {
      plan.decode = candidate;
      return plan;
    }
  }
  plan.decode = image;
  return plan;
}

ScaledDimensions eighthsScaling(DecodeSize image) {
  return [image](double ratio) {
    if (!(ratio < 1)) return image;
    // Ratio 0.3 gives 2.4, rounded up to 3 eighths; 100 pixels then become 38.
    const int eighths = std::clamp(int(std::ceil(ratio * 8)), 1, 8);
    return DecodeSize{int((image.width * eighths + 7) / 8), int((image.height * eighths + 7) / 8)};
  };
}

ScaledDimensions fullSizeOnly(DecodeSize image) {
  return [image](double) { return image; };
}

}  // namespace tarvo::render::media
