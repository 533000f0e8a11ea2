// Backdrop snapshots of the drawing layer's surfaces: the frame surface a glass frame paints
// into, read by region, with the surface's content generation so a frame snapshot shared by
// its generation is taken anew once the surface has been drawn to.
#pragma once

#include <cstdint>

#include "gfx/surface.h"
#include "glass/glass_frame.h"

namespace tarvo::render::glass {

class DrawingSnapshotSurface final : public SnapshotSurface {
 public:
  explicit DrawingSnapshotSurface(gfx::Surface& surface) : surface_(surface) {}

  int width() const override { return surface_.width(); }
  int height() const override { return surface_.height(); }
  std::uint32_t generation() const override { return surface_.generationID(); }
  gfx::Ref<gfx::Image> snapshot(const gfx::IRect& area) override { return surface_.makeImageSnapshot(area); }
  // Drawn into a cleared surface like this one of width × height, then read back whole.
  gfx::Ref<gfx::Image> tenantSnapshot(const gfx::Image& tenant, const gfx::Rect& source, int width,
                                      int height) override;

 private:
  gfx::Surface& surface_;
};

}  // namespace tarvo::render::glass
