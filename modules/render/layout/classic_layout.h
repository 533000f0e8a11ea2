// Classic layout transitions: a node's frame animated from one rectangle to another over a
// time span with one of five easing curves, drawn through the node's alternative frame.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "scene/change_stamps.h"
#include "scene/scene_arrays.h"

namespace tarvo::render::layout {

// The eased progress of curve `easing` at p.
double classicEase(std::int32_t easing, double p);

struct ClassicFrame {
  double x = 0, y = 0, width = 0, height = 0;
};

struct ClassicLayoutRecord {
  std::uint8_t active = 0;
  std::int32_t identity = -1;
  std::int32_t listIndex = -1;
  ClassicFrame from, to;
  double startTime = 0;
  double duration = 0;
  std::int32_t easing = 0;
  double lastSampleTime = std::numeric_limits<double>::quiet_NaN();
  ClassicFrame last;
};

class ClassicLayouts {
 public:
  void set(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t node, double start, double duration,
           std::int32_t easing, const ClassicFrame& from, const ClassicFrame& to);
  void clear(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t node);
  bool sample(scene::SceneArrays& scene, std::int32_t node, double out[4], double t);
  // The paint walk's pass: every running transition once per frame time.
  void sampleAll(scene::SceneArrays& scene, double t);

  double* sampleOut() { return sampleOut_; }
  const std::vector<std::int32_t>& active() const { return active_; }
  const ClassicLayoutRecord* record(std::int32_t node) const;
  // The node has an active transition set for this identity.
  bool activeFor(std::int32_t node, std::int32_t identity) const {
    const ClassicLayoutRecord* found = record(node);
    return found != nullptr && found->active == 1 && found->identity == identity;
  }
  double lastWalkSampleTime() const { return lastWalkSampleTime_; }
  double changeCounter() const { return changeCounter_; }

 private:
  void stampChange(scene::SceneArrays& scene, std::int32_t node);

  std::vector<ClassicLayoutRecord> records_;
  std::vector<std::int32_t> active_;
  double sampleOut_[4] = {};
  double lastWalkSampleTime_ = std::numeric_limits<double>::quiet_NaN();
  double changeCounter_ = -4503599627370496.0;
};

}  // namespace tarvo::render::layout
