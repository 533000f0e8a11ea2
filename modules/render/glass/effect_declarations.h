// The glass, material, coverage and shape programs as declarations: which uniforms and
// children each program declares, assembled from the named pieces several programs share,
// in the order the pieces are joined. A program's uniform block layout follows from these
// declarations (packed, four bytes per float component), so the sizes callers fill and
// check come from one place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/effect_programs.h"

namespace tarvo::render::glass {

// Every program the effect library can make. The first 33 are the script-visible kinds, in
// kind order; the rest are used only by native callers.
enum class EffectProgram : std::int32_t {
  kLevelDownsample = 0,
  kLevelResample,
  kContinuousMaterial,
  kContinuousFill,
  kContinuousBand,
  kColorMatrixBlender,
  kVariableBlur,
  kGlassBody,
  kContinuousWarp,
  kContinuousShape,
  kAdaptiveForeground,
  kMaterialState,
  kMaterialCrossfade,
  kMaterialTint,
  kContainerBody,
  kContainerEdge,
  kRefractionLens,
  kRefractionEnds,
  kLensFold,
  kPopoverMaterial,
  kPopoverFill,
  kPopoverBand,
  kPopoverWarp,
  kContinuousCoverage,
  kPopoverCoverage,
  kShapePairField,
  kFieldWarp,
  kFieldBlur,
  kGroupMaterial,
  kGroupFill,
  kGroupBand,
  kGroupWarp,
  kGroupCoverage,
  kPopoverShadow,
  kAdaptiveInk,
  kLegacyVibrancyDark,
  kLegacyVibrancyLight,
  kFalloffCorrection,
  kCoverageAccumulate,
};
constexpr std::int32_t kEffectProgramCount = 39;
constexpr std::int32_t kScriptKindCount = 33;

// Program ids of the effect registry for these programs: base + program number.
constexpr std::uint32_t kEffectProgramIdBase = 0x100;

// What one piece (a header, a library of functions, a selector or a body) declares.
struct PieceDeclarations {
  const char* name;
  std::vector<gfx::UniformDescriptor> uniforms;
  std::vector<const char*> children;
  // The body's first statement is the shape sample that the group family rewrites.
  bool startsWithShapeSample = false;
  // Rewritten for the group family: the first sample reads the group field.
  bool groupSample = false;
};

// A program as assembled: its descriptor (uniforms and children in declaration order), the
// pieces it was joined from, and whether its shape sample reads the group field.
struct ComposedProgram {
  EffectProgram program;
  gfx::EffectDescriptor descriptor;
  std::vector<std::string> pieces;
  bool groupSample = false;
};

// The program's composition (built once, kept for the process: the declarations are constants).
const ComposedProgram& composedProgram(EffectProgram program);

// The group rewrite of a body: its first shape sample reads the group field instead (and
// returns transparent where the drawing does not own the pixel). Fatal ("group material body
// has no shape sample") for a body without one.
PieceDeclarations groupShapeSample(const PieceDeclarations& body);

// Composes a program from its pieces, in order (exposed for the rewrite's tests).
ComposedProgram compose(EffectProgram program, const char* name, gfx::EffectKind kind,
                        const std::vector<const PieceDeclarations*>& pieces);

// The pieces, by name, for the composition tests.
namespace pieces {
const PieceDeclarations& materialBody();
const PieceDeclarations& fillBody();
}  // namespace pieces

}  // namespace tarvo::render::glass
