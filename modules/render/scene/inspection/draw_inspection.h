// Draw inspection: for a chosen node identity (or every node) the draws of cached and recorded
// content are noted with the canvas matrix, the device transform and the device clip at that
// moment, over a bounded number of frames, so that scripts can see where such content lands.
// Scripts arm it and read the result; draw sites report every draw and the filters decide.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gfx/picture.h"
#include "gfx/canvas.h"
#include "gfx/geometry.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::scene {

class ForwardingCanvas;

// Written around draws by the walk, retained playback and host paths (each restores the
// previous value); a draw is noted only while traced is 1.
struct InspectionContext {
  double time = 0;
  std::int32_t host = -1;
  std::uint8_t traced = 0;
};

struct InspectionEntry {
  std::int32_t slot = -1;
  std::int32_t tag = 0;
  double frame = 0;
  std::uint32_t target = 0;
  std::uint32_t device = 0;
  const char* kind = "";
  std::uint32_t identity = 0;
  // Local-to-device and device matrices, column by column.
  std::array<float, 16> matrix{};
  std::array<float, 16> deviceMatrix{};
  std::array<std::int32_t, 4> clip{};
  std::uint8_t clipRectangular = 0;
  std::uint8_t clipAntialiased = 0;
  std::array<float, 4> ink{};
};

// What a read hands the script: the entries whose slot still holds the recorded node, in
// recording order, and the two counters.
struct InspectionReport {
  std::vector<const InspectionEntry*> rows;
  std::int32_t dropped = 0;
  std::int32_t frames = 0;
};

// A column-by-column matrix as the script reads it: row by row (element 4 x row + column).
std::array<float, 16> rowByRow(const std::array<float, 16>& columns);

class DrawInspection {
 public:
  static constexpr std::int32_t kMaximumCapacity = 1024;
  static constexpr std::int32_t kMaximumFrames = 120;

  // Empties the entries and takes the new settings (clamped; a frame limit at or below 0
  // disarms); target names one canvas when it is a positive number below 2^32, else 0 (every canvas).
  void arm(std::int32_t capacity, std::int32_t frameLimit, std::int32_t identity, double target);
  bool armed() const { return capacity_ > 0; }

  // Notes one draw of slot (negative: the context's current host) on canvas, following
  // canvases that forward (active is the innermost) to the canvas they draw into.
  void record(const SceneArrays& scene, const ForwardingCanvas* active, const gfx::Canvas* canvas, std::int32_t slot,
              const char* label, std::uint32_t identity, const gfx::Rect& ink);

  InspectionReport read(const SceneArrays& scene) const;

  // The scene's buffers were installed again.
  void clear() { entries_.clear(); }
  // A dropped host forgets its node's entries; the others keep their order.
  void forget(std::int32_t slot);

  InspectionContext& context() { return context_; }
  const std::vector<InspectionEntry>& entries() const { return entries_; }
  std::int32_t capacity() const { return capacity_; }
  std::int32_t frameLimit() const { return frameLimit_; }
  std::int32_t inspectedIdentity() const { return identity_; }
  std::uint32_t target() const { return target_; }

  // The walk's context while a walk of node runs: current host = node, time = the walk time,
  // traced unless the walk captures nothing (or an enclosing host is untraced). Nothing
  // changes while disarmed.
  class WalkScope {
   public:
    WalkScope(DrawInspection& inspection, std::int32_t node, double time, bool noCapture);
    ~WalkScope();
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

   private:
    DrawInspection& inspection_;
    InspectionContext saved_;
    bool active_;
  };

  // The current host while a record of node plays (only while armed).
  class HostScope {
   public:
    HostScope(DrawInspection& inspection, std::int32_t node);
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

   private:
    DrawInspection& inspection_;
    std::int32_t saved_;
    bool active_;
  };

 private:
  std::int32_t capacity_ = 0;
  std::int32_t frameLimit_ = 0;
  std::int32_t identity_ = -1;
  std::uint32_t target_ = 0;
  std::int32_t dropped_ = 0;
  std::int32_t frames_ = 0;
  double lastFrame_ = 0;
  InspectionContext context_;
  std::vector<InspectionEntry> entries_;
};

}  // namespace tarvo::render::scene
