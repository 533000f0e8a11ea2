// The effect library: every glass, material, coverage and shape program compiled the first
// time anyone asks for it, kept for the life of the module instance, and handed out by kind
// number (to scripts) or directly (to the native callers). A program that fails to compile
// writes its message once and stays null for good.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "gfx/runtime_effect.h"
#include "glass/effect_declarations.h"

namespace tarvo::render::glass {

using EffectRef = gfx::Ref<gfx::RuntimeEffect>;

// Turns a composed program into an effect, or says why it cannot.
class EffectCompiler {
 public:
  virtual ~EffectCompiler() = default;
  virtual gfx::RuntimeEffect::Result compile(const ComposedProgram& program) = 0;
};

// The module's compiler: a program runs through its native kernel in the effect registry;
// a program whose kernel is not there, or whose kernel takes another block, does not compile.
class RegistryCompiler final : public EffectCompiler {
 public:
  gfx::RuntimeEffect::Result compile(const ComposedProgram& program) override;
};

// Failure messages ("%s" stands for the compiler's text).
namespace messages {
constexpr const char* kMaterial = "tarvo: a glass material effect did not compile: %s\n";
constexpr const char* kAdaptiveForeground = "tarvo: the adaptive foreground did not compile: %s\n";
constexpr const char* kMaterialState = "tarvo: the material state did not compile: %s\n";
constexpr const char* kCrossfade = "tarvo: the material crossfade did not compile: %s\n";
constexpr const char* kTint = "tarvo: the material tint did not compile: %s\n";
constexpr const char* kContainerBody = "tarvo: containerBodyEffect did not compile: %s\n";
constexpr const char* kContainerEdge = "tarvo: containerEdgeEffect did not compile: %s\n";
constexpr const char* kRefractionLens = "tarvo: refractionLensEffect did not compile: %s\n";
constexpr const char* kRefractionEnds = "tarvo: refractionEndsEffect did not compile: %s\n";
constexpr const char* kLensFold = "tarvo: lensFoldEffect did not compile: %s\n";
constexpr const char* kAdaptiveInk = "tarvo: the adaptive ink filter did not compile: %s\n";
}  // namespace messages

// One compiled effect and whether it was attempted.
struct EffectSlot {
  EffectRef effect;
  std::uint8_t built = 0;
};

// Nine effects per shape family, in this order.
struct ShapeEffectSet {
  EffectRef downsample, warp, resample, material, fill, band, colorMatrix, variableBlur, coverage;
  std::uint8_t built = 0;
};

enum class ShapeFamily { kContinuous, kPopover, kGroup };

class EffectLibrary {
 public:
  // Writes one failure message (the module's standard error by default).
  using MessageSink = std::function<void(const std::string&)>;

  explicit EffectLibrary(EffectCompiler& compiler, MessageSink sink = {});

  // The effect of a kind 0 to 32 with a reference of its own; null for any other number or a
  // program that did not compile.
  EffectRef materialEffect(std::int32_t kind);
  // Compiles once per call; on failure writes the material message. The caller owns the result.
  EffectRef compileMaterialEffect(EffectProgram program);
  // The shape library and a body, compiled with the given message on failure.
  EffectRef compileGlassShader(const char* message, EffectProgram program);
  EffectRef continuousShapeEffect();
  // Compiled silently the first time the slot is asked for; a new reference every time.
  EffectRef cachedShaderEffect(EffectSlot& slot, EffectProgram program);

  void buildContinuousSet();
  void buildPopoverSet();
  void buildGroupSet();
  const ShapeEffectSet& set(ShapeFamily family) const;

  // The script functions' effects.
  EffectRef falloffCorrection() { return cachedShaderEffect(falloff_, EffectProgram::kFalloffCorrection); }
  EffectRef coverageAccumulate() { return cachedShaderEffect(coverageAccumulate_, EffectProgram::kCoverageAccumulate); }
  // Both variants are built by the first call (light first); fatal when either fails.
  EffectRef legacyVibrancy(bool dark);
  // Compiled by the glass renderer with the material message.
  EffectRef popoverShadowEffect();
  // The slots the glass renderer and the morph share with the kind accessor.
  EffectRef refractionEffect(bool ends);
  EffectRef fieldBlurEffect() { return cachedShaderEffect(fieldBlur_, EffectProgram::kFieldBlur); }
  // The slot that ink drawing and its script function share.
  EffectSlot& adaptiveInkSlot() { return adaptiveInk_; }
  // The shared slot's filter effect, compiled by the first call (a failure is reported once and
  // is final); a new reference, or null.
  EffectRef adaptiveInkFilter() { return once(adaptiveInk_, messages::kAdaptiveInk, EffectProgram::kAdaptiveInk); }
  // The adaptive ink filter made into a colour filter with ink as its child; null without the
  // filter or the ink.
  gfx::Ref<gfx::ColorFilter> adaptiveInkColorFilter(const gfx::Ref<gfx::Shader>& ink);

 private:
  EffectRef compileWith(const char* message, EffectProgram program);
  EffectRef once(EffectSlot& slot, const char* message, EffectProgram program);
  void report(const char* message, const std::string& error);

  EffectCompiler& compiler_;
  MessageSink sink_;
  ShapeEffectSet continuous_, popover_, group_;
  EffectSlot glassBody_, continuousShape_, adaptiveForeground_, materialState_, crossfade_, tint_;
  EffectSlot containerBody_, containerEdge_, lensFold_, refractionLens_, refractionEnds_;
  EffectSlot shapePairField_, fieldWarp_, fieldBlur_, popoverShadow_;
  EffectSlot falloff_, coverageAccumulate_, adaptiveInk_;
  EffectSlot vibrancyDark_, vibrancyLight_;
};

}  // namespace tarvo::render::glass
