// The native frame of one module instance: the frame surfaces that wrap realm buffers, the
// raster device context that stands for the GPU device context, the walk the driver runs and
// the driver itself (module build only).
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/surface.h"
#include "scene/frame/frame_services.h"

namespace tarvo::render {

// The surfaces the frame draws into, by the address of their canvas (the handle scripts store
// in the surface table). Only canvases listed here are drawn into.
class FrameSurfaces {
 public:
  // The canvas of a new surface over the realm buffer with this key; 0 when it cannot be wrapped.
  std::uint32_t wrap(std::uint32_t bufferKey, std::int32_t width, std::int32_t height);
  void release(std::uint32_t canvas);
  gfx::Canvas* canvas(std::uint32_t handle) const;
  // The handle (module address) of the surface whose canvas this is, as the glass frame takes
  // it; 0 for a canvas not wrapped here.
  std::uint32_t surface(std::uint32_t canvas) const;
  // Hands every surface's pending commands to the rasteriser; false when one was refused.
  bool flushAll();

 private:
  std::vector<gfx::Ref<gfx::Surface>> surfaces_;
};

// The frame exports' bodies over the instance's state.
std::int32_t runFrame(double frameTime, double presentTime);
std::int32_t walkHostContinues();
// The host-continue list the paint walks append to.
std::vector<std::int32_t>& collectingHostContinues();
// The first slot of the host-continue list the last swap published.
const std::int32_t* walkHostContinueSlots();
void sourceProjectionBegin(std::int32_t canvas);
void sourceProjectionEnd();
FrameSurfaces& frameSurfaces();
// The frame's animation programs and whether the frame driver is painting (node paint's zoom
// overlay fills).
scene::FrameAnimation& frameAnimation();
bool framePainting();

}  // namespace tarvo::render
