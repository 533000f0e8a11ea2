// Scroll indicators: one record per scene node slot whose fade and thumb geometry advance to
// a time, and the live and changed slot lists through which the frame driver and the scripts
// learn which indicators need a repaint.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "scene/change_stamps.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::layout {

// The cubic Bezier timing curve (0.42, 0), (0.58, 1).
double easeInOut(double x);

struct ScrollIndicatorParameters {
  std::int32_t horizontal = 0, elastic = 0;
  double origin = 0, range = 0, viewport = 0, startInset = 0, endInset = 0, minimumLength = 0, margin = 0;
  double edgeInset = 0, thickness = 0, cornerRadius = 0, baseAlpha = 0, minimumFade = 0, pixelRatio = 1.0;
  std::int32_t light = 0, leftSide = 0;
};

struct ScrollIndicator {
  std::uint8_t live = 0;
  ScrollIndicatorParameters parameters;
  double lastOffset = 0;
  double fade = 0;
  double lastMove = 0;
  double showTime = std::numeric_limits<double>::quiet_NaN();
  double fadeDuration = 250;
  double thumbPosition = 0;
  double thumbLength = 0;
  double alpha = 0;
};

namespace indicator_event {
constexpr std::int32_t kHide = 0, kBegin = 1, kFlash = 2, kSync = 3, kHold = 4, kFadeNow = 5;
}

class ScrollIndicators {
 public:
  void set(std::int32_t slot, const ScrollIndicatorParameters& parameters);
  void drop(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot, bool forgetOffset);
  void scrolled(std::int32_t slot);
  void event(const scene::SceneArrays& scene, std::int32_t slot, std::int32_t event, double time);
  // 2 animating, 1 shown, 0 hidden (also for a slot without a record).
  std::int32_t tick(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot, double time);
  // Last move + 1000; NaN for a slot without a record.
  double fadeAt(std::int32_t slot) const;
  std::int32_t animating(std::int32_t slot, double time) const;
  std::int32_t step(scene::SceneArrays& scene, scene::ChangeStamps& stamps, double time);

  std::vector<std::int32_t>& live() { return live_; }
  std::vector<std::int32_t>& changed() { return changed_; }
  // The slot's record, or none.
  const ScrollIndicator* record(std::int32_t slot) const;

 private:
  ScrollIndicator* find(std::int32_t slot);
  bool advance(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t slot, double time);
  void join(std::int32_t slot);
  static bool animatingAt(const ScrollIndicator& record, double time);

  std::vector<ScrollIndicator> records_;
  std::vector<std::int32_t> live_;
  std::vector<std::int32_t> changed_;
};

}  // namespace tarvo::render::layout
