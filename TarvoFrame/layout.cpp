/*
 * Fits a device into a view and rasterises its layers. nativePlacement chooses scale and margins,
 * placeRect maps pose units to view points under a placement, and renderLayer sizes a
 * pixel-aligned surface from that mapping before calling the painter. onBezel tests points through
 * the same mapping, so hits agree with where layers are drawn.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvo::frame {

// Works in whole 1/64 steps: 500 available and 400 needed give n = 6400 and an offset of 50. An
// odd n loses its half step in the integer division.
double centerOffset(double available, double needed) {
  const int64_t n = static_cast<int64_t>(std::round((trunc64(available) - needed) * 64));
  return n >= -1 ? static_cast<double>(n / 2) / 64 : 0;
}

namespace {

// The largest scale at which `length` scaled plus both margins fits `available`, where each margin
// is its reserve or the shadows' reach at that scale, whichever is more: the larger of the two is
// a maximum of linear functions of the scale, so the answer is the least of four.
double fittingScale(double available, double length, double before, double after, double reach) {
  // With available 500, length 400, margins 20 and reach 30, the terms are 1.15, 1.116, 1.116 and
  // 1.087. The last wins: margins of 32.6 on both sides plus 434.8 fill the 500.
  return std::min({(available - before - after) / length, (available - after) / (length + reach),
                   (available - before) / (length + reach), available / (length + 2 * reach)});
}

}  // namespace

double bodyShadowReach(const Art& art) {
  double extent = 0;
  for (const Shadow& s : art.bodyShadow) {
    if (s.inset) continue;
    // Blur 12, y offset 4 and spread 2 reach 17 + 4 + 2 = 23; a negative spread counts as 0, so it
    // never reduces the reach.
    double e = std::ceil(s.blur * 1.4) + std::max(std::fabs(s.x), std::fabs(s.y)) + (s.spread >= 0 ? s.spread : 0);
    extent = std::max(extent, e);
  }
  return extent;
}

std::optional<Placement> nativePlacement(const Art& art, const Pose& pose, double viewWidth, double viewHeight) {
  if (!(viewWidth > 0)) return std::nullopt;
  const Reserve& r = art.reserve;
  // The body's shadows scale with the device; past the scale where they outgrow the reserve,
  // the margins grow with them so the view does not cut them.
  const double reach = bodyShadowReach(art) + 1;
  double scale = std::min(fittingScale(viewWidth, pose.width, r.leftPad, r.rightPad, reach),
                          fittingScale(viewHeight, pose.height, r.topPad, r.bottomPad, reach));
  // The floor can make the device larger than the view; centerOffset then returns 0, and the
  // excess runs off the right and bottom.
  if (scale < art.minScale) scale = art.minScale;
  const double shadow = reach * scale;
  const double left = std::max(r.leftPad, shadow), right = std::max(r.rightPad, shadow);
  const double top = std::max(r.topPad, shadow), bottom = std::max(r.bottomPad, shadow);
  const double neededWidth = trunc64(left + pose.width * scale + right);
  const double neededHeight = trunc64(top + pose.height * scale + bottom);
  return Placement{
      centerOffset(viewWidth, neededWidth), centerOffset(viewHeight, neededHeight), left, top, scale, 0, 0};
}

Rect bodyLayerRect(const Pose& pose, const Art& art) {
  double extent = 0;
  // Inset shadows count here, unlike in bodyShadowReach, so this room is never less than that
  // reach.
  for (const Shadow& s : art.bodyShadow) {
    double e = std::ceil(s.blur * 1.4) + std::max(std::fabs(s.x), std::fabs(s.y)) + (s.spread >= 0 ? s.spread : 0);
    extent = std::max(extent, e);
  }
  const Rect base = pose.kind == "bare" ? screenLayerRect(pose) : Rect{0, 0, pose.width, pose.height};
  return base.grownBy(extent + 2, extent + 2);
}

Rect screenLayerRect(const Pose& pose) { return {pose.screen.x, pose.screen.y, pose.screen.width, pose.screen.height}; }

Rect placeRect(const Rect& rect, double b, const Placement& p) {
  // The layout origin snaps to a device pixel and the remainder moves inside the scaled part:
  // layoutX 10.3 at b = 2 snaps to 10.5, and the leftover -0.2 is multiplied by the scale.
  const double vx = pixelSnap(p.layoutX, b), vy = pixelSnap(p.layoutY, b);
  return {p.translateX + vx + p.scale * (p.offsetX + (p.layoutX - vx)) + p.scale * rect.minX(),
          p.translateY + vy + p.scale * (p.offsetY + (p.layoutY - vy)) + p.scale * rect.minY(), rect.w() * p.scale,
          rect.h() * p.scale};
}

bool onBezel(const Pose& pose, const Placement& placement, double b, double x, double y) {
  if (pose.kind == "bare") return false;
  // Left and top edges are inside, right and bottom edges outside, so a point on the screen's
  // right edge already belongs to the bezel.
  auto inside = [&](const Rect& r) { return x >= r.minX() && x < r.maxX() && y >= r.minY() && y < r.maxY(); };
  return inside(placeRect({0, 0, pose.width, pose.height}, b, placement)) &&
         !inside(placeRect(screenLayerRect(pose), b, placement));
}

std::optional<LayerBitmap> renderLayer(const Rect& rect, double b, const Placement& placement,
                                       const LayerPainter& paint) {
  if (rect.isNull()) return std::nullopt;
  const Rect r = placeRect(rect, b, placement);
  // Edges move outward to whole device pixels so no part is cut: 10.3 to 20.1 at b = 2 covers
  // pixels 20 to 41, giving x0 = 10 and w = 10.5.
  const double x0 = std::floor(b * r.minX()) / b, y0 = std::floor(b * r.minY()) / b;
  const double w = (std::ceil(b * r.maxX()) - std::floor(b * r.minX())) / b;
  const double h = (std::ceil(b * r.maxY()) - std::floor(b * r.minY())) / b;
  const double pw = std::round(b * w), ph = std::round(b * h);
  constexpr double kLargest = static_cast<double>(std::numeric_limits<int>::max());
  // This must precede the int casts; written as a positive test, it also turns NaN away.
  if (!(pw > 0 && pw < kLargest && ph > 0 && ph < kLargest)) return std::nullopt;
  auto surface = SurfaceHandle::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(pw), int(ph)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  {
    auto cr = ContextHandle::adopt(cairo_create(surface.get()));
    // Cairo applies the later translate first, so the painter draws in view points, not pose
    // units, and the layer's corner lands on pixel 0.
    cairo_scale(cr.get(), b, b);
    cairo_translate(cr.get(), -x0, -y0);
    paint(cr.get());
  }
  // Pending drawing has to reach the surface's memory before its pixels are read directly.
  cairo_surface_flush(surface.get());
  return LayerBitmap{std::move(surface), {x0, y0, w, h}};
}

}  // namespace tarvo::frame
