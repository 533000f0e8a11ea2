/*
 * Draws the ambient and spot shadows that an occluder casts at a given height under a light. The
 * path form of drawShadow first offers the job to the analytic renderer with heights converted to
 * device units, and if that declines it passes the original values to drawGeneralShadow. That
 * fallback asks layoutShadow for blur widths and the spot projection, then fills the outline
 * blurred, ambient first and spot over it.
 */
#include "shadows.h"

#include "analytic_shadow.h"

#include "image_filters.h"

#include <cmath>

namespace tarvo::gfx {

// Yields nullopt for non-finite input, but a layout whose height is not positive when the occluder
// is not raised, so callers must test both.
std::optional<ShadowLayout> layoutShadow(const Rect& b, const Point3& zPlane, const Point3& light, float lightRadius,
                                         uint32_t flags) {
  const float values[] = {b.left,   b.top,   b.right, b.bottom, zPlane.x,   zPlane.y,
                          zPlane.z, light.x, light.y, light.z,  lightRadius};
  for (float v : values)
    if (!std::isfinite(v)) return std::nullopt;
  ShadowLayout out;
  const float cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
  // One height, taken from the plane at the centre of the bounds, stands for the whole outline
  // even when the plane is tilted.
  out.height = zPlane.x * cx + zPlane.y * cy + zPlane.z;
  if (!(out.height > 0)) return out;
  out.ambientSigma = out.height * kAmbientSigmaPerHeight;
  const float radius = std::fmax(lightRadius, 0.f);
  if (flags & kShadowDirectionalLight) {
    if (!(light.z > 0)) return out;
    out.hasSpot = true;
    out.spotMatrix = Matrix::translate(-out.height * light.x / light.z, -out.height * light.y / light.z);
    out.spotSigma = radius * out.height / 2;
    return out;
  }
  // A point light level with or below the occluder gets no spot; this also keeps the divisor below
  // positive.
  if (!(light.z > out.height)) return out;
  // With light.z = 100 and height 20 the scale is 100 / 80 = 1.25, and a radius of 40 gives a spot
  // sigma of 40 · 20 / 80 / 2 = 5.
  const float scale = light.z / (light.z - out.height);
  out.hasSpot = true;
  // About the light's foot: p ↦ L + (p − L)·scale.
  out.spotMatrix = Matrix::translate(light.x, light.y);
  out.spotMatrix.preScale(scale, scale);
  out.spotMatrix.preTranslate(-light.x, -light.y);
  out.spotSigma = radius * out.height / (light.z - out.height) / 2;
  return out;
}

namespace {

void drawBlurred(Canvas& canvas, const Path& path, Color color, float sigma) {
  if ((color >> 24) == 0) return;
  Paint paint;
  paint.setAntiAlias(true);
  paint.setColor(color);
  // A zero sigma leaves the filter off, so the fill keeps a hard edge.
  if (sigma > 0) paint.setMaskFilter(BlurMaskFilter::make(BlurStyle::kNormal, sigma));
  canvas.drawPath(path, paint);
}

}  // namespace

void drawShadow(Canvas& canvas, const Path& occluder, const Point3& zPlane, const Point3& light, float lightRadius,
                Color ambientColor, Color spotColor, uint32_t flags) {
  // Rectangles, circles and rounded rectangles under similarity transforms are drawn as
  // analytic rings, which take heights and the light's radius in device units.
  const Matrix m = canvas.getTotalMatrix();
  // Under rotation m[0] alone shrinks, reaching 0 at 90°, so the length of the pair recovers the
  // scale.
  const float toDevice = (m.getType() & Matrix::kAffine) ? std::sqrt(m[0] * m[0] + m[1] * m[1]) : std::fabs(m[0]);
  if (std::isfinite(toDevice) && toDevice > 0) {
    const ShadowRequest device{{zPlane.x * toDevice, zPlane.y * toDevice, zPlane.z * toDevice},
                               {light.x, light.y, light.z * toDevice},
                               lightRadius * toDevice,
                               ambientColor,
                               spotColor,
                               flags};
    if (drawAnalyticShadow(canvas, occluder, device)) return;
  }
  drawGeneralShadow(canvas, occluder, zPlane, light, lightRadius, ambientColor, spotColor, flags);
}

void drawGeneralShadow(Canvas& canvas, const Path& occluder, const Point3& zPlane, const Point3& light,
                       float lightRadius, Color ambientColor, Color spotColor, uint32_t flags) {
  auto layout = layoutShadow(occluder.getBounds(), zPlane, light, lightRadius, flags);
  if (!layout || !(layout->height > 0)) return;
  drawBlurred(canvas, occluder, ambientColor, layout->ambientSigma);
  if (layout->hasSpot) drawBlurred(canvas, occluder.makeTransform(layout->spotMatrix), spotColor, layout->spotSigma);
}

void drawShadow(Canvas& canvas, const RRect& occluder, const Point3& zPlane, const Point3& light, float lightRadius,
                Color ambientColor, Color spotColor, uint32_t flags) {
  PathBuilder builder;
  builder.addRRect(occluder);
  drawShadow(canvas, builder.detach(), zPlane, light, lightRadius, ambientColor, spotColor, flags);
}

}  // namespace tarvo::gfx
