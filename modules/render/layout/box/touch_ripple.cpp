/*
 * Draws one frame of a ripple by turning a TouchRipple into the shader program's uniform block and
 * filling a single circle with that shader. paintTouchRipple checks its input, gets the block from
 * touchRippleUniforms, builds the shader and draws it. Nothing is kept between frames: progress
 * and phase arrive with each call, so one effect from makeTouchRippleEffect can serve them all.
 */
#include "layout/box/touch_ripple.h"

#include <cmath>
#include <cstring>
#include <string>

#include "gfx/shaders.h"

namespace tarvo::render::box {
namespace {

constexpr double kPi = 3.1415926535897932384626;

// Fills a zeroed block through the slots the effect declares. A name that isn't declared, or has
// another size, is skipped silently and its bytes stay 0.
class UniformWriter {
 public:
  UniformWriter(const gfx::RuntimeEffect& effect) : slots_(effect.uniforms()), block_(effect.uniformSize(), 0) {}
  void set(const char* name, std::initializer_list<double> values) {
    const std::uint32_t size = static_cast<std::uint32_t>(values.size() * 4);
    for (const gfx::UniformSlot& slot : slots_) {
      if (slot.name != name || slot.size != size) continue;
      std::uint32_t offset = slot.offset;
      for (double v : values) {
        const float f = static_cast<float>(v);
        std::memcpy(block_.data() + offset, &f, 4);
        offset += 4;
      }
      return;
    }
  }
  // Moves the block out, so the writer must not be used afterwards.
  std::vector<std::uint8_t> take() { return std::move(block_); }

 private:
  std::vector<gfx::UniformSlot> slots_;
  std::vector<std::uint8_t> block_;
};

}  // namespace

std::vector<std::uint8_t> touchRippleUniforms(const gfx::RuntimeEffect& effect, const TouchRipple& r) {
  // R and H are the box's width and height in device pixels. Both are divisors below, so a direct
  // caller must pass sizes and a scale above 0, as paintTouchRipple makes sure of.
  const double R = r.width * r.scale, H = r.height * r.scale, f = r.phase;
  UniformWriter u(effect);
  u.set("in_origin", {R / 2, H / 2});
  u.set("in_touch", {r.touchX * r.scale, r.touchY * r.scale});
  u.set("in_progress", {r.progress});
  u.set("in_maxRadius", {r.radius * r.scale * 2.3});
  u.set("in_resolutionScale", {1 / R, 1 / H});
  u.set("in_noiseScale", {2.1 / R, 2.1 / H});
  u.set("in_hasMask", {0});
  u.set("in_noisePhase", {f * 0.001});
  u.set("in_turbulencePhase", {f});
  u.set("in_tCircle1", {0.75 + 0.01 * f * 0.6785569656238398, 0.75 + 0.01 * f * 0.7345477822465786});
  u.set("in_tCircle2", {0.3 - 0.0066 * f * 0.7807069511324468, 0.3 - 0.0066 * f * 0.6248973167276999});
  u.set("in_tCircle3", {1.5 - 0.0066 * f * 0.8653239416229414, 1.5 - 0.0066 * f * 0.5012130046737978});
  // A full turn takes 256 units of phase, since 256 x pi / 128 = 2 pi. The second angle runs
  // backwards from 2 pi while the others run forwards.
  const double a1 = f * kPi / 128 + 5.340707511102648;
  const double a2 = 2 * kPi - f * kPi / 128;
  const double a3 = f * kPi / 128 + 8.63937979737193;
  u.set("in_tRotation1", {std::cos(a1), std::sin(a1)});
  u.set("in_tRotation2", {std::cos(a2), std::sin(a2)});
  u.set("in_tRotation3", {std::cos(a3), std::sin(a3)});
  u.set("in_color", {r.color[0], r.color[1], r.color[2], r.color[3]});
  u.set("in_sparkleColor", {1, 1, 1, static_cast<double>(141.f / 255.f)});
  return u.take();
}

std::int32_t paintTouchRipple(gfx::Canvas* canvas, const gfx::RuntimeEffect* effect, const TouchRipple& r) {
  // The negated comparisons also refuse NaN, for which "> 0" is false.
  if (canvas == nullptr || !(r.width > 0) || !(r.height > 0) || !(r.radius > 0) || !(r.scale > 0)) return 0;
  if (effect == nullptr) return 0;
  // The mask child is never sampled here (in_hasMask is 0); a declared child the caller
  // leaves unset samples as transparent black.
  std::vector<gfx::Ref<gfx::Shader>> children;
  for (std::size_t i = 0; i < effect->descriptor().children.size(); ++i)
    children.push_back(gfx::ColorShader::make({0, 0, 0, 0}));
  // The uniforms are in device pixels but the canvas draws in units, so the shader is shrunk by
  // the scale. At scale 2, the unit point (100, 50) reaches the program as (200, 100), which is
  // in_origin for a 200 x 100 box.
  const gfx::Matrix local = gfx::Matrix::scale(static_cast<float>(1 / r.scale), static_cast<float>(1 / r.scale));
  gfx::Ref<gfx::Shader> shader =
      effect->makeShader(touchRippleUniforms(*effect, r), std::move(children), &local, nullptr);
  if (!shader) return 0;
  gfx::Paint paint;
  paint.setAntiAlias(true);
  paint.setShader(std::move(shader));
  // The translation makes the box's corner the origin, which the uniforms assume too; the restore
  // keeps it from leaking into later draws.
  canvas->save();
  canvas->translate(static_cast<float>(r.x), static_cast<float>(r.y));
  canvas->drawCircle(static_cast<float>(r.width / 2), static_cast<float>(r.height / 2), static_cast<float>(r.radius),
                     paint);
  canvas->restore();
  return 1;
}

gfx::Ref<gfx::RuntimeEffect> makeTouchRippleEffect(std::string* error) {
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectTouchRipple);
  // The message is written only on failure, and a caller that doesn't want it may pass null.
  if (!made.effect && error) *error = made.error;
  return std::move(made.effect);
}

}  // namespace tarvo::render::box
