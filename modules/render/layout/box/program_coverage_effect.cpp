/*
 * Adapts a runtime effect from the drawing layer to the coverage effect interface used by the box
 * code. The factory asks for the continuous-shape program and wraps it only if it was made; the
 * wrapper copies the uniform layout and child names once, then forwards shader creation to the
 * effect it holds.
 */
#include "layout/box/program_coverage_effect.h"

#include "gfx/runtime_effect.h"

namespace tarvo::render::box {
namespace {

class ProgramCoverageEffect final : public CoverageEffect {
 public:
  // The effect must not be null. The body reads effect_, since the parameter has already been
  // moved from.
  explicit ProgramCoverageEffect(gfx::Ref<gfx::RuntimeEffect> effect) : effect_(std::move(effect)) {
    for (const gfx::UniformSlot& slot : effect_->uniforms()) uniforms_.push_back({slot.name, slot.offset, slot.size});
    for (const char* child : effect_->descriptor().children) children_.emplace_back(child);
  }
  const std::vector<Uniform>& uniforms() const override { return uniforms_; }
  const std::vector<std::string>& children() const override { return children_; }
  std::size_t uniformSize() const override { return effect_->uniformSize(); }
  gfx::Ref<gfx::Shader> makeShader(std::vector<std::uint8_t> uniforms,
                                   std::vector<gfx::Ref<gfx::Shader>> children) const override {
    // The message is dropped; callers get only the returned shader.
    std::string error;
    return effect_->makeShader(std::move(uniforms), std::move(children), nullptr, &error);
  }

 private:
  gfx::Ref<gfx::RuntimeEffect> effect_;
  std::vector<Uniform> uniforms_;
  std::vector<std::string> children_;
};

}  // namespace

gfx::Ref<CoverageEffect> makeContinuousShapeEffect(std::string* error) {
  auto made = gfx::RuntimeEffect::makeForProgram(gfx::kEffectContinuousShape);
  if (!made.effect) {
    // The error pointer is optional, and success leaves its string untouched.
    if (error) *error = made.error;
    return nullptr;
  }
  return gfx::makeRef<ProgramCoverageEffect>(std::move(made.effect));
}

}  // namespace tarvo::render::box
