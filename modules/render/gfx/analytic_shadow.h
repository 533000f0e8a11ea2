// Analytic shadows: the ambient and spot shadows of a rectangle, a circle or a rounded
// rectangle with one corner radius, under a transform that only translates, scales uniformly,
// mirrors and turns by quarter turns, each drawn as one small triangle mesh whose pixels read a
// Gaussian falloff ramp through the falloff correction program. drawShadow takes this path
// for the requests it accepts; every other request goes to the general shadow model.
#pragma once

#include "canvas.h"
#include "path.h"
#include "rrect.h"
#include "shadows.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tarvo::gfx {

struct ShadowRequest {
  Point3 zPlane;  // occluder height at local (x, y): zPlane.x·x + zPlane.y·y + zPlane.z
  Point3 light;   // local coordinates; z is the light's height
  float lightRadius = 0;
  Color ambientColor = 0, spotColor = 0;  // unpremultiplied ARGB
  uint32_t flags = kShadowNone;
};

// One ring: its outer rounded rectangle in local coordinates, the blur radius (device pixels)
// and the inset width (local units, scaled by the transform when drawn).
struct ShadowRing {
  Color color = 0;
  RRect shape;
  float blurRadius = 0;
  float insetWidth = 0;
};

struct AnalyticShadowPlan {
  enum class Route { kGeneral, kEmpty, kRings };
  Route route = Route::kGeneral;
  std::vector<ShadowRing> rings;  // ambient first, then spot; a colour of alpha 0 has none
  float spotScale = 1, spotZRatio = 0;
};

// The recognised shape of an occluder path (a rounded rectangle of kind rect, oval, simple
// or empty), or nullopt when it is none of the accepted shapes.
std::optional<RRect> analyticShadowShape(const Path& path);
// Whether the request and the local-to-device matrix qualify (flags, light, plane, matrix).
bool analyticShadowEligible(const Matrix& m, const ShadowRequest& request);
// The rings of a request, or the route it takes instead.
AnalyticShadowPlan planAnalyticShadow(const Matrix& m, const Path& occluder, const ShadowRequest& request);

// A ring's mesh in device pixels, with one offset per vertex (its length is the distance
// into the falloff) and the index slice of its kind; none when the scaled inset is 0.
struct ShadowRingMesh {
  enum class Kind { kFillCircle, kStrokeCircle, kFillRRect, kOverstrokeRRect, kStrokeRRect };
  Kind kind = Kind::kFillCircle;
  std::vector<Point> positions, offsets;
  std::vector<uint16_t> indices;
  float correctionNumerator = 0;
};
std::optional<ShadowRingMesh> shadowRingMesh(const Matrix& m, const ShadowRing& ring);

// Texel i of the 128 × 1 falloff ramp: round((e^(−4 d²) − 0.018) · 255), d = 1 − i / 127.
const std::array<uint8_t, 128>& shadowFalloffRamp();

// Draws the request analytically when the plan says so; false (nothing drawn) when it
// belongs to the general path. An empty shape draws nothing and returns true.
bool drawAnalyticShadow(Canvas& canvas, const Path& occluder, const ShadowRequest& request);

}  // namespace tarvo::gfx
