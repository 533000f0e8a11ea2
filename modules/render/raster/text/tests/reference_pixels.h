// CanvasKit's rasters beside ours: its pixels arrive as base64 text, and anti-aliasing
// differs between the two rasterisers (FreeType settings, gamma, sub-pixel phases), so the
// comparison is a small mean channel difference with few pixels far off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::render::text {

constexpr double kMeanTolerance = 7.0;  // of 255, over all pixels and channels
constexpr double kFarFraction = 0.03;   // pixels off by more than kFar in some channel
constexpr int kFar = 96;

std::vector<uint8_t> decodeBase64(const std::string& text);

struct ReferenceDifference {
  double mean = 0;  // mean channel difference over RGB
  double far = 0;   // share of pixels off by more than kFar in some channel
};
// Our RGBA rows (rowBytes apart) against CanvasKit's tightly packed RGBA pixels.
ReferenceDifference compareWithReference(const uint8_t* pixels, size_t rowBytes, const std::vector<uint8_t>& reference,
                                         int width, int height);

}  // namespace tarvo::render::text
