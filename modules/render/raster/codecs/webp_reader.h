// WebP through libwebp: still images with the plain decoder, animations with the demuxer
// (frame durations, loop count) and the animation decoder (composited frames).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/decoded_image.h"

namespace tarvo::render::codecs {

struct WebpInfo {
  int width = 0, height = 0;
  bool animated = false;
  int loopCount = 0;  // the file's: 0 endless
  std::vector<int> durationsMs;
};

std::optional<WebpInfo> readWebpInfo(std::span<const uint8_t> bytes);
// Frame `index` (0 for a still image), composited as the animation shows it.
std::optional<DecodedImage> decodeWebpFrame(std::span<const uint8_t> bytes, int index);

}  // namespace tarvo::render::codecs
