#pragma once
// CanvasKit's pictures for the fidelity tests, and their comparison with ours.

#include "raster/surface.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::raster::testing {

// CanvasKit's RGBA bytes of a scene: `script` (beside these tests) run by Node with
// `argument`, writing them to <build>/<name>.canvaskit.raw. Empty when it fails (and the test fails).
std::vector<uint8_t> canvasKitPixels(const std::string& script, const std::string& argument, const std::string& name);

// Ours against CanvasKit pixel by pixel, a pixel's difference being its largest channel's.
struct PixelComparison {
  std::array<size_t, 256> pixelsAt{};  // how many pixels differ by exactly this much
  int worst = 0, worstX = 0, worstY = 0;
  size_t pixels = 0;
  size_t beyond(int level) const;
  double percentBeyond(int level) const { return pixels ? 100.0 * double(beyond(level)) / double(pixels) : 0; }
};

// Compares `ours` with `theirs` (RGBA bytes of the same size) and writes both beside the build
// as <name>.ours.png and <name>.canvaskit.png, for a person to look at.
PixelComparison compareWithReference(const Surface& ours, const std::vector<uint8_t>& theirs, const std::string& name);

}  // namespace tarvo::raster::testing
