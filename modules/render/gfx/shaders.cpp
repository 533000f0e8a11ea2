/*
 * Creates colour, gradient and image shaders and writes them into a command stream. The static
 * makers do the validation and answer null for unusable input, so encode can write the stored
 * fields without checking them again. Each encoding opens with a kind number and the local matrix
 * from writeLocalMatrix, followed by the fields of that kind. An image shader alone can fail to
 * encode, when its image gets no handle.
 */
#include "shaders.h"

#include "command_format.h"

#include <cmath>

namespace tarvo::gfx {

namespace {

bool finite(const std::vector<float>& v) {
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return true;
}

// A null matrix counts as usable: the makers then leave the shader's default local matrix in
// place.
bool usableLocal(const Matrix* local) { return !local || local->invert().has_value(); }

void writeColor(ByteWriter& w, const Color4f& c) {
  const float v[4] = {c.r, c.g, c.b, c.a};
  w.floats(v, 4);
}

}  // namespace

void writeLocalMatrix(ByteWriter& w, const Matrix& m) {
  // A default matrix costs just the flag, 4 bytes instead of 40.
  if (m == Matrix()) {
    w.u32(0);
    return;
  }
  w.u32(1);
  w.floats(m.values().data(), 9);
}

Ref<Shader> ColorShader::make(const Color4f& color) {
  if (!std::isfinite(color.r) || !std::isfinite(color.g) || !std::isfinite(color.b) || !std::isfinite(color.a))
    return nullptr;
  return Ref<Shader>::adopt(new ColorShader(color));
}

bool ColorShader::encode(ByteWriter& w, const ImageHandleFn&) const {
  w.u32(uint32_t(cmd::ShaderKind::kColor));
  // A colour looks the same under any matrix, but the flag is still written so that the header
  // matches the other shaders'.
  writeLocalMatrix(w, Matrix());
  writeColor(w, color_);
  return true;
}

Ref<Shader> GradientShader::make(Kind kind, std::vector<float> geometry, std::vector<Color4f> colors,
                                 std::vector<float> positions, TileMode tile, const Matrix* local) {
  if (colors.size() < 2 || colors.size() > kMaxStops || !finite(geometry) || !usableLocal(local)) return nullptr;
  if (positions.empty()) {
    // Three colours get positions 0, 0.5 and 1. The divisor cannot be zero, as fewer than two
    // colours were refused above.
    for (size_t i = 0; i < colors.size(); ++i) positions.push_back(float(i) / float(colors.size() - 1));
  }
  if (positions.size() != colors.size() || !finite(positions)) return nullptr;
  for (const Color4f& c : colors)
    if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b) || !std::isfinite(c.a)) return nullptr;
  // Positions are made monotonic in [0, 1], as stops out of order would be meaningless.
  float last = 0;
  // Positions 0.5, 0.2, 1.4 become 0.5, 0.5, 1. Since last starts at 0, a negative first position
  // is raised to 0.
  for (float& p : positions) {
    p = std::fmin(std::fmax(p, last), 1.f);
    last = p;
  }
  auto* g = new GradientShader();
  g->kind_ = kind;
  g->geometry_ = std::move(geometry);
  g->colors_ = std::move(colors);
  g->positions_ = std::move(positions);
  g->tile_ = tile;
  if (local) g->local_ = *local;
  return Ref<Shader>::adopt(g);
}

Ref<Shader> GradientShader::makeLinear(Point p0, Point p1, std::vector<Color4f> colors, std::vector<float> positions,
                                       TileMode tile, const Matrix* local) {
  return make(Kind::kLinear, {p0.x, p0.y, p1.x, p1.y}, std::move(colors), std::move(positions), tile, local);
}

Ref<Shader> GradientShader::makeRadial(Point center, float radius, std::vector<Color4f> colors,
                                       std::vector<float> positions, TileMode tile, const Matrix* local) {
  // Written as a negation so that not-a-number is refused as well. An infinite radius passes here
  // and is caught by the finite check in make.
  if (!(radius > 0)) return nullptr;
  return make(Kind::kRadial, {center.x, center.y, radius}, std::move(colors), std::move(positions), tile, local);
}

Ref<Shader> GradientShader::makeTwoPointConical(Point start, float startRadius, Point end, float endRadius,
                                                std::vector<Color4f> colors, std::vector<float> positions,
                                                TileMode tile, const Matrix* local) {
  // Zero is allowed for either radius, unlike in makeRadial, so a cone may start or end in a
  // point.
  if (!(startRadius >= 0) || !(endRadius >= 0)) return nullptr;
  return make(Kind::kTwoPointConical, {start.x, start.y, startRadius, end.x, end.y, endRadius}, std::move(colors),
              std::move(positions), tile, local);
}

Ref<Shader> GradientShader::makeSweep(Point center, float startAngle, float endAngle, std::vector<Color4f> colors,
                                      std::vector<float> positions, TileMode tile, const Matrix* local) {
  if (!(startAngle < endAngle)) return nullptr;
  return make(Kind::kSweep, {center.x, center.y, startAngle, endAngle}, std::move(colors), std::move(positions), tile,
              local);
}

bool GradientShader::encode(ByteWriter& w, const ImageHandleFn&) const {
  // The enumerator's own number goes into the stream, so reordering Kind would change the
  // encoding.
  w.u32(uint32_t(kind_));
  writeLocalMatrix(w, local_);
  w.u32(uint32_t(tile_));
  w.u32(uint32_t(colors_.size()));
  for (const Color4f& c : colors_) writeColor(w, c);
  w.floats(positions_.data(), positions_.size());
  // No count is written for the geometry because the kind fixes it: 4 floats for linear, 3 for
  // radial, 6 for two-point conical and 4 for sweep.
  w.floats(geometry_.data(), geometry_.size());
  return true;
}

Ref<Shader> ImageShader::make(Ref<Image> image, TileMode tileX, TileMode tileY, const SamplingOptions& sampling,
                              const Matrix* local) {
  if (!image || !usableLocal(local)) return nullptr;
  auto* s = new ImageShader();
  s->image_ = std::move(image);
  s->tileX_ = tileX;
  s->tileY_ = tileY;
  s->sampling_ = sampling;
  if (local) s->local_ = *local;
  return Ref<Shader>::adopt(s);
}

bool ImageShader::encode(ByteWriter& w, const ImageHandleFn& images) const {
  // The handle is looked up before anything is written, so a failure adds nothing to w. Zero means
  // no handle, and a missing lookup function counts the same.
  uint32_t handle = images ? images(*image_) : 0;
  if (!handle) return false;
  w.u32(uint32_t(cmd::ShaderKind::kImage));
  writeLocalMatrix(w, local_);
  w.u32(handle);
  w.u32(uint32_t(tileX_));
  w.u32(uint32_t(tileY_));
  w.u32(uint32_t(sampling_.filter));
  w.u32(uint32_t(sampling_.mipmap));
  w.u32(sampling_.useCubic ? 1u : 0u);
  // The cubic coefficients are written even when useCubic is 0, which keeps the fields after the
  // matrix at a fixed length.
  w.f32(sampling_.cubicB);
  w.f32(sampling_.cubicC);
  return true;
}

}  // namespace tarvo::gfx
