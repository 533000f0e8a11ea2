// The image shader's one-pixel sampling: tile modes on texel coordinates, nearest, linear and
// cubic filters, and alpha-only images taking the paint's colour.
#include "shading.h"

#include "shading_colors.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster {

namespace {

using shading::lerp;

// The cubic filter with coefficients B and C at distance x.
float cubicWeight(float x, float B, float C) {
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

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
    float fx = u - 0.5f, fy = v - 0.5f;
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    PremulColor out;
    for (int j = -1; j <= 2; ++j) {
      float wy = cubicWeight(fy - float(y0 + j), s.cubicB, s.cubicC);
      for (int i = -1; i <= 2; ++i) {
        float w = wy * cubicWeight(fx - float(x0 + i), s.cubicB, s.cubicC);
        PremulColor t = texel(x0 + i, y0 + j);
        out = {out.r + t.r * w, out.g + t.g * w, out.b + t.b * w, out.a + t.a * w};
      }
    }
    float a = std::clamp(out.a, 0.f, 1.f);
    return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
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
