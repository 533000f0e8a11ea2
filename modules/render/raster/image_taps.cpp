/*
 * Samples an image shader node at mapped points, with the choice of filter and tiling settled
 * before any pixel is read. make() sorts the node into one of four kinds, clamped or tiled by
 * nearest or linear, and copies the map's six coefficients, level 0 and the paint. at(), row() and
 * the child functions each apply the map and hand the texel coordinates to mapped<K>(), which
 * reads, mixes and tints. The clamped linear grid repeats that arithmetic on its own to share work
 * between points, so a change to the linear weights or clamping must be made in both places.
 */
#include "image_taps.h"

#include "shading.h"
#include "texel_lanes.h"

#include <algorithm>
#include <cmath>

namespace tarvo::raster {

using lanes::Lanes;

std::optional<ImageTaps> ImageTaps::make(const ShaderNode& node, const gfx::Matrix& inverse, const PremulColor& paint) {
  // Perspective is refused because the samplers never divide by a third coordinate, and cubic
  // because no kind filters that way. The null test must come before the image is dereferenced
  // below.
  if (node.kind != gfx::cmd::ShaderKind::kImage || !node.image || node.sampling.useCubic || inverse.hasPerspective())
    return std::nullopt;
  ImageTaps t;
  for (int i = 0; i < 6; ++i) t.m_[i] = inverse[i];
  t.level_ = node.image->level(0);
  const bool linear = node.sampling.filter != gfx::FilterMode::kNearest;
  // Both axes must clamp to earn the shorter path. Clamp across with repeat down is a tiled kind,
  // which asks tileTexel() about each axis separately.
  const bool clamped = node.tile == Tile::kClamp && node.tileY == Tile::kClamp;
  t.kind_ = clamped ? (linear ? Kind::kClampLinear : Kind::kClampNearest)
                    : (linear ? Kind::kTiledLinear : Kind::kTiledNearest);
  t.tileX_ = uint8_t(node.tile);
  t.tileY_ = uint8_t(node.tileY);
  t.alphaOnly_ = node.image->alphaOnly();
  t.paint_ = paint;
  for (int i = 0; i < 6; ++i) t.image_.m[i] = t.m_[i];
  t.image_.width = t.level_.width;
  t.image_.height = t.level_.height;
  t.image_.rgba = t.level_.rgba;
  t.image_.f32 = t.level_.f32;
  // Set only when both axes are decal and the filter is linear. childImage() relies on this flag
  // to admit a tiled kind, so a decal axis paired with another mode gets no image there.
  t.image_.decal = t.kind_ == Kind::kTiledLinear && node.tile == Tile::kDecal && node.tileY == Tile::kDecal;
  return t;
}

// ShaderContext::imageAt() of (u, v) in image space: the same texel coordinates, weights and
// mixes, four channels at once.
template <ImageTaps::Kind K>
[[gnu::always_inline]] inline PremulColor ImageTaps::mapped(float u, float v) const {
  const RasterImage::Level& l = level_;
  Lanes c;
  if constexpr (K == Kind::kClampNearest) {
    // Texel k takes (k, k + 1]: exact edges round down, as the image sampler's do.
    const int x = std::clamp(int(std::ceil(u)) - 1, 0, l.width - 1),
              y = std::clamp(int(std::ceil(v)) - 1, 0, l.height - 1);
    c = lanes::texel(l, x, y);
  } else if constexpr (K == Kind::kClampLinear) {
    // Texel centres lie at half coordinates, hence the shift: u = 2.75 gives fx = 2.25, so texels
    // 2 and 3 with weight 0.25 towards 3. Floor, unlike a cast, keeps the weight non-negative left
    // of the first centre: u = 0.25 gives x0 = -1 and kx = 0.75.
    const float fx = u - 0.5f, fy = v - 0.5f;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const float kx = fx - float(x0), ky = fy - float(y0);
    // The two columns are clamped separately after the weight is found. With x0 = -1 both become
    // column 0, so the edge colour holds whatever the weight.
    const int xa = std::clamp(x0, 0, l.width - 1), xb = std::clamp(x0 + 1, 0, l.width - 1);
    const int ya = std::clamp(y0, 0, l.height - 1), yb = std::clamp(y0 + 1, 0, l.height - 1);
    Lanes aa, ba, ab, bb;
    lanes::texelPair(l, xa, xb, ya, &aa, &ba);
    lanes::texelPair(l, xa, xb, yb, &ab, &bb);
    c = lanes::mix(lanes::mix(aa, ba, kx), lanes::mix(ab, bb, kx), ky);
  } else {
    const Tile tx = Tile(tileX_), ty = Tile(tileY_);
    auto texel = [&](int ix, int iy) -> Lanes {
      const int x = tileTexel(ix, l.width, tx), y = tileTexel(iy, l.height, ty);
      // tileTexel() returns -1 only for decal outside the image. Such a texel counts as
      // transparent black, so linear samples fade out across a decal edge.
      if (x < 0 || y < 0) return Lanes{0, 0, 0, 0};
      return lanes::texel(l, x, y);
    };
    if constexpr (K == Kind::kTiledNearest) {
      // u = 3 reads texel 2 and u = 3.25 reads texel 3. u = 0 yields index -1, which repeat wraps
      // to the last texel, mirror and clamp turn into 0, and decal leaves transparent.
      c = texel(int(std::ceil(u)) - 1, int(std::ceil(v)) - 1);
    } else {
      const float fx = u - 0.5f, fy = v - 0.5f;
      const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
      const float kx = fx - float(x0), ky = fy - float(y0);
      const Lanes top = lanes::mix(texel(x0, y0), texel(x0 + 1, y0), kx);
      const Lanes bottom = lanes::mix(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), kx);
      c = lanes::mix(top, bottom, ky);
    }
  }
  const PremulColor out = lanes::color(c);
  if (!alphaOnly_) return out;
  // An alpha-only image shades with the paint's colour at its alpha (ShaderContext::imageAt).
  const PremulColor& p = paint_;
  // The paint is premultiplied, so its channels are rescaled to the sampled alpha: paint {0.5, 0,
  // 0, 0.5} with alpha 0.25 gives k = 0.5 and {0.25, 0, 0, 0.25}. A paint of zero alpha gives
  // black channels and avoids the division, while the sampled alpha is kept.
  const float k = p.a > 0 ? out.a / p.a : 0.f;
  return {p.r * k, p.g * k, p.b * k, out.a};
}

