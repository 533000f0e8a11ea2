// Where the device sits in a view of its own layout, and the device-pixel-aligned
// bitmaps that the three layers are painted into.
#pragma once

#include <functional>
#include <optional>

#include "cairo_handles.h"
#include "frame_art.h"
#include "geometry.h"

namespace tarvo::frame {

// Centres `needed` in `available` on the 1/64 grid; pins to 0 when it does not fit.
double centerOffset(double available, double needed);

// How far (pose units) the body's outer shadows reach past its edge.
double bodyShadowReach(const Art& art);

// The largest scale (at least the art's minScale) at which the pose fits inside the margins of a
// view, centred: each margin is the reserve's, or the body shadows' reach at that scale when that
// is more. Nothing for a view of zero width or less.
std::optional<Placement> nativePlacement(const Art& art, const Pose& pose, double viewWidth, double viewHeight);

// Pose-unit rects of the body layer (room for the body shadows) and the screen layer.
Rect bodyLayerRect(const Pose& pose, const Art& art);
Rect screenLayerRect(const Pose& pose);

// A pose-unit rect in view points.
Rect placeRect(const Rect& rect, double backingScale, const Placement& placement);

// The view point (x, y) lies on the device's bezel: on its body (the pose's rectangle; a "bare"
// pose has none) and off its screen.
bool onBezel(const Pose& pose, const Placement& placement, double backingScale, double x, double y);

// One layer's pixels: premultiplied BGRA at the backing scale over `frame` (view points).
struct LayerBitmap {
  SurfaceHandle surface;
  Rect frame;
};

using LayerPainter = std::function<void(cairo_t*)>;

// Paints a layer covering `rect` (pose units), aligned to device pixels; nothing for
// a null rect or a layer of no pixels.
std::optional<LayerBitmap> renderLayer(const Rect& rect, double backingScale, const Placement& placement,
                                       const LayerPainter& paint);

}  // namespace tarvo::frame
