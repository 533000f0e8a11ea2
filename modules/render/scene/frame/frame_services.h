// What the frame driver takes from the parts around it: the animation graph, the layout pass,
// the damage pass, the GPU device context and its submission, the glass frame calls, the host
// frame, the paint walk and the few canvas operations of zoom overlays. The module answers them
// from its own state; tests answer them with stand-ins.
#pragma once

#include <cstdint>

#include "gfx/canvas.h"
#include "scene/damage/damage_accumulator.h"
#include "scene/walk/paint_walk.h"
#include "scene/walk/paint_walk_state.h"

namespace tarvo::render::scene {

// The module-wide GPU device context record as the driver reads it.
struct GpuDeviceContext {
  std::uint8_t lost = 0;
  std::uint8_t status = 0;  // bit 0: failed
  std::int32_t inner = 0;   // the inner GPU context; 0 = none

  bool failed() const { return (status & 1) != 0; }
};

// The submission's status byte (bit 0: submitted; bit 1: the presented surfaces must be painted
// again) and the upload count it took.
struct GpuSubmit {
  std::uint8_t status = 0;
  std::int32_t count = 0;
};

class FrameAnimation {
 public:
  virtual ~FrameAnimation() = default;
  virtual std::int32_t entryCount() = 0;
  virtual std::int32_t entrySlot(std::int32_t entry) = 0;
  virtual std::int32_t programCheck(double t) = 0;
  virtual std::int32_t prepare() = 0;
  virtual bool drivesRunning() = 0;
  // The step's result list: outputs, n damage records, tally, m surface ids, records, ids.
  virtual const double* step(double t) = 0;
  // The first value of the finished-drive list.
  virtual double finishedDrives() = 0;
  virtual double programSerial(std::int32_t program) = 0;
  // The program's value registers, or none.
  virtual const double* programValues(std::int32_t program) = 0;
};

class FrameServices {
 public:
  virtual ~FrameServices() = default;

  virtual FrameAnimation& animation() = 0;
  // The surface's frame layout pass: false when the script must lay it out.
  virtual bool layoutPass(int surface) = 0;
  // `_tarvo_damage_begin` for the accumulator (the out block's nothing-to-paint flag at [4]).
  virtual void damageBegin(std::int32_t accumulator, const PassSurface& surface, std::int32_t root, double key) = 0;

  // The GPU device context (none while there is none) and its queries.
  virtual GpuDeviceContext* gpuContext() = 0;
  virtual bool gpuDeviceLost(std::int32_t inner) = 0;
  virtual void gpuContextService(std::int32_t inner) = 0;
  // Submitted frames still in flight; negative means failure.
  virtual std::int32_t gpuInFlight(std::int32_t inner) = 0;
  virtual GpuSubmit gpuFrameSubmit(GpuDeviceContext* context) = 0;

  virtual void glassProgramFrame(std::uint32_t program, double glassTime, double scale, double animationTime) = 0;
  virtual void glassFrame(double glassTime, double secondTime) = 0;
  virtual std::int32_t glassCacheFrame(double glassTime, double scale, std::int32_t accumulator) = 0;
  virtual void hostFrame() = 0;

  // The canvas a surface's handle names; none for an unknown handle.
  virtual gfx::Canvas* canvas(std::uint32_t handle) = 0;
  // Whether the canvas draws into buffers that take turns on screen, so that a buffer handed out
  // last saw the frame before the last one, rather than into one surface that keeps its pixels.
  virtual bool buffersTakeTurns(std::uint32_t handle) = 0;
  virtual std::int32_t paintWalk(const PaintWalkParameters& parameters) = 0;
  // The walk's subtree step for a node on its own (no cull rectangle, subtree flag 1).
  virtual void walkSubtree(WalkState& state, std::int32_t slot, double originX, double originY, double cullOffsetX,
                           double cullOffsetY, double inheritedStamp) = 0;
  // Takes (and clears) the walk's motion flag.
  virtual bool walkMotionTake() = 0;

  // A zoom overlay's drawing, under the clips the driver set.
  virtual void drawOverlay(gfx::Canvas& canvas, const void* drawing, const gfx::Rect& destination, float alpha) = 0;
};

}  // namespace tarvo::render::scene