PremulColor ImageTaps::at(float x, float y) const {
  // Matrix::mapXY without perspective, the same operations in the same order.
  const float u = m_[0] * x + m_[1] * y + m_[2], v = m_[3] * x + m_[4] * y + m_[5];
  switch (kind_) {
    case Kind::kClampNearest: return mapped<Kind::kClampNearest>(u, v);
    case Kind::kClampLinear: return mapped<Kind::kClampLinear>(u, v);
    case Kind::kTiledNearest: return mapped<Kind::kTiledNearest>(u, v);
    case Kind::kTiledLinear: return mapped<Kind::kTiledLinear>(u, v);
  }
  return {};
}

template <ImageTaps::Kind K>
void ImageTaps::rowOf(int x, int y, int count, PremulColor* out) const {
  // The map as ShaderContext::sampleRow() writes it: the row's share once.
  const float py = float(y) + 0.5f;
  const float uy = m_[1] * py, vy = m_[4] * py;
  for (int i = 0; i < count; ++i) {
    // Each centre is computed from its own index rather than by adding a step, so rounding does
    // not build up and a row split into spans gives the same colours. The sums below keep the
    // order at() uses.
    const float px = float(x + i) + 0.5f;
    out[i] = mapped<K>(m_[0] * px + uy + m_[2], m_[3] * px + vy + m_[5]);
  }
}

void ImageTaps::row(int x, int y, int count, PremulColor* out) const {
  switch (kind_) {
    case Kind::kClampNearest: return rowOf<Kind::kClampNearest>(x, y, count, out);
    case Kind::kClampLinear: return rowOf<Kind::kClampLinear>(x, y, count, out);
    case Kind::kTiledNearest: return rowOf<Kind::kTiledNearest>(x, y, count, out);
    case Kind::kTiledLinear: return rowOf<Kind::kTiledLinear>(x, y, count, out);
  }
}

void ImageTaps::points(const effects::float2* p, int count, effects::float4* out) const {
  for (int i = 0; i < count; ++i) {
    const PremulColor c = at(p[i].x, p[i].y);
    out[i] = {c.r, c.g, c.b, c.a};
  }
}

template <ImageTaps::Kind K>
effects::float4 ImageTaps::childOf(const void* context, effects::float2 p) {
  // The context must point to a live ImageTaps, since the taps are read through it on every call.
  const ImageTaps& t = *static_cast<const ImageTaps*>(context);
  const float* m = t.m_;
  const PremulColor c = t.mapped<K>(m[0] * p.x + m[1] * p.y + m[2], m[3] * p.x + m[4] * p.y + m[5]);
  return {c.r, c.g, c.b, c.a};
}

ImageTaps::ChildFunction ImageTaps::childFunction() const {
  switch (kind_) {
    case Kind::kClampNearest: return &childOf<Kind::kClampNearest>;
    case Kind::kClampLinear: return &childOf<Kind::kClampLinear>;
    case Kind::kTiledNearest: return &childOf<Kind::kTiledNearest>;
    case Kind::kTiledLinear: return &childOf<Kind::kTiledLinear>;
  }
  return &childSample;
}

