// The native frame: one call runs a whole frame of the scene when nothing in it needs the
// script, and otherwise stops at the first point where the script must act, with a status that
// says why. Everything it reads and writes lies in the frame tables and the scene arrays.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/scroll_indicators.h"
#include "layout/zoom_overlays.h"
#include "scene/change_stamps.h"
#include "scene/damage/damage_registry.h"
#include "scene/frame/frame_services.h"
#include "scene/frame/frame_tables.h"
#include "scene/walk/paint_walk_state.h"
#include "scene/scene_arrays.h"
#include "scene/script_imports.h"

namespace tarvo::render::scene {

namespace frame_status {
constexpr std::int32_t kNotArmed = 0, kScriptFirst = 1, kAnimationFirst = 2, kLayoutFirst = 3, kAnimationSecond = 4,
                       kLayoutSecond = 5, kDeviceOrHandOver = 6, kInFlight = 7, kNothingToPaint = 8, kPresented = 9;
}

struct FrameDriverParts {
  SceneArrays& scene;
  ChangeStamps& stamps;
  FrameTables& frame;
  DamageRegistry& damage;
  layout::ScrollIndicators& indicators;
  layout::ZoomOverlays& overlays;
  WalkGlobals& walk;
  // Set at start-up; read at every call.
  ScriptImports* const& imports;
  FrameServices& services;
};

class FrameDriver {
 public:
  explicit FrameDriver(const FrameDriverParts& parts) : p_(parts) {}

  // `_tarvo_frame`: frame time a, present time b; the status.
  std::int32_t frame(double frameTime, double presentTime);

  // The hosts that asked to continue: the collecting list becomes the published one.
  std::int32_t hostContinues();
  const std::vector<std::int32_t>& publishedHostContinues() const { return publishedContinues_; }
  std::vector<std::int32_t>& collectingHostContinues() { return collectingContinues_; }

  void projectionBegin(std::int32_t canvas);
  void projectionEnd();

  // 1 while a surface's root walk runs.
  std::uint8_t painting() const { return painting_; }

 private:
  struct Times {
    double frame = 0, present = 0, scene = 0, animation = 0;
  };
  // Returns a status, or -1 to go on.
  std::int32_t scrollDrives(const Times& t);
  void scrollIndicators(const Times& t);
  std::int32_t classify(const Times& t, std::uint8_t mask, std::int32_t code);
  std::int32_t deviceReadiness();
  void paintSurface(int u, const Times& t, std::uint32_t& presentMask);
  // Where a surface's buffers take turns, the one handed out for this pass last saw the pass
  // before the last, so it also repaints what the last pass painted into the other: the pass's
  // own paint clip (whole when it paints everything) widened by the last one's; remembers this one's.
  DamageRect withLastPaint(int u, const DamageRect& clip);
  void overlayDamage(std::int32_t root, std::int32_t accumulator);
  void drawOverlays(gfx::Canvas& canvas, std::int32_t root, double scale);
  void addNodeDamage(std::int32_t accumulator, std::int32_t slot);
  void markSurface(int surface, std::int32_t accumulator, const DamageRect& rect);

  FrameDriverParts p_;
  std::uint8_t painting_ = 0;
  std::vector<std::int32_t> collectingContinues_;
  std::vector<std::int32_t> publishedContinues_;
  // Per surface: the paint clip of its last pass (none before its first, which its caller paints
  // whole on a new surface).
  std::vector<DamageRect> lastPaints_;
};

}  // namespace tarvo::render::scene
