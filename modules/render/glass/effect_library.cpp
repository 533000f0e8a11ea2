/*
 * Compiles effect programs when they are first asked for and keeps the results in slots and shape
 * sets owned by the library. A kind number from a script selects a slot or set member in
 * materialEffect, while native callers reach the same slots through their own accessors. Both
 * routes end in compileWith, which composes the program, hands it to the compiler and reports a
 * failure through the sink. The popover and group sets borrow four effects from the continuous
 * set, so that set has to be built before either of them.
 */
#include "glass/effect_library.h"

#include <cstdio>
#include <string_view>

#include "runtime/fatal.h"

namespace tarvo::render::glass {

namespace {

// Replaces only the first "%s", and inserts the error as plain text, so percent signs inside it
// are never interpreted. A message without the marker comes back unchanged.
std::string format(std::string_view message, const std::string& error) {
  std::string out(message);
  const auto at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, error);
  return out;
}

}  // namespace

gfx::RuntimeEffect::Result RegistryCompiler::compile(const ComposedProgram& program) {
  const gfx::EffectDescriptor& wanted = program.descriptor;
  const gfx::EffectDescriptor* kernel = gfx::findEffectDescriptor(wanted.id);
  if (!kernel) return {nullptr, std::string(wanted.name) + " has no native kernel"};
  // Compares the kind, the total block size and the number of children, but not uniform names or
  // their order. Changing a declaration so that its size differs from the kernel's turns the
  // program into a compile failure here.
  if (kernel->kind != wanted.kind || gfx::uniformBlockSize(*kernel) != gfx::uniformBlockSize(wanted) ||
      kernel->children.size() != wanted.children.size())
    return {nullptr, std::string(wanted.name) + "'s native kernel takes another uniform block or other children"};
  return gfx::RuntimeEffect::makeForProgram(wanted.id);
}

// The compiler is held by reference and must outlive the library. An empty sink is replaced by one
// that writes to standard error and flushes after each message.
EffectLibrary::EffectLibrary(EffectCompiler& compiler, MessageSink sink) : compiler_(compiler), sink_(std::move(sink)) {
  if (!sink_) {
    sink_ = [](const std::string& line) {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    };
  }
}

// A null message means the failure is silent: the caller just gets a null effect.
void EffectLibrary::report(const char* message, const std::string& error) {
  if (message) sink_(format(message, error));
}

EffectRef EffectLibrary::compileWith(const char* message, EffectProgram program) {
  auto result = compiler_.compile(composedProgram(program));
  if (!result.effect) report(message, result.error);
  return std::move(result.effect);
}

EffectRef EffectLibrary::compileMaterialEffect(EffectProgram program) {
  return compileWith(messages::kMaterial, program);
}

EffectRef EffectLibrary::compileGlassShader(const char* message, EffectProgram program) {
  return compileWith(message, program);
}

gfx::Ref<gfx::ColorFilter> EffectLibrary::adaptiveInkColorFilter(const gfx::Ref<gfx::Shader>& ink) {
  // The filter is requested before ink is checked, so a call with null ink still uses up the
  // slot's single compile attempt.
  const EffectRef filter = adaptiveInkFilter();
  if (!filter || !ink) return nullptr;
  return filter->makeColorFilter({}, {ink}, nullptr);
}

// The flag is set after the attempt whether or not it made an effect: a failure is final.
EffectRef EffectLibrary::once(EffectSlot& slot, const char* message, EffectProgram program) {
  // The message matters only on the attempt itself; later calls return the stored result, even a
  // null one, without reporting again.
  if (!slot.built) {
    slot.effect = compileWith(message, program);
    slot.built = 1;
  }
  return slot.effect;
}

EffectRef EffectLibrary::cachedShaderEffect(EffectSlot& slot, EffectProgram program) {
  return once(slot, nullptr, program);
}

EffectRef EffectLibrary::continuousShapeEffect() {
  return once(continuousShape_, nullptr, EffectProgram::kContinuousShape);
}

