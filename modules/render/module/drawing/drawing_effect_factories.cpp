// The remaining effect factories of the drawing vocabulary: blend and noise shaders, the lerp
// and sRGB-curve colour filters, morphology, displacement, shader and image filters with the
// filter-bounds query, geometry path effects, shadow bounds and effect tracing. Registered onto
// the classes of drawing_effect_bindings.cpp and the image classes; factories answer null where
// CanvasKit answers null.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "bind/bind.h"
#include "gfx/effect_mixes.h"
#include "gfx/image_filters.h"
#include "gfx/path_effects.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"
#include "gfx/shadows.h"
#include "module/drawing/drawing_effect_bindings.h"
#include "module/drawing/drawing_values.h"

namespace tarvo::render::drawing {
namespace {

using gfx::Ref;

// Turns script calls into gfx effects: the functions here range-check the enum values a script
// passes, read matrices and rectangles out of module memory, and hand the rest to the gfx makers.
// Effects come in as raw pointers and are wrapped by retained() where a maker wants a Ref. Results
// leave as raw pointers too, shaders through handOutShader() and the other effects through
// release(). Two queries, outputBounds() and shadowLocalBounds(), make no effect but write a
// rectangle to an address the script supplies. registerEffectFactories() runs last and needs the
// extended classes to be registered already.
template <typename T>
Ref<T> retained(T* object) {
  return Ref<T>::retain(object);
}
// Copies nine consecutive floats, in makeAll's order, so the matrix no longer depends on the
// script's memory once this returns.
gfx::Matrix matrixFrom(std::uint32_t address, const char* what) {
  const float* v = memoryAt<const float>(address, what);
  return gfx::Matrix::makeAll(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}
// The value comes from a script as a number, so the enum type proves nothing about its range. The
// unsigned cast lets one comparison catch negatives as well: -1 becomes 4294967295. The check
// counts on typeError not coming back, since the next line returns the mode as it stands.
gfx::BlendMode modeOf(gfx::BlendMode mode) {
  if (static_cast<std::uint32_t>(mode) >= std::uint32_t(gfx::kBlendModeCount)) typeError("not a blend mode");
  return mode;
}
// Same scheme as modeOf(), for the four channels 0 to 3. Both channels of a displacement map go
// through it before the filter is made.
gfx::ColorChannel channelOf(gfx::ColorChannel channel) {
  if (static_cast<std::uint32_t>(channel) > 3) typeError("ImageFilter.MakeDisplacementMap: not a colour channel");
  return channel;
}

// Shader.
gfx::Shader* blendShader(gfx::BlendMode mode, gfx::Shader* dst, gfx::Shader* src) {
  return handOutShader(gfx::BlendShader::make(modeOf(mode), retained(dst), retained(src)));
}
// Shared end of the two noise factories, which differ only in the type they pass. The type is
// fixed by the C++ caller, so it needs no range check.
gfx::Shader* noiseShader(gfx::NoiseShader::Type type, float frequencyX, float frequencyY, std::int32_t octaves,
                         float seed, std::int32_t tileWidth, std::int32_t tileHeight) {
  return handOutShader(gfx::NoiseShader::make(type, frequencyX, frequencyY, octaves, seed, tileWidth, tileHeight));
}
gfx::Shader* fractalNoise(float frequencyX, float frequencyY, std::int32_t octaves, float seed, std::int32_t tileWidth,
                          std::int32_t tileHeight) {
  return noiseShader(gfx::NoiseShader::Type::kFractalNoise, frequencyX, frequencyY, octaves, seed, tileWidth,
                     tileHeight);
}
gfx::Shader* turbulence(float frequencyX, float frequencyY, std::int32_t octaves, float seed, std::int32_t tileWidth,
                        std::int32_t tileHeight) {
  return noiseShader(gfx::NoiseShader::Type::kTurbulence, frequencyX, frequencyY, octaves, seed, tileWidth, tileHeight);
}

// ColorFilter.
gfx::ColorFilter* lerpFilter(float weight, gfx::ColorFilter* first, gfx::ColorFilter* second) {
  // release() hands the new reference to the caller as a raw pointer; without it the temporary Ref
  // would drop the filter on return.
  return gfx::LerpColorFilter::make(weight, retained(first), retained(second)).release();
}
// One filter class serves both directions and the flag chooses: false encodes to sRGB, true
// decodes from it. Swapping the flags would swap the two script functions.
gfx::ColorFilter* linearToSRGB() { return gfx::GammaColorFilter::make(false).release(); }
gfx::ColorFilter* sRGBToLinear() { return gfx::GammaColorFilter::make(true).release(); }

// ImageFilter.
gfx::ImageFilter* dilateFilter(float radiusX, float radiusY, gfx::ImageFilter* input) {
  return gfx::ImageFilters::dilate(radiusX, radiusY, retained(input)).release();
}
gfx::ImageFilter* erodeFilter(float radiusX, float radiusY, gfx::ImageFilter* input) {
  return gfx::ImageFilters::erode(radiusX, radiusY, retained(input)).release();
}
// The two inputs have the same type but different parts: the displacement input comes first, the
// colour input second, in the script's call as in the maker's.
gfx::ImageFilter* displacementFilter(gfx::ColorChannel xChannel, gfx::ColorChannel yChannel, float scale,
                                     gfx::ImageFilter* displacement, gfx::ImageFilter* color) {
  return gfx::ImageFilters::displacementMap(channelOf(xChannel), channelOf(yChannel), scale, retained(displacement),
                                            retained(color))
      .release();
}
gfx::ImageFilter* shaderFilter(gfx::Shader* shader) { return gfx::ImageFilters::shader(retained(shader)).release(); }
// Shared end of the cubic and the options variant. Both rectangles are read into locals before the
// filter is made, so later changes to the script's memory do not reach it.
gfx::ImageFilter* imageFilter(gfx::Image* image, const gfx::SamplingOptions& sampling, std::uint32_t src,
                              std::uint32_t dst) {
  const gfx::Rect from = rectAt(src, "ImageFilter: no source rectangle");
  const gfx::Rect to = rectAt(dst, "ImageFilter: no destination rectangle");
  return gfx::ImageFilters::image(retained(image), from, to, sampling).release();
}
gfx::ImageFilter* imageFilterCubic(gfx::Image* image, float b, float c, std::uint32_t src, std::uint32_t dst) {
  return imageFilter(image, gfx::SamplingOptions::cubic(b, c), src, dst);
}
gfx::ImageFilter* imageFilterOptions(gfx::Image* image, gfx::FilterMode filter, gfx::MipmapMode mipmap,
                                     std::uint32_t src, std::uint32_t dst) {
  // Filter modes run from 0 to 1 and mipmap modes from 0 to 2; both are tested before they are
  // stored in the sampling options.
  if (static_cast<std::uint32_t>(filter) > 1 || static_cast<std::uint32_t>(mipmap) > 2) {
    typeError("ImageFilter._MakeImageOptions: not a filter or mipmap mode");
  }
  return imageFilter(image, gfx::SamplingOptions{filter, mipmap, false, 0, 0}, src, dst);
}
// The device rectangle (four integers) the filter's output covers for a draw over bounds
// under the matrix (none: identity).
void outputBounds(gfx::ImageFilter& filter, std::uint32_t bounds, std::uint32_t matrix, std::uint32_t out) {
  const gfx::Rect local = rectAt(bounds, "ImageFilter._getOutputBounds: no bounds");
  const gfx::Matrix ctm = matrix != 0 ? matrixFrom(matrix, "ImageFilter._getOutputBounds: no matrix") : gfx::Matrix();
  const gfx::Rect device = ctm.mapRect(local);
  // A rectangle with infinite or NaN edges has no integer form, so a default IRect stands in for
  // it. A finite one is rounded outwards to keep partly covered pixels: edges 0.2 and 10.5 become
  // 0 and 11.
  const gfx::IRect src = device.isFinite() ? device.roundOut() : gfx::IRect{};
  const gfx::IRect result = gfx::imageFilterBounds(filter, src, ctm);
  // Written only after the bounds are computed, in the order left, top, right, bottom.
  std::int32_t* o = memoryAt<std::int32_t>(out, "ImageFilter._getOutputBounds: no output");
  o[0] = result.left, o[1] = result.top, o[2] = result.right, o[3] = result.bottom;
}

// PathEffect.
gfx::PathEffect* cornerEffect(float radius) { return gfx::CornerPathEffect::make(radius).release(); }
gfx::PathEffect* discreteEffect(float segmentLength, float deviation, std::uint32_t seed) {
  return gfx::DiscretePathEffect::make(segmentLength, deviation, seed).release();
}
gfx::PathEffect* line2DEffect(float width, std::uint32_t matrix) {
  return gfx::Lattice2DPathEffect::makeLine(width, matrixFrom(matrix, "PathEffect._MakeLine2D: no matrix")).release();
}
gfx::PathEffect* path1DEffect(gfx::Path& path, float advance, float phase, gfx::Path1DPathEffect::Style style) {
  // The styles are 0, 1 and 2; anything else is refused before the path is used.
  if (static_cast<std::uint32_t>(style) > 2) typeError("PathEffect.MakePath1D: not a Path1DEffect style");
  return gfx::Path1DPathEffect::make(path, advance, phase, style).release();
}
gfx::PathEffect* path2DEffect(std::uint32_t matrix, gfx::Path& path) {
  return gfx::Lattice2DPathEffect::makePath(matrixFrom(matrix, "PathEffect._MakePath2D: no matrix"), path).release();
}

// CanvasKit's shadow bounds (local space): the occluder's bounds grown by the ambient blur,
// joined with the spot shadow's (scaled and moved from the light, grown by its blur), one more
// unit around. The light position is in device space. False for a matrix that cannot be
// inverted.
float pinnedRatio(float numerator, float denominator, float low, float high) {
  const float ratio = numerator / denominator;
  // 0/0 gives NaN, which std::clamp would pass through, so it is mapped to the low end here.
  // Division by zero with a non-zero numerator gives an infinity, which the clamp pins to one of
  // the ends.
  return std::isnan(ratio) ? low : std::clamp(ratio, low, high);
}
bool shadowLocalBounds(std::uint32_t matrix, gfx::Path& path, std::uint32_t zPlane, std::uint32_t light,
                       float lightRadius, std::uint32_t flags, std::uint32_t out) {
  const gfx::Matrix ctm = matrixFrom(matrix, "_getShadowLocalBounds: no matrix");
  const float* z = memoryAt<const float>(zPlane, "_getShadowLocalBounds: no plane");
  const float* l = memoryAt<const float>(light, "_getShadowLocalBounds: no light");
  const auto inverse = ctm.invert();
  // Nothing has been written to the output yet, so on false the caller's rectangle keeps its old
  // contents.
  if (!inverse) return false;
  const bool directional = (flags & gfx::kShadowDirectionalLight) != 0;
  gfx::Point lightXY{l[0], l[1]};
  // A point light is a position and is moved into local space with the path. A directional light
  // is a direction, which a translation must not shift, so it stays as given.
  if (!directional) lightXY = inverse->mapXY(l[0], l[1]);
  gfx::Rect ambient = path.getBounds();
  const auto heightAt = [&](float x, float y) { return x * z[0] + y * z[1] + z[2]; };
  float occluderZ = z[2];
  // The plane gives the height as x*z[0] + y*z[1] + z[2]. When both slopes are at most 1/4096 it
  // counts as flat and z[2] is the height. Otherwise the greatest height at the four corners is
  // taken; a plane over a rectangle peaks at a corner, so these suffice. The corners are local, so
  // this has to come before the perspective mapping below.
  if (!(std::fabs(z[0]) <= 1.f / 4096 && std::fabs(z[1]) <= 1.f / 4096)) {
    occluderZ = std::max({heightAt(ambient.left, ambient.top), heightAt(ambient.right, ambient.top),
                          heightAt(ambient.left, ambient.bottom), heightAt(ambient.right, ambient.bottom)});
  }
  const bool perspective = ctm.hasPerspective();
  // Under perspective no single factor converts device lengths to local ones, so the work is done
  // in device space and the result is mapped back at the end. The point light, made local above,
  // is therefore taken to device space again.
  if (perspective) {
    ambient = ctm.mapRect(ambient);
    if (!directional) lightXY = ctm.mapXY(lightXY.x, lightXY.y);
  }
  // The smaller of the matrix's two stretch factors (its least singular value).
  const float a = ctm[0], b = ctm[1], c = ctm[3], d = ctm[4];
  // s1, s2 and cross are the entries of the 2x2 part's transpose times itself; the root of its
  // smaller eigenvalue is the least stretch. Scales 2 and 4 give s1 = 4, s2 = 16, cross = 0, so 10
  // - 6 = 4 and a stretch of 2. max() guards the root against a slightly negative rounding result.
  const float s1 = a * a + c * c, s2 = b * b + d * d, cross = a * b + c * d;
  const float minScale = std::sqrt(std::max(0.f, (s1 + s2) / 2 - std::sqrt((s1 - s2) * (s1 - s2) / 4 + cross * cross)));
  // Dividing by the least stretch gives the longest local length a device length can have, so the
  // blur is not underestimated in any direction. With the stretch of 2 above, a device blur of 4
  // becomes 2 local units.
  const float toLocal = perspective ? 1.f : 1.f / minScale;
  // Half the occluder's height, capped at 150 before the conversion: height 8 gives 4, height 400
  // gives 150.
  float ambientBlur = std::min(occluderZ * 0.5f, 150.f) * toLocal;
  float spotBlur, spotScale;
  gfx::Point spotOffset;
  if (directional) {
    spotBlur = lightRadius * occluderZ;
    spotScale = 1;
    // A directional shadow shifts by height over the light's z component and keeps its size. The
    // upper pin, 262144, keeps the offset bounded when the light is almost level.
    const float zRatio = pinnedRatio(occluderZ, l[2], 0, 64 * 4096.f);
    spotOffset = {-zRatio * lightXY.x, -zRatio * lightXY.y};
    if (!perspective) {
      // The offset is a device vector, so it is made local as the difference of two mapped points,
      // which cancels the matrix's translation.
      const gfx::Point o0 = inverse->mapXY(0, 0), o1 = inverse->mapXY(spotOffset.x, spotOffset.y);
      spotOffset = {o1.x - o0.x, o1.y - o0.y};
    }
  } else {
    // Similar triangles from the light: with the light at 600 and the occluder at 8, the ratio is
    // 8/592, about 0.0135, and the scale 600/592, about 1.0135. An occluder above the light makes
    // both quotients negative, which pins them to 0 and 1; one level with it pins them to 0.95 and
    // 1.95.
    const float zRatio = pinnedRatio(occluderZ, l[2] - occluderZ, 0, 0.95f);
    spotBlur = lightRadius * zRatio;
    spotScale = pinnedRatio(l[2], l[2] - occluderZ, 1, 1.95f);
    spotOffset = {-zRatio * lightXY.x, -zRatio * lightXY.y};
  }
  spotBlur *= toLocal;
  // Built from the occluder's own bounds, so it has to come before ambient is grown by its blur;
  // otherwise the spot shadow would include the ambient blur too.
  gfx::Rect spot{ambient.left * spotScale + spotOffset.x, ambient.top * spotScale + spotOffset.y,
                 ambient.right * spotScale + spotOffset.x, ambient.bottom * spotScale + spotOffset.y};
  ambient = {ambient.left - ambientBlur, ambient.top - ambientBlur, ambient.right + ambientBlur,
             ambient.bottom + ambientBlur};
  spot = {spot.left - spotBlur, spot.top - spotBlur, spot.right + spotBlur, spot.bottom + spotBlur};
  gfx::Rect bounds{std::min(ambient.left, spot.left) - 1, std::min(ambient.top, spot.top) - 1,
                   std::max(ambient.right, spot.right) + 1, std::max(ambient.bottom, spot.bottom) + 1};
  if (perspective) bounds = inverse->mapRect(bounds);
  float* o = memoryAt<float>(out, "_getShadowLocalBounds: no output");
  o[0] = bounds.left, o[1] = bounds.top, o[2] = bounds.right, o[3] = bounds.bottom;
  return true;
}

// Effect tracing: the effects run here are native programs without a traceable source, so a
// traced copy is never made; the answer is CanvasKit's for a shader it cannot trace.
class DebugTrace : public gfx::RefCounted {
 public:
  std::string writeTrace() const { return {}; }
};
// Both members stay null in what traced() returns, so a script receives a record with empty
// members rather than null in its place.
struct TracedShader {
  gfx::Shader* shader = nullptr;
  DebugTrace* debugTrace = nullptr;
};
TracedShader traced(gfx::Shader*, std::int32_t, std::int32_t) { return {}; }

}  // namespace

// registered() looks up a class set up earlier, while the constructors taking a name introduce new
// ones. DebugTrace comes before the record that has it as a field, and that record before the
// function returning it. The names with a leading underscore take raw memory addresses, so they
// need a caller that lays the values out first.
void registerEffectFactories() {
  bind::Class<gfx::Shader>::registered()
      .staticFunction<&blendShader>("MakeBlend")
      .staticFunction<&fractalNoise>("MakeFractalNoise")
      .staticFunction<&turbulence>("MakeTurbulence");
  bind::Class<gfx::ColorFilter>::registered()
      .staticFunction<&lerpFilter>("MakeLerp")
      .staticFunction<&linearToSRGB>("MakeLinearToSRGBGamma")
      .staticFunction<&sRGBToLinear>("MakeSRGBToLinearGamma");
  bind::Class<gfx::ImageFilter>::registered()
      .method<&outputBounds>("_getOutputBounds")
      .staticFunction<&dilateFilter>("MakeDilate")
      .staticFunction<&displacementFilter>("MakeDisplacementMap")
      .staticFunction<&shaderFilter>("MakeShader")
      .staticFunction<&erodeFilter>("MakeErode")
      .staticFunction<&imageFilterCubic>("_MakeImageCubic")
      .staticFunction<&imageFilterOptions>("_MakeImageOptions");
  bind::Class<gfx::PathEffect>::registered()
      .staticFunction<&cornerEffect>("MakeCorner")
      .staticFunction<&discreteEffect>("MakeDiscrete")
      .staticFunction<&line2DEffect>("_MakeLine2D")
      .staticFunction<&path1DEffect>("MakePath1D")
      .staticFunction<&path2DEffect>("_MakePath2D");
  bind::function<&shadowLocalBounds>("_getShadowLocalBounds");
  bind::Class<DebugTrace>("DebugTrace").method<&DebugTrace::writeTrace>("writeTrace");
  bind::Record<TracedShader>("TracedShader")
      .field<&TracedShader::shader>("shader")
      .field<&TracedShader::debugTrace>("debugTrace");
  bind::Class<gfx::RuntimeEffect>::registered().staticFunction<&traced>("MakeTraced");
}

}  // namespace tarvo::render::drawing
