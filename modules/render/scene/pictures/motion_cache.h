// The motion cache: while content moves (time-driven walks), a recorded picture is drawn from a
// raster image of it made at the device scale, with its edges snapped to device pixels, under a
// module-wide byte budget and a maximum edge length.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "anim/loupe_spring.h"
#include "gfx/image.h"
#include "gfx/picture.h"
#include "gfx/raster_backend.h"
#include "scene/walk/paint_walk_state.h"

namespace tarvo::render::scene {

// The cached value of one picture: its image (or none), the image's bytes and the device
// scale it was made for.
struct MotionValue {
  gfx::Ref<gfx::Image> image;
  double bytes = 0;
  double scale = 0;
};

// One entry of a host binding's motion list: the picture is the key.
struct MotionEntry {
  gfx::Ref<gfx::Picture> picture;
  MotionValue value;
};

// A picture operation with its rectangle (left, top, right, bottom) in content space.
struct MotionOperation {
  const gfx::Picture* picture = nullptr;
  double left = 0, top = 0, right = 0, bottom = 0;
};

class MotionCache {
 public:
  // The byte budget and the motion-pending byte are the module's motion settings (the layer
  // budget scripts configure, the byte they take); surfaces come from backend (none: no image).
  explicit MotionCache(anim::MotionSettings& settings, gfx::RasterBackend* backend = nullptr)
      : settings_(settings), backend_(backend) {}
  void setBackend(gfx::RasterBackend* backend) { backend_ = backend; }
  // Where draws from images are reported for draw inspection (canvas, image identity, rectangle).
  using Inspection = std::function<void(gfx::Canvas*, std::uint32_t, const gfx::Rect&)>;
  void setInspection(Inspection inspection) { inspection_ = std::move(inspection); }

  // The host configuration's size limit (pixels) and the byte budget.
  void setMaximumEdge(double pixels) { maximumEdge_ = pixels; }
  void setBudget(double bytes) { settings_.layerBudget = bytes; }
  double budget() const { return settings_.layerBudget; }
  double maximumEdge() const { return maximumEdge_; }
  // Bytes held by all live motion images.
  double total() const { return total_; }

  // The picture's cached value in the list, appended (no image) when the list has none.
  static MotionValue& entry(std::vector<MotionEntry>& list, const gfx::Ref<gfx::Picture>& picture);

  // Draws the operation at (x, y) from the cached image, making it when needed; false when the
  // caller must draw the picture itself.
  bool draw(WalkState& state, MotionValue& value, const MotionOperation& operation, double x, double y);

  // Drops the value's image and its bytes from the total.
  void release(MotionValue& value);
  void release(std::vector<MotionEntry>& list);

  // Set when an image was drawn; take() reads and clears it.
  bool take() { return settings_.take() != 0; }

 private:
  anim::MotionSettings& settings_;
  gfx::RasterBackend* backend_ = nullptr;
  double maximumEdge_ = 0;
  double total_ = 0;
  Inspection inspection_;
};

}  // namespace tarvo::render::scene
