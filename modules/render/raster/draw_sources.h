#pragma once

// What a draw paints with, per pixel or a row at a time. Internal to the executor's files in
// this folder; inline, as the blits' per-pixel loops call it.

#include "command_decoder.h"
#include "image_sampler.h"
#include "shading.h"

#include "gfx/geometry.h"

#include <functional>
#include <optional>

namespace tarvo::raster::detail {

// What a draw paints with: one colour, an image or a shader (both scaled by the paint's
// alpha), then the paint's colour filter.
struct Source {
  PremulColor color;
  const ImageSampler* sampler = nullptr;
  float alpha = 1;
  const ShaderContext* shader = nullptr;
  const ColorFilterNode* filter = nullptr;
  const std::function<PremulColor(int, int)>* custom = nullptr;  // a mesh's own colours
  // The sampler's image is alpha-only: its alpha masks the paint's shader (at the paint's
  // alpha) or else color (the paint's, alpha included).
  bool tintAlphaOnly = false;
  bool uniform() const { return !sampler && !shader && !filter && !custom; }
  PremulColor at(int x, int y) const {
    if (uniform()) return color;
    if (custom) return (*custom)(x, y);
    return sampler ? fromSample(x, y, sampler->sample(x, y)) : fromSample(x, y, {});
  }
  // Source colours of count pixels from (x, y), in place of the sampler's colours there
  // (as at() gives them): a blit samples and filters whole rows at a time.
  void fromSampledRow(int x, int y, int count, PremulColor* colors) const {
    // An image at full alpha, untinted, is its samples (each times 1).
    if (!(sampler && !tintAlphaOnly && !shader && alpha == 1))
      for (int i = 0; i < count; ++i) colors[i] = unfiltered(x + i, y, colors[i]);
    if (filter) applyColorFilterRow(*filter, colors, count);
  }
  // Source colours of count pixels in place of the shader's colours there (no sampler).
  void fromShadedRow(PremulColor* colors, int count) const {
    for (int i = 0; i < count; ++i) {
      const PremulColor& c = colors[i];
      colors[i] = {c.r * alpha, c.g * alpha, c.b * alpha, c.a * alpha};
    }
    if (filter) applyColorFilterRow(*filter, colors, count);
  }

 private:
  PremulColor fromSample(int x, int y, const PremulColor& sampled) const {
    PremulColor c = unfiltered(x, y, sampled);
    return filter ? applyColorFilter(*filter, c) : c;
  }
  // The colour before the paint's colour filter; sampled is the sampler's (if any).
  PremulColor unfiltered(int x, int y, const PremulColor& sampled) const {
    PremulColor c;
    if (sampler && tintAlphaOnly) {
      float a = sampled.a;
      PremulColor base = color;
      if (shader) {
        base = shader->at(x, y);
        a *= alpha;
      }
      c = {base.r * a, base.g * a, base.b * a, base.a * a};
    } else {
      c = sampler ? sampled : shader ? shader->at(x, y) : color;
      if (sampler || shader) c = {c.r * alpha, c.g * alpha, c.b * alpha, c.a * alpha};
    }
    return c;
  }
};

// The paint's source: its colour, or its shader under the device matrix; false when the
// shader cannot be placed (a singular matrix), which draws nothing. keepRange: the target is
// half-float, which keeps runtime effect colours outside 0…alpha.
bool paintSource(const DecodedPaint& p, const gfx::Matrix& m, bool keepRange, std::optional<ShaderContext>* context,
                 Source* src);

}  // namespace tarvo::raster::detail