ImageTaps::ChildGrid ImageTaps::childGrid() const {
  // An alpha-only image is turned away because the grid code has no paint step.
  if (kind_ != Kind::kClampLinear || alphaOnly_ || m_[1] != 0 || m_[3] != 0) return nullptr;
  return &clampLinearGrid;
}

const effects::ChildImage* ImageTaps::childImage() const {
  const bool linear = kind_ == Kind::kClampLinear || image_.decal;
  // The pointer returned refers to a member, so it is good only while this object stays alive and
  // in place.
  if (!linear || alphaOnly_ || level_.width <= 0 || level_.height <= 0) return nullptr;
  return &image_;
}

namespace {

// mapped<kClampLinear>() at every point of an NX × NY grid of finite points: with m1 = m3 = 0 a
// column's texel columns and weight depend on its x alone and a row's on its y alone (the
// other term is a zero), so each is found once, and a row of texels two neighbouring rows of
// points share is mixed once. Sizes known at compile time unroll the loops.
template <int NX, int NY>
void clampLinearGridOf(const float* m, const RasterImage::Level& l, const float* xs, int nx, const float* ys, int ny,
                       effects::float4* out) {
  // The fixed arrays hold four columns, so the caller must rule out larger grids. A template size
  // of 0 means the size is taken from nx or ny.
  constexpr int kMax = 4;
  const int cols = NX > 0 ? NX : nx, rows = NY > 0 ? NY : ny;
  int xa[kMax], xb[kMax];
  float kx[kMax];
  for (int i = 0; i < cols; ++i) {
    const float u = m[0] * xs[i] + m[1] * ys[0] + m[2];
    const float fx = u - 0.5f;
    const int x0 = int(std::floor(fx));
    kx[i] = fx - float(x0);
    xa[i] = std::clamp(x0, 0, l.width - 1);
    xb[i] = std::clamp(x0 + 1, 0, l.width - 1);
  }
  // The texel row y mixed across each column's pair.
  const auto across = [&](int y, Lanes* row) {
    for (int i = 0; i < cols; ++i) {
      Lanes a, b;
      lanes::texelPair(l, xa[i], xb[i], y, &a, &b);
      row[i] = lanes::mix(a, b, kx[i]);
    }
  };
  Lanes first[kMax], second[kMax];
  Lanes* top = first;
  Lanes* bottom = second;
  // No clamped row is negative, so the first pass always mixes its top row.
  int bottomRow = -1;
  for (int j = 0; j < rows; ++j) {
    const float v = m[3] * xs[0] + m[4] * ys[j] + m[5];
    const float fy = v - 0.5f;
    const int y0 = int(std::floor(fy));
    const float ky = fy - float(y0);
    const int ya = std::clamp(y0, 0, l.height - 1), yb = std::clamp(y0 + 1, 0, l.height - 1);
    // Points one texel apart reuse a row: v = 2.5 mixes rows 2 and 3, then v = 3.5 needs 3 and 4,
    // so the mixed row 3 becomes the top by a pointer swap and only row 4 is new.
    if (ya == bottomRow) {
      std::swap(top, bottom);
    } else {
      across(ya, top);
    }
    across(yb, bottom);
    bottomRow = yb;
    for (int i = 0; i < cols; ++i) {
      const PremulColor c = lanes::color(lanes::mix(top[i], bottom[i], ky));
      out[j * cols + i] = {c.r, c.g, c.b, c.a};
    }
  }
}

}  // namespace

void ImageTaps::clampLinearGrid(const void* context, const float* xs, int nx, const float* ys, int ny,
                                effects::float4* out) {
  const ImageTaps& t = *static_cast<const ImageTaps*>(context);
  // The column setup uses ys[0] for every column and the row setup xs[0] for every row. An
  // infinite value there times a zero coefficient is NaN and would spoil points that are
  // themselves finite, so such grids, and oversized ones, are sampled point by point.
  bool finite = nx >= 1 && ny >= 1 && nx <= 4 && ny <= 4;
  for (int i = 0; i < nx && finite; ++i) finite = std::isfinite(xs[i]);
  for (int j = 0; j < ny && finite; ++j) finite = std::isfinite(ys[j]);
  if (!finite) {
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) out[j * nx + i] = childOf<Kind::kClampLinear>(context, {xs[i], ys[j]});
    return;
  }
  if (nx == 3 && ny == 3) return clampLinearGridOf<3, 3>(t.m_, t.level_, xs, nx, ys, ny, out);
  clampLinearGridOf<0, 0>(t.m_, t.level_, xs, nx, ys, ny, out);
}

effects::float4 ImageTaps::childSample(const void* context, effects::float2 p) {
  const PremulColor c = static_cast<const ImageTaps*>(context)->at(p.x, p.y);
  return {c.r, c.g, c.b, c.a};
}

}  // namespace tarvo::raster
