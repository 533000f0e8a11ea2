// A shader placed under a device matrix: the context's tree of children, one pixel or a row
// of pixels dispatched to the shader's kind, and children bound as their programs call them.
#include "shading.h"

#include "blend.h"

#include "lanes/lanes.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster {

namespace {
using gfx::cmd::ShaderKind;
}  // namespace

std::optional<ShaderContext> ShaderContext::make(const ShaderNode& node, const gfx::Matrix& ctm,
                                                 const PremulColor& paint, bool keepRange) {
  auto inverse = gfx::Matrix::concat(ctm, node.local).invert();
  if (!inverse) return std::nullopt;
  ShaderContext context(node, *inverse, paint, keepRange);
  context.taps_ = ImageTaps::make(node, *inverse, paint);
  const gfx::Matrix total = gfx::Matrix::concat(ctm, node.local);
  if (node.kind == ShaderKind::kNoise) context.noise_ = std::make_shared<NoisePainter>(node.noise, total);
  for (const auto& child : node.children) {
    // A program's children are sampled at points of its own space; a blend's where it is.
    auto c = make(*child, node.kind == ShaderKind::kBlend ? total : gfx::Matrix(), paint, keepRange);
    if (!c) return std::nullopt;
    context.children_.push_back(std::move(*c));
  }
  return context;
}

namespace {

// A child that is one row of texels sampled linearly and clamped, in the program's own space
// (a ramp): imageSample() there reduces to a mix of two texels of the row (both of its rows
// are the one row, and mixing a texel with itself gives it back), so the program reads it
// without the map and the tiling of the general sample.
bool isClampedRamp(const ShaderNode& n, const gfx::Matrix& inverse) {
  if (n.kind != ShaderKind::kImage || !n.image || !n.image->rgba() || n.image->alphaOnly() || n.sampling.useCubic ||
      n.sampling.filter != gfx::FilterMode::kLinear || n.tile != Tile::kClamp || n.tileY != Tile::kClamp)
    return false;
  const RasterImage::Level l = n.image->level(0);
  return l.height == 1 && l.width > 0 && inverse.isIdentity();
}

}  // namespace

namespace {

// A clamped ramp's linear samples along x at count points (y plays no part).
[[gnu::always_inline]] inline void rampSamples(const RasterImage& image, const effects::float2* points, int count,
                                               effects::float4* out) {
  const int w = image.width();
  const uint8_t* rgba = image.rgba();
  for (int i = 0; i < count; ++i) {
    // Beyond [-1, w] both texels clamp to the same end texel, which the mix gives back
    // whatever its weight: held there, the whole part stays in range (NaN takes the first
    // texel).
    float fx = points[i].x - 0.5f;
    if (!(fx >= -1)) fx = -1;
    if (fx > float(w)) fx = float(w);
    int x0 = int(fx);
    if (float(x0) > fx) --x0;  // floor
    const float kx = fx - float(x0);
    // The two texels' four channels at once: lerp()'s a + (b − a)·t, channel by channel.
    lanes::F32x4 a, b;
    lanes::bytesToUnitPair(rgba + size_t(std::clamp(x0, 0, w - 1)) * 4, rgba + size_t(std::clamp(x0 + 1, 0, w - 1)) * 4,
                           &a, &b);
    const lanes::F32x4 v = a + (b - a) * kx;
    out[i] = {v[0], v[1], v[2], v[3]};
  }
}

}  // namespace

void ShaderContext::bindChildren(const std::vector<ShaderContext>& contexts, effects::Child* children) {
  const size_t n = std::min<size_t>(contexts.size(), 4);
  for (size_t i = 0; i < n; ++i) {
    if (isClampedRamp(*contexts[i].node_, contexts[i].inverse_)) {
      children[i] = {&contexts[i], [](const void* c, effects::float2 p) {
                       effects::float4 v;
                       rampSamples(*static_cast<const ShaderContext*>(c)->node_->image, &p, 1, &v);
                       return v;
                     }};
      children[i].row = [](const void* c, const effects::float2* points, int count, effects::float4* out) {
        rampSamples(*static_cast<const ShaderContext*>(c)->node_->image, points, count, out);
      };
      continue;
    }
    if (contexts[i].taps_) {
      // An image child: its taps directly, without the generic shader's dispatch.
      children[i] = contexts[i].taps_->child();
      continue;
    }
    children[i] = {&contexts[i], [](const void* c, effects::float2 p) {
                     PremulColor v = static_cast<const ShaderContext*>(c)->sample(p.x, p.y);
                     return effects::float4{v.r, v.g, v.b, v.a};
                   }};
  }
}

PremulColor ShaderContext::sample(float x, float y) const {
  if (node_->kind == ShaderKind::kColor) return node_->color;
  if (node_->kind == ShaderKind::kBlend) {
    const PremulColor out = blend(node_->mode, children_[1].sample(x, y), children_[0].sample(x, y));
    const float a = std::clamp(out.a, 0.f, 1.f);
    return {std::clamp(out.r, 0.f, a), std::clamp(out.g, 0.f, a), std::clamp(out.b, 0.f, a), a};
  }
  if (node_->kind == ShaderKind::kNoise) return noise_->at(int(std::floor(x)), int(std::floor(y)));
  gfx::Point p = inverse_.mapXY(x, y);
  if (node_->kind == ShaderKind::kImage) return imageAt(p.x, p.y);
  if (node_->kind == ShaderKind::kRuntime) return runtimeAt(p.x, p.y);
  return gradientAt(p.x, p.y);
}

void ShaderContext::sampleRow(int x, int y, int count, PremulColor* out) const {
  const ShaderKind kind = node_->kind;
  if (kind == ShaderKind::kColor) {
    for (int i = 0; i < count; ++i) out[i] = node_->color;
    return;
  }
  if (inverse_.hasPerspective() || kind == ShaderKind::kBlend || kind == ShaderKind::kNoise) {
    for (int i = 0; i < count; ++i) out[i] = at(x + i, y);
    return;
  }
  if (kind == ShaderKind::kRuntime) {
    runtimeRow(x, y, count, out);
    return;
  }
  if (taps_) {
    taps_->row(x, y, count, out);
    return;
  }
  // The map written out as Matrix::mapXY computes it (same operations in the same order),
  // so each point equals at()'s bit for bit; the row's share is computed once.
  const gfx::Matrix& m = inverse_;
  const float py = float(y) + 0.5f;
  const float uy = m[1] * py, vy = m[4] * py;
  if (kind == ShaderKind::kLinear || kind == ShaderKind::kRadial || kind == ShaderKind::kSweep ||
      kind == ShaderKind::kTwoPointConical) {
    gradientRow(x, uy, vy, count, out);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const float px = float(x + i) + 0.5f;
    const float u = m[0] * px + uy + m[2], v = m[3] * px + vy + m[5];
    out[i] = kind == ShaderKind::kImage ? imageAt(u, v) : gradientAt(u, v);
  }
}

}  // namespace tarvo::raster
