// The canvas's drawShadow for scripts, drawn the way Skia draws it on the CPU:
// each shadow is a triangle mesh around the occluder's outline whose vertices carry 1 on the
// umbra ring and 0 on the outer penumbra ring; the value between them, interpolated across each
// triangle, is turned into a Gaussian falloff per pixel and scales the shadow's colour.
//   ambient: umbra inset by r·h/128 inside the outline, penumbra at r = h/2 outside it (h the
//     occluder's height at the centre of its bounds);
//   spot: the outline projected from the light (scaled by lz / (lz − h), moved by
//     −h / (lz − h) · (lx, ly)) and ringed by R·h / (lz − h) both ways; an opaque occluder drops
//     the part of the umbra under it, a transparent one (or one whose centre shows) fills it.
// Convex single-contour outlines are meshed; anything else (several contours, concave or
// degenerate outlines) falls back to a blurred fill of the outline. Light positions are in
// device space, as Skia takes them.
#pragma once

#include "canvas.h"
#include "shadows.h"

#include <optional>
#include <vector>

namespace tarvo::gfx {

struct ShadowMesh {
  std::vector<Point> positions;
  std::vector<uint8_t> alphas;  // 255 on the umbra, 0 on the penumbra's outer edge
  std::vector<uint16_t> indices;
};

// The meshes in device space for an outline under ctm; nullopt where the outline cannot be
// meshed (the blurred fallback is drawn instead); an empty mesh where there is nothing to draw.
std::optional<ShadowMesh> ambientShadowMesh(const Path& path, const Matrix& ctm, const Point3& zPlane,
                                            bool transparent);
std::optional<ShadowMesh> spotShadowMesh(const Path& path, const Matrix& ctm, const Point3& zPlane, const Point3& light,
                                         float lightRadius, bool transparent, bool directional);

// The falloff applied per pixel to the interpolated value a in [0, 1] (about e^(−4(1−a)²), lifted
// so that it reaches 0 at a = 0 and 1 at a = 1).
float shadowFalloff(float a);

void drawMeshShadow(Canvas& canvas, const Path& occluder, const Point3& zPlane, const Point3& light, float lightRadius,
                    Color ambientColor, Color spotColor, uint32_t flags);

}  // namespace tarvo::gfx
