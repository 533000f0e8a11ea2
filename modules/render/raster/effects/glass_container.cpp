/*
 * Draws a container's body and its edge highlight, and bends child content near rounded ends, one
 * point at a time. Each program's constructor reads its uniforms by name, and its call operator
 * turns a local point into a colour through the shared rounded-rectangle distance and normal.
 * perPixel builds a program for a single point, while perRow builds one and reuses it along the
 * row. The kernel table ties both entry points to an id, which findGlassContainerKernel looks up.
 */
#include "raster/effects/glass_container.h"

#include "raster/effects/glass_geometry.h"
#include "raster/effects/glass_kernels.h"
#include "raster/effects/glass_rim.h"
#include "raster/effects/uniform_names.h"

namespace tarvo::raster::effects {
namespace glass {
namespace {

constexpr uint32_t kContainerBodyProgram = 14, kContainerEdgeProgram = 15, kLensFoldProgram = 18;

// The container body's constants.
constexpr float kNormalThreshold = 0.01f;
constexpr float kRimBaseOpacity = 0.4f;
constexpr float kRimSpecularMix = 0.6f;
constexpr float kRimAlphaBase = 0.8f;
constexpr float kRimAlphaSpecular = 0.5f;
constexpr float kBodyAmbientBoost = 0.1f;
constexpr float kCompositeRimAlpha = 0.8f;
constexpr float kMinRimVisibility = 0.5f;
constexpr float kRimIntensityScale = 0.6f;
constexpr float kBodyIntensityScale = 0.15f;
constexpr float kThicknessReference = 10.0f;
constexpr float kThicknessRimBoost = 0.15f;

// Gives 0 at exactly 0, so the lens fold has no sideways pull on the vertical centre line.
float signOf(float v) { return v < 0 ? -1.f : v > 0 ? 1.f : 0.f; }

// Offsets count bytes, so the second float lies 4 further on.
v2 pair(const Uniforms& u, uint32_t at) { return {u.f(at), u.f(at + 4)}; }

// No value that is not finite reaches a surface; alpha stays in 0…1.
float4 finite(const float4& c) {
  const auto f = [](float v) { return std::isfinite(v) ? v : 0.f; };
  return {f(c.r), f(c.g), f(c.b), clamp(f(c.a), 0, 1)};
}

// The rim brightness, 0 at once when its intensities and ambient are all 0.
float rim(v2 n, v2 local, v2 size, v2 light, float intensity, float ambient) {
  if (intensity == 0 && ambient == 0) return 0;
  return rimBrightness(n, local, size, light, intensity, ambient);
}

struct ContainerBody {
  v2 size;
  float radius;
  float4 glassColor, darkGlassColor;
  float bodyOpacity, thickness;
  v2 lightDir;
  float lightIntensity, ambientStrength, edgeAmbient, pixelsPerPoint;
  ContainerBody(const Uniforms& u, const Child*) {
    struct Offsets {
      // Must stay the first member: members initialise in declaration order, and the offsets below
      // read n.
      UniformNames n{kGlassProgramIdBase + kContainerBodyProgram};
      uint32_t size = n["iSize"], radius = n["iRadius"], glassColor = n["iGlassColor"],
               darkGlassColor = n["iDarkGlassColor"], bodyOpacity = n["iBodyOpacity"], thickness = n["iThickness"],
               lightDir = n["iLightDir"], lightIntensity = n["iLightIntensity"],
               ambientStrength = n["iAmbientStrength"], edgeAmbient = n["iEdgeAmbient"],
               pixelsPerPoint = n["iPixelsPerPoint"];
    };
    // The names are looked up on the first construction only, and later ones reuse the offsets.
    // This relies on the program's uniform layout staying the same while the process runs.
    static const Offsets o;
    size = pair(u, o.size);
    radius = u.f(o.radius);
    glassColor = u.f4(o.glassColor);
    darkGlassColor = u.f4(o.darkGlassColor);
    bodyOpacity = u.f(o.bodyOpacity);
    thickness = u.f(o.thickness);
    lightDir = pair(u, o.lightDir);
    lightIntensity = u.f(o.lightIntensity);
    ambientStrength = u.f(o.ambientStrength);
    edgeAmbient = u.f(o.edgeAmbient);
    pixelsPerPoint = u.f(o.pixelsPerPoint);
  }
  float4 operator()(float2 at) const {
    const v2 local{at.x, at.y}, half = size * 0.5f, p = local - half;
    const float dist = roundedRectDistance(p, half, radius);
    const float s = 1 / std::max(pixelsPerPoint, 0.001f);
    // Coverage is 0.5 on the outline and runs from 1 to 0 between one pixel inside and one pixel
    // outside.
    const float mask = 1 - smoothstep(-s, s, dist);
    // Written as a negation so that a NaN mask also returns transparent.
    if (!(mask > 0)) return {};
    const v2 n = roundedRectSurfaceNormal(p, half, radius, kNormalThreshold);
    const float border = borderMask(std::fabs(dist), s);
    const float edge = rim(n, local, size, lightDir, lightIntensity, edgeAmbient);
    const float boost = kBodyAmbientBoost * (1 + lightIntensity * kBodyIntensityScale);
    const v3 light = rgb(glassColor) * ((ambientStrength + boost) * bodyOpacity);
    const v3 dark = rgb(darkGlassColor) * ((ambientStrength * 0.72f + boost * 0.55f) * bodyOpacity);
    const v3 body = mix(dark, light, 0.64f);
    // Takes the stronger of the two glass alphas, the dark one weighed at 0.85, so a clear light
    // glass still shows its dark tint.
    const float bodyAlpha = std::max(glassColor.a, 0.85f * darkGlassColor.a) * mask * bodyOpacity;
    // Comes to thickness - 1, as the reference cancels out. Thickness 1 changes nothing; 1.5 gives
    // 0.5, which adds 0.05 to the rim level and 7.5 % to its alpha before the clamp.
    const float thicknessOffset = (thickness * kThicknessReference - kThicknessReference) / kThicknessReference;
    const float specular = std::max(0.f, edge - 0.1f);
    // The intensity term is 0.24 * lightIntensity, so the 0.5 floor holds until the intensity
    // passes about 2.08.
    const float rimLevel =
        std::max(kMinRimVisibility, kRimBaseOpacity * lightIntensity * kRimIntensityScale) + 0.10f * thicknessOffset;
    const v3 rimColor = grey(rimLevel + specular * kRimSpecularMix);
    // At thickness 1 the factor before border is at least 1.2, so the rim is fully opaque wherever
    // border exceeds about 0.83; the specular part shows in alpha only on the softer flanks.
    const float rimAlpha = clamp(
        (kRimAlphaBase * 1.5f + specular * kRimAlphaSpecular) * (1 + thicknessOffset * kThicknessRimBoost) * border, 0,
        1);
    v3 c = mix(body, rimColor, rimAlpha);
    // The rim can raise alpha to 0.8 on its own, so the border stays visible over a nearly clear
    // body.
    const float alpha = std::max(bodyAlpha, rimAlpha * kCompositeRimAlpha);
    c = clamp(mix(luma601(c), c, 1.2f), 0, 1);  // a 20 % saturation boost
    // The colour is multiplied by alpha here, after the saturation step, which needs the
    // unmultiplied colour.
    return finite({c.r * alpha, c.g * alpha, c.b * alpha, alpha});
  }
};

struct ContainerEdge {
  v2 size;
  float radius;
  v2 lightDir;
  float lightIntensity, opacity, pixelsPerPoint, devicePixelsPerPoint;
  ContainerEdge(const Uniforms& u, const Child*) {
    struct Offsets {
      UniformNames n{kGlassProgramIdBase + kContainerEdgeProgram};
      uint32_t size = n["iSize"], radius = n["iRadius"], lightDir = n["iLightDir"],
               lightIntensity = n["iLightIntensity"], opacity = n["iOpacity"], pixelsPerPoint = n["iPixelsPerPoint"],
               devicePixelsPerPoint = n["iDevicePixelsPerPoint"];
    };
    static const Offsets o;
    size = pair(u, o.size);
    radius = u.f(o.radius);
    lightDir = pair(u, o.lightDir);
    lightIntensity = u.f(o.lightIntensity);
    opacity = u.f(o.opacity);
    pixelsPerPoint = u.f(o.pixelsPerPoint);
    devicePixelsPerPoint = u.f(o.devicePixelsPerPoint);
  }
  float4 operator()(float2 at) const {
    const v2 local{at.x, at.y}, half = size * 0.5f, p = local - half;
    const float dist = roundedRectDistance(p, half, radius);
    // Two pixel sizes: pw softens the outer coverage, while dpw sets the width of the border line,
    // so the line can be finer than the coverage ramp.
    const float pw = 1 / std::max(pixelsPerPoint, 0.001f), dpw = 1 / std::max(devicePixelsPerPoint, 0.001f);
    const float mask = 1 - smoothstep(-pw, pw, dist);
    if (!(mask > 0)) return {};
    const v2 n = roundedRectSurfaceNormal(p, half, radius, 0.001f);
    const float a = mask * borderMask(std::fabs(dist), dpw) *
                    rim(n, local, size, lightDir, lightIntensity, kDefaultEdgeAmbient) * 0.5f * opacity;
    return finite({a, a, a, a});  // a white rim
  }
};

// Child content, in local points.
struct LensFold {
  v2 size;
  float radius, lensStrength;
  float4 softFold;
  float refractionExponent;
  v2 anisotropy;
  float interactionIntensity;
  float4 lensOptics;
  v3 rimFold;
  // Held by reference, so children needs at least one entry and must outlive the program. perPixel
  // and perRow keep the program only for the length of their own call.
  const Child& content;
  LensFold(const Uniforms& u, const Child* children) : content(children[0]) {
    struct Offsets {
      UniformNames n{kGlassProgramIdBase + kLensFoldProgram};
      uint32_t size = n["iSize"], radius = n["iRadius"], lensStrength = n["iLensStrength"], softFold = n["iSoftFold"],
               refractionExponent = n["iRefractionExponent"], anisotropy = n["iRefractionAnisotropy"],
               interactionIntensity = n["iInteractionIntensity"], lensOptics = n["iLensOptics"],
               rimFold = n["iRimFold"];
    };
    static const Offsets o;
    size = pair(u, o.size);
    radius = u.f(o.radius);
    lensStrength = u.f(o.lensStrength);
    softFold = u.f4(o.softFold);
    refractionExponent = u.f(o.refractionExponent);
    anisotropy = pair(u, o.anisotropy);
    interactionIntensity = u.f(o.interactionIntensity);
    lensOptics = u.f4(o.lensOptics);
    rimFold = {u.f(o.rimFold), u.f(o.rimFold + 4), u.f(o.rimFold + 8)};
  }

