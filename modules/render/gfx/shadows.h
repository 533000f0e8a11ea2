// Shadows of an occluder (a path or a rounded rect) floating above the canvas: an ambient
// shadow straight under it and a spot shadow cast by a disc light. Our own model, in the
// canvas's local space:
//   height h = zPlane.x·cx + zPlane.y·cy + zPlane.z at the centre of the occluder's bounds;
//   ambient: the occluder, blurred with sigma h·kAmbientSigmaPerHeight, in the ambient colour;
//   spot (point light at L, lz > h): the occluder projected from L onto the canvas (scale
//   lz / (lz − h) about L's x, y), blurred with sigma R·h / (lz − h) / 2 (half the penumbra),
//   in the spot colour; a directional light (kDirectionalLight) is a direction instead:
//   the occluder moves by −h·(Lx, Ly) / Lz, unscaled, with sigma R·h / 2.
// An occluder at or below the canvas (h ≤ 0) casts nothing; a light at or below the
// occluder casts no spot shadow.
#pragma once

#include "canvas.h"

namespace tarvo::gfx {

struct Point3 {
  float x = 0, y = 0, z = 0;
};

enum ShadowFlags : uint32_t {
  kShadowNone = 0,
  // The occluder is see-through: its shadow shows under it too (always so here).
  kShadowTransparentOccluder = 1,
  // Accepted for callers that ask for it; this model has one way to draw.
  kShadowGeometricOnly = 2,
  kShadowDirectionalLight = 4,
};

inline constexpr float kAmbientSigmaPerHeight = 0.25f;

struct ShadowLayout {
  float height = 0;
  float ambientSigma = 0;
  bool hasSpot = false;
  Matrix spotMatrix;  // occluder → its spot shadow
  float spotSigma = 0;
};

// The model's numbers for an occluder with these bounds; nullopt for non-finite input.
std::optional<ShadowLayout> layoutShadow(const Rect& occluderBounds, const Point3& zPlane, const Point3& light,
                                         float lightRadius, uint32_t flags);

// Rectangles, circles and rounded rectangles with one radius, flat planes, no flags and a
// transform that translates, scales uniformly, mirrors or turns by quarter turns: analytic
// rings (analytic_shadow.h); everything else: the model above.
void drawShadow(Canvas& canvas, const Path& occluder, const Point3& zPlane, const Point3& light, float lightRadius,
                Color ambientColor, Color spotColor, uint32_t flags = kShadowNone);
// The model above alone, for any occluder and transform.
void drawGeneralShadow(Canvas& canvas, const Path& occluder, const Point3& zPlane, const Point3& light,
                       float lightRadius, Color ambientColor, Color spotColor, uint32_t flags = kShadowNone);
void drawShadow(Canvas& canvas, const RRect& occluder, const Point3& zPlane, const Point3& light, float lightRadius,
                Color ambientColor, Color spotColor, uint32_t flags = kShadowNone);

}  // namespace tarvo::gfx