EffectRef EffectLibrary::popoverShadowEffect() {
  return once(popoverShadow_, messages::kMaterial, EffectProgram::kPopoverShadow);
}

EffectRef EffectLibrary::refractionEffect(bool ends) {
  return ends ? once(refractionEnds_, messages::kRefractionEnds, EffectProgram::kRefractionEnds)
              : once(refractionLens_, messages::kRefractionLens, EffectProgram::kRefractionLens);
}

// Has no built check of its own, so callers test the flag first. A second run would compile all
// nine again and replace them, while the popover and group sets kept the earlier shared objects.
void EffectLibrary::buildContinuousSet() {
  ShapeEffectSet& s = continuous_;
  s.downsample = compileMaterialEffect(EffectProgram::kLevelDownsample);
  s.warp = compileMaterialEffect(EffectProgram::kContinuousWarp);
  s.resample = compileMaterialEffect(EffectProgram::kLevelResample);
  s.material = compileMaterialEffect(EffectProgram::kContinuousMaterial);
  s.fill = compileMaterialEffect(EffectProgram::kContinuousFill);
  s.band = compileMaterialEffect(EffectProgram::kContinuousBand);
  s.colorMatrix = compileMaterialEffect(EffectProgram::kColorMatrixBlender);
  s.variableBlur = compileMaterialEffect(EffectProgram::kVariableBlur);
  s.coverage = compileMaterialEffect(EffectProgram::kContinuousCoverage);
  // Set even when some members are null, so a failed member is not retried by the guarded callers.
  s.built = 1;
}

namespace {

// Filled by position from braces, and every field has the same type, so a swapped pair would
// compile and put effects in the wrong members.
struct FamilyPrograms {
  EffectProgram warp, material, fill, band, coverage;
};

}  // namespace

// Needs the continuous set to be built already: the four shared references are copied once, and
// nulls copied too early would stay. Only the five family programs are compiled here.
static void buildFamily(EffectLibrary& library, const ShapeEffectSet& continuous, ShapeEffectSet& s,
                        const FamilyPrograms& programs) {
  // The shared members are the continuous set's objects, held by a further reference.
  s.downsample = continuous.downsample;
  s.resample = continuous.resample;
  s.colorMatrix = continuous.colorMatrix;
  s.variableBlur = continuous.variableBlur;
  s.warp = library.compileMaterialEffect(programs.warp);
  s.material = library.compileMaterialEffect(programs.material);
  s.fill = library.compileMaterialEffect(programs.fill);
  s.band = library.compileMaterialEffect(programs.band);
  s.coverage = library.compileMaterialEffect(programs.coverage);
  s.built = 1;
}

void EffectLibrary::buildPopoverSet() {
  if (!continuous_.built) buildContinuousSet();
  buildFamily(*this, continuous_, popover_,
              {EffectProgram::kPopoverWarp, EffectProgram::kPopoverMaterial, EffectProgram::kPopoverFill,
               EffectProgram::kPopoverBand, EffectProgram::kPopoverCoverage});
}

void EffectLibrary::buildGroupSet() {
  // If the popover set was built earlier, this is skipped and the group costs five compiles; as
  // the very first request it costs nine plus five, fourteen.
  if (!continuous_.built) buildContinuousSet();
  buildFamily(*this, continuous_, group_,
              {EffectProgram::kGroupWarp, EffectProgram::kGroupMaterial, EffectProgram::kGroupFill,
               EffectProgram::kGroupBand, EffectProgram::kGroupCoverage});
}

// Builds nothing: before the matching build call, the returned set has null members and built is
// 0. The reference points into the library, so a later build shows through it.
const ShapeEffectSet& EffectLibrary::set(ShapeFamily family) const {
  switch (family) {
    case ShapeFamily::kPopover: return popover_;
    case ShapeFamily::kGroup: return group_;
    case ShapeFamily::kContinuous: break;
  }
  return continuous_;
}

