/*
 * Fills GlassUniforms from a raw uniform block. Four tables, one per value type, pair uniform
 * names with members; the names are resolved to byte offsets once, and each construction then
 * copies values by offset without any name lookup. The merge arrays and the arrow's two vectors
 * sit outside the tables and are read separately. The offsets come from the body program's
 * declaration, so another program's block can be read this way only as far as it shares that
 * layout.
 */
#include "raster/effects/glass_uniforms.h"

#include "raster/effects/glass_kernels.h"
#include "raster/effects/uniform_names.h"

#include <array>
#include <cmath>

namespace tarvo::raster::effects::glass {
namespace {

// The body program's number: its declaration holds the block the refraction programs share
// (theirs ends before the arrow).
constexpr uint32_t kGlassBodyProgramId = kGlassProgramIdBase + 7;

// One table row: a uniform's name and the member its value goes to. The member pointer carries T,
// so a row put in a table of another type does not compile.
template <class T>
struct Field {
  const char* name;
  T GlassUniforms::*member;
};

// Each row supplies both the name behind an offset and the destination of the value, so rows can
// be reordered freely. A new float uniform takes a row here, a float member in GlassUniforms and a
// declaration in the body program; the finite check then covers it too, as it walks the same rows.
constexpr Field<float> kFloatFields[] = {
    {"iRadius", &GlassUniforms::radius},
    {"iBodyOpacity", &GlassUniforms::bodyOpacity},
    {"iThickness", &GlassUniforms::thickness},
    {"iLightIntensity", &GlassUniforms::lightIntensity},
    {"iAmbientStrength", &GlassUniforms::ambientStrength},
    {"iInteractionIntensity", &GlassUniforms::interactionIntensity},
    {"iChromaticAberration", &GlassUniforms::chromaticAberration},
    {"iRefractionInset", &GlassUniforms::refractionInset},
    {"iLensStrength", &GlassUniforms::lensStrength},
    {"iRefractionExponent", &GlassUniforms::refractionExponent},
    {"iMagnification", &GlassUniforms::magnification},
    {"iPixelsPerPoint", &GlassUniforms::pixelsPerPoint},
    {"iVibrancy", &GlassUniforms::vibrancy},
    {"iCapturePadding", &GlassUniforms::capturePadding},
    {"iAdaptiveContrast", &GlassUniforms::adaptiveContrast},
    {"iLightAppearance", &GlassUniforms::lightAppearance},
    {"iMeasuredTransfer", &GlassUniforms::measuredTransfer},
    {"iEdgeAmbient", &GlassUniforms::edgeAmbient},
    {"iHasSharedMaterialProbe", &GlassUniforms::hasSharedMaterialProbe},
    {"iVibrancyRec709", &GlassUniforms::vibrancyRec709},
    {"iRimWidth", &GlassUniforms::rimWidth},
    {"iRimChroma", &GlassUniforms::rimChroma},
    {"iContinuousCorners", &GlassUniforms::continuousCorners},
    {"iContourSlope", &GlassUniforms::contourSlope},
    {"iReflectionPersistence", &GlassUniforms::reflectionPersistence},
    {"iReflectionDirection", &GlassUniforms::reflectionDirection},
    {"iReflectionOpacity", &GlassUniforms::reflectionOpacity},
    {"iDarkContextLean", &GlassUniforms::darkContextLean},
    {"iDetailLift", &GlassUniforms::detailLift},
    {"iAccessBody", &GlassUniforms::accessBody},
    {"iBodyLiftExcludedRadius", &GlassUniforms::bodyLiftExcludedRadius},
    {"iRefractionZone", &GlassUniforms::refractionZone},
    {"iRefractionSharpShare", &GlassUniforms::refractionSharpShare},
    {"iMergeCount", &GlassUniforms::mergeCount},
    {"iMergeSpacing", &GlassUniforms::mergeSpacing},
};
// Each value is read as two consecutive floats, the second 4 bytes after the first.
constexpr Field<v2> kPairFields[] = {
    {"iSize", &GlassUniforms::size},
    {"iLightDir", &GlassUniforms::lightDir},
    {"iMagnifyCentre", &GlassUniforms::magnifyCentre},
    {"iScreenPixelPos", &GlassUniforms::screenPixelPos},
    {"iImgSize", &GlassUniforms::imgSize},
    {"iLocalToPixelX", &GlassUniforms::localToPixelX},
    {"iLocalToPixelY", &GlassUniforms::localToPixelY},
    {"iVisibleMin", &GlassUniforms::visibleMin},
    {"iVisibleMax", &GlassUniforms::visibleMax},
    {"iSharedMaterialProbeSize", &GlassUniforms::sharedMaterialProbeSize},
    {"iBodyLift", &GlassUniforms::bodyLift},
    {"iLobeBody", &GlassUniforms::lobeBody},
    {"iLobeEnd", &GlassUniforms::lobeEnd},
    {"iContourKnee", &GlassUniforms::contourKnee},
    {"iContourHighlightAxis", &GlassUniforms::contourHighlightAxis},
    {"iRefractionSampleOffset", &GlassUniforms::refractionSampleOffset},
    {"iBodyLiftOutside", &GlassUniforms::bodyLiftOutside},
    {"iBodyLiftExcludedScale", &GlassUniforms::bodyLiftExcludedScale},
    {"iBodyLiftChroma", &GlassUniforms::bodyLiftChroma},
    {"iBodyCurveChroma", &GlassUniforms::bodyCurveChroma},
    {"iRefractionAnisotropy", &GlassUniforms::refractionAnisotropy},
};
// Read as three separate floats at +0, +4 and +8 rather than as a four-float vector, so the 4
// bytes after them are not touched.
constexpr Field<v3> kTripleFields[] = {
    {"iTintBody", &GlassUniforms::tintBody},
    {"iAccessLight", &GlassUniforms::accessLight},
    {"iAccessDark", &GlassUniforms::accessDark},
    {"iRimFold", &GlassUniforms::rimFold},
};
constexpr Field<float4> kQuadFields[] = {
    {"iCornerRadii", &GlassUniforms::cornerRadii},
    {"iGlassColor", &GlassUniforms::glassColor},
    {"iDarkGlassColor", &GlassUniforms::darkGlassColor},
    {"iGlassColorDark", &GlassUniforms::glassColorDark},
    {"iDarkGlassColorDark", &GlassUniforms::darkGlassColorDark},
    {"iSurfaceTint", &GlassUniforms::surfaceTint},
    {"iBodyTint", &GlassUniforms::bodyTint},
    {"iRimLighting", &GlassUniforms::rimLighting},
    {"iBevelShade", &GlassUniforms::bevelShade},
    {"iLobeTop", &GlassUniforms::lobeTop},
    {"iContourRing", &GlassUniforms::contourRing},
    {"iContourHighlight", &GlassUniforms::contourHighlight},
    {"iLensOptics", &GlassUniforms::lensOptics},
    {"iBodyLiftExcludedRect", &GlassUniforms::bodyLiftExcludedRect},
    {"iBodyCurve", &GlassUniforms::bodyCurve},
    {"iBodyCurveRim", &GlassUniforms::bodyCurveRim},
    {"iBodyCurveRimShape", &GlassUniforms::bodyCurveRimShape},
    {"iBodyCurveRimRamp", &GlassUniforms::bodyCurveRimRamp},
    {"iBodyCurveRimWrap", &GlassUniforms::bodyCurveRimWrap},
    {"iSoftFold", &GlassUniforms::softFold},
    {"iTintShade", &GlassUniforms::tintShade},
};

// N is deduced from the table, so the result has one offset per row, in row order; the constructor
// depends on that shared index.
template <class T, size_t N>
std::array<uint32_t, N> offsetsOf(const UniformNames& names, const Field<T> (&fields)[N]) {
  std::array<uint32_t, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = names[fields[i].name];
  return out;
}

// Every field's offset, found by name once.
struct Offsets {
  // Must stay the first member: members are initialised in declaration order, and the initialisers
  // below look their names up in it.
  UniformNames names{kGlassBodyProgramId};
  std::array<uint32_t, std::size(kFloatFields)> floats = offsetsOf(names, kFloatFields);
  std::array<uint32_t, std::size(kPairFields)> pairs = offsetsOf(names, kPairFields);
  std::array<uint32_t, std::size(kTripleFields)> triples = offsetsOf(names, kTripleFields);
  std::array<uint32_t, std::size(kQuadFields)> quads = offsetsOf(names, kQuadFields);
  uint32_t mergeRect = names["iMergeRect"], mergeInfo = names["iMergeInfo"], mergeContour = names["iMergeContour"];
  uint32_t arrowBase = names["iArrowBase"], arrowProfile = names["iArrowProfile"];
};
const Offsets& offsets() {
  // Built on the first call and shared from then on. Initialisation of a function-local static is
  // thread-safe, so concurrent first calls still build it once.
  static const Offsets table;
  return table;
}

}  // namespace

// Tabled values are copied first, then checked, then the untabled ones are read. withArrow has to
// be false for a block that ends before the arrow, because the arrow's offsets would lie past its
// end; arrowBase and arrowProfile are then not assigned here.
GlassUniforms::GlassUniforms(const Uniforms& u, bool withArrow) {
  const Offsets& o = offsets();
  // Offset i belongs to table row i: floats[0] is the offset of iRadius, and its value lands in
  // radius.
  for (size_t i = 0; i < o.floats.size(); ++i) this->*kFloatFields[i].member = u.f(o.floats[i]);
  for (size_t i = 0; i < o.pairs.size(); ++i) this->*kPairFields[i].member = {u.f(o.pairs[i]), u.f(o.pairs[i] + 4)};
  for (size_t i = 0; i < o.triples.size(); ++i) {
    const uint32_t at = o.triples[i];
    this->*kTripleFields[i].member = {u.f(at), u.f(at + 4), u.f(at + 8)};
  }
  for (size_t i = 0; i < o.quads.size(); ++i) this->*kQuadFields[i].member = u.f4(o.quads[i]);
  // The loops below test the members just stored, so they have to follow the copies. The flag can
  // only go from true to false: one NaN or infinity in a single component, such as the y of a
  // pair, clears it for the whole object.
  const auto isFinite = [](float v) { return std::isfinite(v); };
  for (const auto& f : kFloatFields) finite = finite && isFinite(this->*f.member);
  for (const auto& f : kPairFields) finite = finite && isFinite((this->*f.member).x) && isFinite((this->*f.member).y);
  for (const auto& f : kTripleFields) {
    const v3& t = this->*f.member;
    finite = finite && isFinite(t.r) && isFinite(t.g) && isFinite(t.b);
  }
  for (const auto& f : kQuadFields) {
    const float4& q = this->*f.member;
    finite = finite && isFinite(q.r) && isFinite(q.g) && isFinite(q.b) && isFinite(q.a);
  }
  // Only an array's own name is looked up; its elements are four-float vectors 16 bytes apart, so
  // element 2 is read at the array's offset + 32.
  for (int i = 0; i < kMergeMembers; ++i) {
    mergeRect[i] = u.f4(o.mergeRect + 16 * i);
    mergeInfo[i] = u.f4(o.mergeInfo + 16 * i);
  }
  // The same 16-byte stride, for three vectors at +0, +16 and +32.
  for (int i = 0; i < 3; ++i) mergeContour[i] = u.f4(o.mergeContour + 16 * i);
  if (withArrow) {
    arrowBase = u.f4(o.arrowBase);
    arrowProfile = u.f4(o.arrowProfile);
  }
}

}  // namespace tarvo::raster::effects::glass
