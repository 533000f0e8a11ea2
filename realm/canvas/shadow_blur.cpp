/*
 * Softens a coverage plane by running one normalised Gaussian kernel over the rows and then over
 * the result's columns, which equals a two-dimensional blur at far less work. The blur value sets
 * both the kernel's spread and its reach.
 */
#include "realm/canvas/shadow_blur.h"

#include <algorithm>
#include <cmath>

namespace tarvo::realm::canvas {
namespace {

// Beyond this the shadow is a faint wash; a cap keeps one call's work bounded.
constexpr double kMaxSigma = 64;

double sigmaOf(double blur) { return std::isfinite(blur) && blur > 0 ? std::min(blur / 2, kMaxSigma) : 0; }

}  // namespace

// A blur of 4 gives sigma 2 and radius 6, so 13 weights; the cap limits the radius to 192.
int shadowBlurRadius(double blur) { return int(std::ceil(3 * sigmaOf(blur))); }

void gaussianBlur(std::vector<float>& plane, int width, int height, double blur) {
  const double sigma = sigmaOf(blur);
  const int radius = shadowBlurRadius(blur);
  if (radius == 0 || width <= 0 || height <= 0) return;
  std::vector<float> kernel(size_t(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[size_t(i + radius)] = float(std::exp(-i * i / (2 * sigma * sigma)));
  for (float& weight : kernel) weight = float(weight / sum);

  std::vector<float> line(size_t(std::max(width, height)));
  auto pass = [&](int count, int length, size_t stride, size_t step) {
    for (int n = 0; n < count; ++n) {
      float* base = plane.data() + size_t(n) * step;
      for (int i = 0; i < length; ++i) line[size_t(i)] = base[size_t(i) * stride];
      // Reads come from the copy because base is overwritten as the loop goes. Samples beyond the
      // edge count as zero without reweighting, so coverage fades there.
      for (int i = 0; i < length; ++i) {
        const int from = std::max(0, i - radius), to = std::min(length - 1, i + radius);
        float value = 0;
        for (int j = from; j <= to; ++j) value += line[size_t(j)] * kernel[size_t(j - i + radius)];
        base[size_t(i) * stride] = value;
      }
    }
  };
  pass(height, width, 1, size_t(width));  // rows
  pass(width, height, size_t(width), 1);  // columns
}

}  // namespace tarvo::realm::canvas
