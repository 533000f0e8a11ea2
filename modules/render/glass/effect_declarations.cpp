/*
 * Describes each effect program as an ordered list of pieces, where a piece names the uniforms and
 * child inputs it declares. build picks the pieces for a program, compose joins their declarations
 * into one descriptor, and composedProgram builds the whole table on first use and then only
 * indexes it. Piece order decides the order of uniforms and children in the descriptor, so moving
 * a piece shifts everything declared after it. Group programs use copies of the shared bodies made
 * by groupShapeSample.
 */
#include "glass/effect_declarations.h"

#include "runtime/fatal.h"

namespace tarvo::render::glass {

namespace {

using gfx::EffectKind;
using gfx::UniformType;
constexpr UniformType F1 = UniformType::kFloat, F2 = UniformType::kFloat2, F3 = UniformType::kFloat3,
                      F4 = UniformType::kFloat4, F22 = UniformType::kFloat2x2, F33 = UniformType::kFloat3x3;

// Pieces that declare functions or constants only still take part in the order.
const PieceDeclarations kShapeLibrary{"shape library", {}, {}};
const PieceDeclarations kPopoverLibrary{"popover library", {}, {}};
const PieceDeclarations kGroupField{"group field", {}, {}};
const PieceDeclarations kContinuousSelector{"continuous selector", {}, {}};
const PieceDeclarations kPopoverSelector{"popover selector", {}, {}};
// Unlike the other two selectors, this one declares a child, so its place in a piece list affects
// the child order.
const PieceDeclarations kFieldSelector{"field selector", {}, {"field"}};
const PieceDeclarations kLevelSampling{"level sampling", {}, {}};
// The name of a switch piece is the very line it declares, newline included, and compose copies it
// into the program's piece list. A program that uses level sampling takes one of this pair just
// ahead of it.
const PieceDeclarations kNormalizeEdgesOn{"const bool normalizeEdges = true;\n", {}, {}};
const PieceDeclarations kNormalizeEdgesOff{"const bool normalizeEdges = false;\n", {}, {}};
const PieceDeclarations kDarkOn{"const bool dark = true;\n", {}, {}};
const PieceDeclarations kDarkOff{"const bool dark = false;\n", {}, {}};

const PieceDeclarations kCentreHeader{"centre header", gfx::centreHeaderUniforms(), {}};
// Has the same uniforms as the centre header and adds a child. A program should take one or the
// other, since compose does not merge duplicates and the uniforms would be listed twice.
const PieceDeclarations kSourceHeader{"source header", gfx::centreHeaderUniforms(), {"source"}};
const PieceDeclarations kArrowHeader{"arrow header", gfx::arrowHeaderUniforms(), {}};
const PieceDeclarations kGroupHeader{"group header", gfx::groupHeaderUniforms(), {}};
// Comes first in each program that uses it, which makes level0 child 0 and atlas child 1 there.
// Children of later pieces follow, such as maskImage at 2 in the variable blur.
const PieceDeclarations kLevelHeader{"level header", gfx::levelHeaderUniforms(), {"level0", "atlas"}};
const PieceDeclarations kMaterialHeader{"material header", gfx::materialHeaderUniforms(), {}};
const PieceDeclarations kMaskHeader{"mask header", gfx::maskHeaderUniforms(), {"maskImage"}};
// Shared by the four warp programs. Its src is child 0 in each of them, because no piece placed
// before it declares a child.
const PieceDeclarations kWarpHeader{
    "warp header",
    {{"toPoints", F22}, {"toPointsB", F2}, {"toDevice", F22}, {"toDeviceB", F2}, {"warp", F4}, {"warpRotation", F4}},
    {"src"}};

// Bodies.
const PieceDeclarations kMaterialBody{"material body", {}, {}, true};
const PieceDeclarations kFillBody{"fill body", {{"fillOffset", F1}}, {}, true};
const PieceDeclarations kBandBody{
    "band body", {{"dir", F2}, {"heights", F4}, {"spreads", F4}, {"amounts", F4}, {"curvature", F1}}, {}, true};
const PieceDeclarations kCoverageBody{"coverage body", {{"opacity", F1}}, {}, true};
// Has no shape sample mark, so it must not be passed to groupShapeSample; the group warp uses it
// as it stands.
const PieceDeclarations kWarpBody{"warp body", {}, {}};
const PieceDeclarations kVariableBlurBody{"variable blur body", {}, {}};
const PieceDeclarations kDownsampleBody{"downsample body", {{"origin", F2}, {"f", F1}, {"o", F1}}, {"src"}};
const PieceDeclarations kResampleBody{"resample body", {{"srcSize", F2}, {"dstSize", F2}}, {"src"}};
const PieceDeclarations kColorMatrixBody{
    "colour matrix body", {{"m", F33}, {"bias", F3}, {"alphaRow", F4}, {"alphaBias", F1}, {"clampRgb", F1}}, {}};
const PieceDeclarations kContinuousShapeBody{"continuous shape coverage body", {}, {}};
const PieceDeclarations kShapePairFieldBody{"shape pair field body",
                                            {{"firstRect", F4},
                                             {"firstCorner", F4},
                                             {"secondRect", F4},
                                             {"secondCorner", F4},
                                             {"deviceScale", F1},
                                             {"fieldPadding", F1}},
                                            {}};
const PieceDeclarations kFieldBlurBody{
    "field blur body", {{"sampling", F4}, {"offsets", F4, 4}, {"weights", F4, 2}}, {"fieldInput"}};
const PieceDeclarations kPopoverShadowBody{"popover shadow body",
                                           {{"center", F2},
                                            {"halfSize", F2},
                                            {"radius", F1},
                                            {"arrowBase", F4},
                                            {"arrowProfile", F4},
                                            {"shadow", F4},
                                            {"band", F2},
                                            {"px", F1}},
                                           {}};

// Must stay above the bodies that copy it, because objects in one file are initialised in the
// order they are defined. The three bodies below share it, so their backdrops sit at the same
// child positions, bg at 0 to narrowBg at 3.
const std::vector<const char*> kBackdropChildren{"bg", "sharpBg", "materialProbeBg", "narrowBg"};

const PieceDeclarations kGlassBody{"glass body", gfx::glassBodyUniforms(), kBackdropChildren};
// The lens and the ends take the same uniforms and the same children, and the shape library adds
// none, so the two refraction programs have descriptors of equal layout.
const PieceDeclarations kRefractionLensBody{"refraction lens body", gfx::glassBodySharedUniforms(), kBackdropChildren};
const PieceDeclarations kRefractionEndsBody{"refraction ends body", gfx::glassBodySharedUniforms(), kBackdropChildren};
const PieceDeclarations kContainerBodyBody{"container body", gfx::containerBodyUniforms(), {}};
const PieceDeclarations kContainerEdgeBody{"container edge", gfx::containerEdgeUniforms(), {}};
const PieceDeclarations kLensFoldBody{"lens fold", gfx::lensFoldUniforms(), {"content"}};
const PieceDeclarations kTintBody{
    "material tint", {{"iLightTint", F4}, {"iDarkTint", F4}, {"iLightAppearance", F1}}, {}};
const PieceDeclarations kCrossfadeBody{"material crossfade", {{"iLightAppearance", F1}}, {"lightPaint", "darkPaint"}};
const PieceDeclarations kAdaptiveForegroundBody{"adaptive foreground",
                                                {{"iScreenPixelPos", F2},
                                                 {"iForegroundOffset", F2},
                                                 {"iLocalToPixelX", F2},
                                                 {"iLocalToPixelY", F2},
                                                 {"iLightMaterialForeground", F3},
                                                 {"iDarkMaterialForeground", F3},
                                                 {"iLightAppearance", F1}},
                                                {"sharpBg"}};
const PieceDeclarations kMaterialStateBody{"material state",
                                           {{"iSize", F2},
                                            {"iScreenPixelPos", F2},
                                            {"iLocalToPixelX", F2},
                                            {"iLocalToPixelY", F2},
                                            {"iLightAppearance", F1},
                                            {"iHasSharedMaterialProbe", F1},
                                            {"iSharedMaterialProbeSize", F2},
                                            {"iMaterialSwitchLuma", F2},
                                            {"iMaterialFollowsAppearance", F1},
                                            {"iElapsedSeconds", F1},
                                            {"iDebounceSeconds", F1},
                                            {"iTransitionSeconds", F1},
                                            {"iThrottleSeconds", F1}},
                                           {"sharpBg", "materialProbeBg", "previousState"}};
const PieceDeclarations kAdaptiveInkBody{"adaptive ink", {}, {"ink"}};
const PieceDeclarations kLegacyVibrancyBody{"legacy vibrancy", {}, {}};
const PieceDeclarations kFalloffBody{"falloff correction", {{"correction", F1}, {"color", F4}}, {"falloff"}};
const PieceDeclarations kCoverageAccumulateBody{
    "coverage accumulate", {{"opacity", F1}, {"erase", F1}}, {"coverage", "prior"}};

// Indexed by the numeric value of EffectProgram, so the order must follow the enum; the order of
// the cases in build does not matter. A new program needs its name at the matching position: a
// name missing at the end would leave a null pointer, while one put in the wrong place would shift
// the names after it.
const char* const kNames[kEffectProgramCount] = {
    "levelDownsampleEffect",      "levelResampleEffect",     "continuousMaterialEffect", "continuousFillEffect",
    "continuousBandEffect",       "colorMatrixBlender",      "variableBlurEffect",       "glassBodyEffect",
    "continuousWarpEffect",       "continuousShapeEffect",   "adaptiveForegroundEffect", "materialStateEffect",
    "materialCrossfadeEffect",    "materialTintEffect",      "containerBodyEffect",      "containerEdgeEffect",
    "refractionLensEffect",       "refractionEndsEffect",    "lensFoldEffect",           "popoverMaterialEffect",
    "popoverFillEffect",          "popoverBandEffect",       "popoverWarpEffect",        "continuousCoverageEffect",
    "popoverCoverageEffect",      "shapePairFieldEffect",    "fieldWarpEffect",          "fieldBlurEffect",
    "groupMaterialEffect",        "groupFillEffect",         "groupBandEffect",          "groupWarpEffect",
    "groupCoverageEffect",        "popoverShadowEffect",     "adaptiveInkFilter",        "legacyVibrancyBlenderDark",
    "legacyVibrancyBlenderLight", "falloffCorrectionEffect", "coverageAccumulateEffect"};

using Pieces = std::vector<const PieceDeclarations*>;

// Chooses the kind and the pieces of one program and hands them to compose. The kind falls back to
// shader, so a new blender or colour filter must be added to the first switch as well as to the
// second.
ComposedProgram build(EffectProgram program) {
  const auto kind = [](EffectProgram p) {
    switch (p) {
      case EffectProgram::kColorMatrixBlender:
      case EffectProgram::kLegacyVibrancyDark:
      case EffectProgram::kLegacyVibrancyLight: return EffectKind::kBlender;
      case EffectProgram::kAdaptiveInk: return EffectKind::kColorFilter;
      default: return EffectKind::kShader;
    }
  }(program);
  // The three shape families' prefixes.
  const Pieces continuousPrefix{&kCentreHeader, &kShapeLibrary, &kContinuousSelector};
  // The arrow header follows the centre header, so the popover programs begin with the same
  // uniforms as the continuous ones and the arrow's come after them.
  const Pieces popoverPrefix{&kCentreHeader, &kArrowHeader, &kShapeLibrary, &kPopoverLibrary, &kPopoverSelector};
  const Pieces groupPrefix{&kCentreHeader, &kGroupHeader, &kShapeLibrary, &kGroupField};
  // Static, so the four rewrites happen once and not on every build. They run on the first call
  // whichever program is asked for, so an unmarked body would fail at once and not only when a
  // group program is built.
  static const PieceDeclarations groupMaterial = groupShapeSample(kMaterialBody);
  static const PieceDeclarations groupFill = groupShapeSample(kFillBody);
  static const PieceDeclarations groupBand = groupShapeSample(kBandBody);
  static const PieceDeclarations groupCoverage = groupShapeSample(kCoverageBody);
  // Takes the prefix by value, so appending to it leaves the family's own prefix unchanged.
  const auto with = [](Pieces prefix, std::initializer_list<const PieceDeclarations*> rest) {
    prefix.insert(prefix.end(), rest);
    return prefix;
  };
  Pieces pieces;
  // There is no default: a program without a case would keep an empty piece list and get a
  // descriptor with no uniforms or children.
  switch (program) {
    case EffectProgram::kLevelDownsample: pieces = {&kDownsampleBody}; break;
    case EffectProgram::kLevelResample: pieces = {&kResampleBody}; break;
    case EffectProgram::kColorMatrixBlender: pieces = {&kColorMatrixBody}; break;
    // The prefix cannot serve here, because the level header goes before the centre header and the
    // material header comes between that and the shape library.
    case EffectProgram::kContinuousMaterial:
      pieces = {&kLevelHeader,        &kCentreHeader,      &kMaterialHeader, &kShapeLibrary,
                &kContinuousSelector, &kNormalizeEdgesOff, &kLevelSampling,  &kMaterialBody};
      break;
    case EffectProgram::kContinuousFill: pieces = with(continuousPrefix, {&kFillBody}); break;
    case EffectProgram::kContinuousBand: pieces = with(continuousPrefix, {&kBandBody}); break;
    case EffectProgram::kContinuousCoverage: pieces = with(continuousPrefix, {&kCoverageBody}); break;
    case EffectProgram::kContinuousWarp: pieces = with(continuousPrefix, {&kWarpHeader, &kWarpBody}); break;
    // Samples levels like the materials but with edge normalisation switched on, and it needs no
    // shape pieces, since a mask image takes their place among its inputs.
    case EffectProgram::kVariableBlur:
      pieces = {&kLevelHeader, &kMaskHeader, &kNormalizeEdgesOn, &kLevelSampling, &kVariableBlurBody};
      break;
    // The two libraries declare nothing, so the body's own uniforms start at position 0 even
    // though it is listed last.
    case EffectProgram::kGlassBody: pieces = {&kShapeLibrary, &kPopoverLibrary, &kGlassBody}; break;
    case EffectProgram::kContinuousShape: pieces = {&kSourceHeader, &kShapeLibrary, &kContinuousShapeBody}; break;
    case EffectProgram::kAdaptiveForeground: pieces = {&kAdaptiveForegroundBody}; break;
    case EffectProgram::kMaterialState: pieces = {&kMaterialStateBody}; break;
    case EffectProgram::kMaterialCrossfade: pieces = {&kCrossfadeBody}; break;
    case EffectProgram::kMaterialTint: pieces = {&kTintBody}; break;
    case EffectProgram::kContainerBody: pieces = {&kContainerBodyBody}; break;
    case EffectProgram::kContainerEdge: pieces = {&kContainerEdgeBody}; break;
    case EffectProgram::kRefractionLens: pieces = {&kShapeLibrary, &kRefractionLensBody}; break;
    case EffectProgram::kRefractionEnds: pieces = {&kShapeLibrary, &kRefractionEndsBody}; break;
    case EffectProgram::kLensFold: pieces = {&kLensFoldBody}; break;
    // The continuous material's list with the arrow header, popover library and popover selector
    // worked in. The material header's uniforms therefore start later than in the continuous
    // program, by as many as the arrow header declares.
    case EffectProgram::kPopoverMaterial:
      pieces = {&kLevelHeader,    &kCentreHeader,    &kArrowHeader,       &kMaterialHeader, &kShapeLibrary,
                &kPopoverLibrary, &kPopoverSelector, &kNormalizeEdgesOff, &kLevelSampling,  &kMaterialBody};
      break;
    case EffectProgram::kPopoverFill: pieces = with(popoverPrefix, {&kFillBody}); break;
    case EffectProgram::kPopoverBand: pieces = with(popoverPrefix, {&kBandBody}); break;
    case EffectProgram::kPopoverWarp: pieces = with(popoverPrefix, {&kWarpHeader, &kWarpBody}); break;
    case EffectProgram::kPopoverCoverage: pieces = with(popoverPrefix, {&kCoverageBody}); break;
    case EffectProgram::kShapePairField: pieces = {&kShapeLibrary, &kShapePairFieldBody}; break;
    // The warp header comes before the field selector, so the children are src, then field.
    // Swapping the two would move src to position 1, unlike in the other warps.
    case EffectProgram::kFieldWarp:
      pieces = {&kCentreHeader, &kShapeLibrary, &kWarpHeader, &kFieldSelector, &kWarpBody};
      break;
    case EffectProgram::kFieldBlur: pieces = {&kFieldBlurBody}; break;
    // No selector piece is listed; the group field stands where the other families have theirs,
    // and the body is the rewritten copy.
    case EffectProgram::kGroupMaterial:
      pieces = {&kLevelHeader, &kCentreHeader,      &kGroupHeader,   &kMaterialHeader, &kShapeLibrary,
                &kGroupField,  &kNormalizeEdgesOff, &kLevelSampling, &groupMaterial};
      break;
    case EffectProgram::kGroupFill: pieces = with(groupPrefix, {&groupFill}); break;
    case EffectProgram::kGroupBand: pieces = with(groupPrefix, {&groupBand}); break;
    // The warp reads the group field through the family's shapeSdf; it is not rewritten.
    case EffectProgram::kGroupWarp: pieces = with(groupPrefix, {&kWarpHeader, &kWarpBody}); break;
    case EffectProgram::kGroupCoverage: pieces = with(groupPrefix, {&groupCoverage}); break;
    case EffectProgram::kPopoverShadow: pieces = {&kShapeLibrary, &kPopoverLibrary, &kPopoverShadowBody}; break;
    case EffectProgram::kAdaptiveInk: pieces = {&kAdaptiveInkBody}; break;
    // The two vibrancy programs differ only in this switch piece, besides their id and name.
    case EffectProgram::kLegacyVibrancyDark: pieces = {&kDarkOn, &kLegacyVibrancyBody}; break;
    case EffectProgram::kLegacyVibrancyLight: pieces = {&kDarkOff, &kLegacyVibrancyBody}; break;
    case EffectProgram::kFalloffCorrection: pieces = {&kFalloffBody}; break;
    case EffectProgram::kCoverageAccumulate: pieces = {&kCoverageAccumulateBody}; break;
  }
  return compose(program, kNames[static_cast<int>(program)], kind, pieces);
}

}  // namespace

// Joins the pieces in the order given, without looking for duplicates or checking that they fit
// together. The pieces are copied into the result, so the pointers need to be valid only during
// the call.
ComposedProgram compose(EffectProgram program, const char* name, gfx::EffectKind kind,
                        const std::vector<const PieceDeclarations*>& pieces) {
  // The id is the base plus the enum value, so reordering the enum changes the ids as well as the
  // names.
  ComposedProgram out{
      program, {kEffectProgramIdBase + static_cast<std::uint32_t>(program), name, kind, {}, {}}, {}, false};
  for (const PieceDeclarations* piece : pieces) {
    // A rewritten body gets a prefix, for example "group sample, material body", so the list tells
    // it from the plain one.
    out.pieces.emplace_back(piece->groupSample ? std::string("group sample, ") + piece->name : piece->name);
    out.descriptor.uniforms.insert(out.descriptor.uniforms.end(), piece->uniforms.begin(), piece->uniforms.end());
    out.descriptor.children.insert(out.descriptor.children.end(), piece->children.begin(), piece->children.end());
    // One rewritten piece is enough to flag the program: the group fill is flagged, the group warp
    // is not.
    if (piece->groupSample) out.groupSample = true;
  }
  return out;
}

// Works on a copy, so the continuous and popover programs keep using the unchanged body. The
// uniforms and children carry over as they are. Since the mark is cleared in the copy, rewriting
// the result a second time would be fatal.
PieceDeclarations groupShapeSample(const PieceDeclarations& body) {
  if (!body.startsWithShapeSample) tarvo_native_fail("group material body has no shape sample");
  PieceDeclarations rewritten = body;
  // Only the first sample is rewritten; the body's later samples read the family's shapeSdf.
  rewritten.startsWithShapeSample = false;
  rewritten.groupSample = true;
  return rewritten;
}

// The first call builds every program, and the static table then lives until exit, so callers may
// keep the reference. The argument must be a real program, as the index is not range-checked.
const ComposedProgram& composedProgram(EffectProgram program) {
  static const auto table = [] {
    std::vector<ComposedProgram> all;
    // Programs are appended in enum order, which is what lets the enum value serve as the index.
    for (std::int32_t p = 0; p < kEffectProgramCount; ++p) all.push_back(build(static_cast<EffectProgram>(p)));
    return all;
  }();
  return table[static_cast<std::size_t>(program)];
}

namespace pieces {
// Gives out the plain body with its shape sample mark still set, so the result can be passed to
// groupShapeSample.
const PieceDeclarations& materialBody() { return kMaterialBody; }
const PieceDeclarations& fillBody() { return kFillBody; }
}  // namespace pieces

}  // namespace tarvo::render::glass
