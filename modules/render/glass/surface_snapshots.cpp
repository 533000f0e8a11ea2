/*
 * Scales a region of a tenant image to fill a temporary surface of the requested size and returns
 * that surface's pixels, or null when the surface cannot be made.
 */
#include "glass/surface_snapshots.h"

#include "gfx/paint.h"

namespace tarvo::render::glass {

gfx::Ref<gfx::Image> DrawingSnapshotSurface::tenantSnapshot(const gfx::Image& tenant, const gfx::Rect& source,
                                                            int width, int height) {
  gfx::Ref<gfx::Surface> scratch = surface_.makeSurface(width, height);
  if (!scratch) return nullptr;
  gfx::Canvas* canvas = scratch->getCanvas();
  // Cleared first so translucent parts of the image do not mix with earlier pixels.
  canvas->clear(0);
  canvas->drawImageRect(&tenant, source, gfx::Rect::makeWH(static_cast<float>(width), static_cast<float>(height)),
                        gfx::SamplingOptions::linear(), nullptr, gfx::SrcRectConstraint::kFast);
  return scratch->makeImageSnapshot(gfx::IRect::makeWH(width, height));
}

}  // namespace tarvo::render::glass
