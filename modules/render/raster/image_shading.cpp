// The image shader's one-pixel sampling: tile modes on texel coordinates, nearest, linear and
// cubic filters, and alpha-only images taking the paint's colour.
#include "shading.h"

#include "cubic_sample.h"
#include "shading_colors.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster {

namespace {

using shading::lerp;

}  // namespace

int tileTexel(int i, int n, Tile tile) {
  switch (tile) {
    case Tile::kClamp: return std::clamp(i, 0, n - 1);
    case Tile::kRepeat: return ((i % n) + n) % n;
    case Tile::kMirror: {
      int m = ((i % (2 * n)) + 2 * n) % (2 * n);
      return m < n ? m : 2 * n - 1 - m;
    }
    case Tile::kDecal: return i < 0 || i >= n ? -1 : i;
  }
  return -1;
}

PremulColor ShaderContext::imageAt(float u, float v) const {
  const PremulColor c = imageSample(u, v);
  if (!node_->image->alphaOnly()) return c;
  // An alpha-only image shades with the paint's colour at its alpha: the colour's own alpha
  // is applied with the paint's, after the shader.
  const PremulColor& p = paint_;
  const float k = p.a > 0 ? c.a / p.a : 0.f;
  return {p.r * k, p.g * k, p.b * k, c.a};
}

PremulColor ShaderContext::imageSample(float u, float v) const {
  const RasterImage& image = *node_->image;
  RasterImage::Level l = image.level(0);
  auto texel = [&](int ix, int iy) -> PremulColor {
    int tx = tileTexel(ix, l.width, node_->tile), ty = tileTexel(iy, l.height, node_->tileY);
    if (tx < 0 || ty < 0) return {};
    return image.texel(l, tx, ty);
  };
  const gfx::SamplingOptions& s = node_->sampling;
  if (s.useCubic) {
    return cubicSample(
        image, l, u, v, s.cubicB, s.cubicC, [&](int x) { return tileTexel(x, l.width, node_->tile); },
        [&](int y) { return tileTexel(y, l.height, node_->tileY); });
  }
  // Texel k takes (k, k + 1]: exact edges round down, as the image sampler's do.
  if (s.filter == gfx::FilterMode::kNearest) return texel(int(std::ceil(u)) - 1, int(std::ceil(v)) - 1);
  float fx = u - 0.5f, fy = v - 0.5f;
  int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
  float kx = fx - float(x0), ky = fy - float(y0);
  PremulColor top = lerp(texel(x0, y0), texel(x0 + 1, y0), kx);
  PremulColor bottom = lerp(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), kx);
  return lerp(top, bottom, ky);
}

}  // namespace tarvo::raster
