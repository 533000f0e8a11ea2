#include "text/glyph_gamma.h"

#include <cmath>

namespace tarvo::render::text {
namespace {

float toLinear(float gamma, float v) { return gamma == 1.0f ? v : std::pow(v, gamma); }
float fromLinear(float gamma, float v) { return gamma == 1.0f ? v : std::pow(v, 1.0f / gamma); }

// Coverage raised by the contrast boost (0 leaves it as it is).
float applyContrast(float coverage, float contrast) { return coverage + ((1 - coverage) * contrast * coverage); }

void buildTable(std::array<uint8_t, 256>& table, unsigned srcLevel, float contrast, float gamma) {
  const float src = float(srcLevel) / 255.0f;
  const float linSrc = toLinear(gamma, src);
  // The destination is guessed as the paint's opposite.
  const float dst = 1.0f - src;
  const float linDst = toLinear(gamma, dst);
  const float adjusted = contrast * linDst;
  for (int i = 0; i < 256; ++i) {
    const float srca = applyContrast(float(i) / 255.0f, adjusted);
    float result;
    if (std::fabs(src - dst) < 1.0f / 256.0f) {
      result = srca;
    } else {
      const float linOut = linSrc * srca + (1.0f - srca) * linDst;
      const float out = fromLinear(gamma, linOut);
      result = (out - dst) / (src - dst);  // what the linear blend must be given
    }
    table[size_t(i)] = uint8_t(std::lround(std::fmin(std::fmax(255.0f * result, 0.0f), 255.0f)));
  }
}

}  // namespace

GlyphMaskGamma::GlyphMaskGamma(float gamma, float contrast) {
  for (unsigned i = 0; i < 8; ++i) {
    buildTable(tables_[i], level(uint8_t(i << 5)), contrast, gamma);
  }
}

}  // namespace tarvo::render::text