  float4 at(v2 p) const { return content.eval({p.x, p.y}); }
  float4 operator()(float2 point) const {
    const v2 local{point.x, point.y}, half = size * 0.5f, p = local - half;
    const v2 n = roundedRectSurfaceNormal(p, half, radius, 0.001f);
    // The cap fold.
    const float cornerR = radius;
    // Half extents of the box through the corner centres; the max keeps them at 0 when the radius
    // exceeds a half side.
    const v2 capInner = max(half - cornerR, 0.f);
    const float capCentre = capInner.x;
    const v2 capQ = abs(p) - capInner;
    // x is left unsigned while y carries its sign; the sign of p.x is put back when refract is
    // built.
    const v2 capVec{std::max(capQ.x, 0.f), signOf(p.y) * std::max(capQ.y, 0.f)};
    const float capLen = length(capVec) + std::min(std::max(capQ.x, capQ.y), 0.f);
    const v2 capDir = capLen > 0.001f ? capVec / capLen : v2{1, 0};
    const float minor = 2 * std::min(half.x, half.y);
    const float band = std::max(minor * softFold.a, 0.001f);
    // 1 at the outline, 0 deeper than the band. With radius 20, band 8 and capLen 16 it is 1 - 4 /
    // 8 = 0.5.
    const float rimT = clamp(1 - std::max(cornerR - capLen, 0.f) / band, 0, 1);
    // Limits the fold to the ends. With half width 60 and radius 20 the corner centre is at 40:
    // |p.x| = 35 gives 0.5, and 30 or less gives 0, so the middle of the long sides stays unbent.
    const float runFade = clamp(1 - std::max(capCentre - std::fabs(p.x), 0.f) / std::max(0.5f * cornerR, 0.001f), 0, 1);
    // The floor keeps the exponent positive, so a rimT of 0 gives exactly 0 and skips the extra
    // samples below.
    const float foldCurve = std::pow(rimT, std::max(refractionExponent, 0.25031f)) * runFade;
    // softFold.b caps the shift in points: minor 40 and lensStrength 0.5 would give 20, but a cap
    // of 12 leaves 12 before the other factors.
    const v2 refract = v2{signOf(p.x) * capDir.x, capDir.y} *
                       (foldCurve * std::min(minor * lensStrength, softFold.b) * interactionIntensity * lensOptics.r) *
                       anisotropy;
    const v2 from = local - refract;
    float4 color = at(from);
    // Softens the folded zone with nine equal samples: the centre, then half and full steps both
    // ways along the normal and across it. The spread follows foldCurve, so it shrinks to nothing
    // where the fold ends.
    if (foldCurve > 0) {
      const v2 radial = n * (foldCurve * rimFold.r);
      const v2 tangent{-radial.y, radial.x};
      for (int k = 0; k < 4; ++k) {
        const v2 o = (k < 2 ? radial : tangent) * (k % 2 == 0 ? 0.5f : -0.5f);
        color = color + at(from + o) + at(from + o * 2.f);
      }
      color = color * (1.f / 9);
    }
    return finite(color);
  }
};

template <class P>
float4 perPixel(float2 p, const Uniforms& u, const Child* children) {
  return P(u, children)(p);
}
template <class P>
void perRow(const float2* points, int count, const Uniforms& u, const Child* children, float4* out) {
  // Built once for the row, so the uniforms are read once rather than at each point.
  const P program(u, children);
  for (int i = 0; i < count; ++i) out[i] = program(points[i]);
}

}  // namespace
}  // namespace glass

namespace {
template <class P>
constexpr EffectKernel kernelOf(uint32_t number) {
  return {kGlassProgramIdBase + number, &glass::perPixel<P>, nullptr, nullptr, &glass::perRow<P>};
}
// Each number must match the one in its program's own Offsets, since the same id selects the
// uniform names.
const EffectKernel kKernels[] = {
    kernelOf<glass::ContainerBody>(glass::kContainerBodyProgram),
    kernelOf<glass::ContainerEdge>(glass::kContainerEdgeProgram),
    kernelOf<glass::LensFold>(glass::kLensFoldProgram),
};
}  // namespace

// A linear search; the returned pointer refers to the static table and stays valid while the
// program runs.
const EffectKernel* findGlassContainerKernel(uint32_t id) {
  for (const EffectKernel& k : kKernels)
    if (k.id == id) return &k;
  return nullptr;
}

}  // namespace tarvo::raster::effects
