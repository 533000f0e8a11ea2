// Timed drives: animations that a script creates once and the module runs by itself frame by
// frame. A drive owns its values and a tree of lanes (timing, spring, decay, delay, repeat,
// sequence, parallel, keyframes) laid out in flat arrays at create.
#pragma once

#include <cstdint>
#include <vector>

#include "tarvo/slots/slot_table.h"

namespace tarvo::render::anim {

namespace lane_kind {
constexpr std::int32_t kTiming = 0, kSpring = 1, kDecay = 2, kDelay = 3, kRepeat = 4, kSequence = 5, kKeyframes = 7;
}

// 1000/60 ms: the spacing of progress samples.
constexpr double kSampleSpacing = 16.666666666666668;
// Lane trees nest at most this deep (they are parsed and evaluated recursively).
constexpr int kMaxLaneDepth = 64;

struct AnimLane {
  std::int32_t kind = 0;
  std::int32_t target = 0;
  std::int32_t flag = 0;
  std::int32_t samples = -1;
  std::int32_t parameterIndex = 0;
  std::int32_t firstChild = 0;
  std::int32_t children = 0;
  std::uint8_t timingChild = 0;
  std::uint8_t started = 0;
  std::uint8_t fromCurrent = 0;
  double startValue = 0;
  double startTime = 0;
  double elapsed = 0;
  double lastValue = 0;
  std::int32_t counter = 0;
};

struct AnimEasing {
  std::int32_t kind = 0;
  double key = 0;
  std::int32_t parameterIndex = 0;
  std::int32_t pointCount = 0;
};

struct AnimTrack {
  std::int32_t target = 0;
  std::int32_t valueKind = 0;
  std::int32_t keyframeIndex = 0;
  std::int32_t keyframeCount = 0;
  double staticValue = 0;
};

struct AnimDrive {
  std::uint8_t live = 0;
  std::uint8_t started = 0;
  std::uint8_t finished = 0;
  double serial = 0;
  double startTime = 0;
  double currentTime = 0;
  std::int32_t key = -1;
  std::vector<std::int32_t> valueTargets;
  std::uint8_t clockAlignedRepeats = 0;
  double keyframeStart = 0;
  double keyframeDuration = 0;
  double keyframeDelay = 0;
  double keyframeIterations = 1;
  std::int32_t keyframeDirection = 0;
  std::int32_t keyframeFill = 0;
  std::int32_t keyframeIteration = 1;
  double keyframeIterationOffset = 0;
  std::vector<AnimEasing> easings;
  std::vector<AnimTrack> tracks;
  std::vector<double> keyframePool;
  std::vector<AnimLane> lanes;
  std::vector<std::int32_t> childLists;
  std::vector<std::uint8_t> childFinished;
  std::vector<double> parameters;
  std::vector<double> values;
};

class AnimDrives {
 public:
  std::int32_t create(const void* words, const void* wordsEnd, const void* doubles, const void* doublesEnd);
  void drop(std::int32_t drive);
  // Rebuilds the publication block; returns its elements.
  const std::vector<double>& publication();
  // The finished list of the last step (empty before the first step).
  const std::vector<double>& finishedList() const { return finished_; }
  // The step's part: the finished list starts again at {0}, then every drive is advanced to t.
  void advance(double t);
  bool anyRunning() const;

  std::size_t size() const { return table_.size(); }
  const AnimDrive& at(std::int32_t drive) const { return table_[static_cast<std::size_t>(drive)]; }
  // A drive's value for a binding that recorded its serial; null when the drive is gone.
  const double* liveValue(std::int32_t drive, double serial, std::int32_t value) const;

  // The lane operations, public for the step and for tests.
  static bool laneEval(AnimDrive& drive, std::int32_t lane, double t, int depth = 0);
  static void laneRestart(AnimDrive& drive, std::int32_t lane, bool reset, int depth = 0);
  static double keyframesEval(const AnimDrive& drive, const AnimTrack& track, double progress);
  static double easingEval(const AnimDrive& drive, const AnimEasing& easing, double progress);

 private:
  void advanceOne(std::int32_t index, AnimDrive& drive, double t);

  slots::SlotTable<AnimDrive> table_;
  std::vector<std::int32_t> active_;
  double serialCounter_ = 0;
  std::vector<double> publication_;
  std::vector<double> finished_;
};

}  // namespace tarvo::render::anim
