// The separable Gaussian that softens shadows.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::realm::canvas {

// Kernel reach in pixels for a shadow blur value (sigma = blur / 2, three sigmas).
int shadowBlurRadius(double blur);

// Blurs a width × height plane of coverage values in place (rows of `width` floats).
void gaussianBlur(std::vector<float>& plane, int width, int height, double blur);

}  // namespace tarvo::realm::canvas