EffectRef EffectLibrary::legacyVibrancy(bool dark) {
  // Both variants are attempted and checked even though the caller wants one, so a failure in
  // either surfaces on the first call.
  if (!vibrancyLight_.built || !vibrancyDark_.built) {
    once(vibrancyLight_, nullptr, EffectProgram::kLegacyVibrancyLight);
    once(vibrancyDark_, nullptr, EffectProgram::kLegacyVibrancyDark);
    if (!vibrancyLight_.effect || !vibrancyDark_.effect)
      tarvo_native_fail("the legacy vibrancy blend effect did not compile");
  }
  return dark ? vibrancyDark_.effect : vibrancyLight_.effect;
}

// The literal numbers are EffectProgram values, so reordering that enum means changing these cases
// as well.
EffectRef EffectLibrary::materialEffect(std::int32_t kind) {
  if (kind >= 28 && kind <= 32) {
    if (!group_.built) buildGroupSet();
    switch (kind) {
      case 28: return group_.material;
      case 29: return group_.fill;
      case 30: return group_.band;
      case 31: return group_.warp;
      default: return group_.coverage;
    }
  }
  // Kind 23 is left out of this range because it is the continuous coverage, which needs no
  // popover build; the default below is therefore kind 24.
  if ((kind >= 19 && kind <= 22) || kind == 24) {
    if (!popover_.built) buildPopoverSet();
    switch (kind) {
      case 19: return popover_.material;
      case 20: return popover_.fill;
      case 21: return popover_.band;
      case 22: return popover_.warp;
      default: return popover_.coverage;
    }
  }
  switch (kind) {
    case 23:
      if (!continuous_.built) buildContinuousSet();
      return continuous_.coverage;
    case 14: return once(containerBody_, messages::kContainerBody, EffectProgram::kContainerBody);
    case 15: return once(containerEdge_, messages::kContainerEdge, EffectProgram::kContainerEdge);
    case 18: return once(lensFold_, messages::kLensFold, EffectProgram::kLensFold);
    case 16: return refractionEffect(false);
    case 17: return refractionEffect(true);
    case 25: return cachedShaderEffect(shapePairField_, EffectProgram::kShapePairField);
    case 26: return cachedShaderEffect(fieldWarp_, EffectProgram::kFieldWarp);
    case 27: return fieldBlurEffect();
    default: break;
  }
  // Kinds 0 to 13 and every unknown number: the continuous set, the glass body, the
  // continuous shape and the four appearance programs, all on the first request.
  if (!continuous_.built) buildContinuousSet();
  once(glassBody_, messages::kMaterial, EffectProgram::kGlassBody);
  // Held in a local because the accessor returns a reference by value and the table below needs an
  // address; the return copies the chosen entry before the local goes away.
  EffectRef shape = continuousShapeEffect();
  once(adaptiveForeground_, messages::kAdaptiveForeground, EffectProgram::kAdaptiveForeground);
  once(materialState_, messages::kMaterialState, EffectProgram::kMaterialState);
  once(crossfade_, messages::kCrossfade, EffectProgram::kMaterialCrossfade);
  once(tint_, messages::kTint, EffectProgram::kMaterialTint);
  // Tested after the builds, so a number such as -1 or 33 still triggers them and then yields
  // null. It also guards the table index below.
  if (kind < 0 || kind >= 14) return nullptr;
  // Ordered by kind number, not by member order in the set: warp is the second member of
  // ShapeEffectSet but sits at index 8 here, so kind 8 returns it.
  const EffectRef* list[14] = {&continuous_.downsample,     &continuous_.resample,
                               &continuous_.material,       &continuous_.fill,
                               &continuous_.band,           &continuous_.colorMatrix,
                               &continuous_.variableBlur,   &glassBody_.effect,
                               &continuous_.warp,           &shape,
                               &adaptiveForeground_.effect, &materialState_.effect,
                               &crossfade_.effect,          &tint_.effect};
  return *list[kind];
}

}  // namespace tarvo::render::glass
