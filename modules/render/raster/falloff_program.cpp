/*
 * Recognises one shape of shader node, the falloff correction over a ramp image, and flattens it
 * into plain numbers for row kernels. A node of another shape gives nullopt. The kernels are
 * picked separately by lane target, so a caller needs both results before it can use them.
 */
#include "falloff_rows.h"

#include "effects/shader_dialect.h"
#include "gfx/effect_programs.h"
#include "raster_image.h"
#include "shading.h"

#include <cmath>

namespace tarvo::raster {

namespace {

// The falloff correction program's number among the glass programs.
constexpr uint32_t kFalloffCorrectionId = gfx::kEffectGlassProgramBase + 37;
// Its uniforms: correction (float) at 0, colour (float4) at 4.
constexpr size_t kUniformBytes = 20;

}  // namespace

std::optional<FalloffProgram> falloffProgramOf(const ShaderNode& node) {
  // The size test comes before the uniform reads below, which reach byte 20; the single child is
  // the ramp.
  if (node.kind != gfx::cmd::ShaderKind::kRuntime || !node.kernel || node.kernel->id != kFalloffCorrectionId ||
      node.uniforms.size() < kUniformBytes || node.children.size() != 1 || !node.local.isIdentity())
    return std::nullopt;
  const ShaderNode& ramp = *node.children[0];
  if (ramp.kind != gfx::cmd::ShaderKind::kImage || !ramp.image || !ramp.image->rgba() || ramp.image->alphaOnly() ||
      ramp.sampling.useCubic || ramp.sampling.filter != gfx::FilterMode::kLinear || ramp.tile != Tile::kClamp ||
      ramp.tileY != Tile::kClamp || !ramp.local.isIdentity())
    return std::nullopt;
  const RasterImage::Level level = ramp.image->level(0);
  const int width = ramp.image->width();
  // One row only, and the width is bounded because the fill below writes up to padded[width + 2].
  if (level.height != 1 || level.width <= 0 || width <= 0 || width > FalloffProgram::kMaxRamp) return std::nullopt;
  FalloffProgram out;
  const effects::Uniforms u{node.uniforms.data()};
  out.correction = u.f(0);
  const effects::float4 color = u.f4(4);
  // Rounds to the nearest 8-bit step: 0.5 gives floor(128) / 255, about 0.502.
  const auto byte = [](float v) { return std::floor(v * 255 + 0.5f) / 255; };
  out.premul[0] = byte(color.r * color.a);
  out.premul[1] = byte(color.g * color.a);
  out.premul[2] = byte(color.b * color.a);
  out.premul[3] = byte(color.a);
  out.rampWidth = width;
  constexpr float kUnit = 1.f / 255.f;
  const uint8_t* texels = ramp.image->rgba();
  for (int i = 0; i < width; ++i) out.padded[i + 1] = float(texels[size_t(i) * 4 + 3]) * kUnit;
  // Repeated ends stand in for the clamp tiling: alphas a, b become a, a, b, b, b.
  out.padded[0] = out.padded[1];
  out.padded[width + 1] = out.padded[width + 2] = out.padded[width];
  return out;
}

const FalloffRowKernels* falloffRowKernels(lanes::Target target) {
  // Null for the scalar target, so callers must check.
  if (target == lanes::Target::kScalar) return nullptr;
  return &TARVO_LANES_PICK(target, kFalloffRowKernels);
}

}  // namespace tarvo::raster
