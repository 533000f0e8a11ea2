/*
 * Computes the state of a keyframe motion at a given time. sampleMotion turns the time into a
 * fraction of one iteration, and at() interpolates the keyframes around that fraction.
 */
#include "realm/surfaces/motion_sampling.h"

#include <cmath>

namespace tarvo::realm {
namespace {

MotionSample fromFrame(const MotionFrame& f) { return {f.tx, f.ty, f.scale, f.rotation, f.opacity}; }

double mix(double a, double b, double t) { return a + (b - a) * t; }

// Linear keyframe interpolation at `fraction` of one iteration.
MotionSample at(const std::vector<MotionFrame>& frames, double fraction) {
  // Needs at least one frame; sampleMotion returns early for an empty list.
  if (fraction <= frames.front().offset) return fromFrame(frames.front());
  for (size_t i = 1; i < frames.size(); ++i) {
    const MotionFrame& a = frames[i - 1];
    const MotionFrame& b = frames[i];
    // With offsets 0, 0.5, 0.5, 1, a fraction of 0.5 takes the first of the twins and 0.6 starts
    // from the second.
    if (fraction > b.offset) continue;
    double span = b.offset - a.offset;
    double t = span > 0 ? (fraction - a.offset) / span : 1;
    return {mix(a.tx, b.tx, t), mix(a.ty, b.ty, t), mix(a.scale, b.scale, t), mix(a.rotation, b.rotation, t),
            mix(a.opacity, b.opacity, t)};
  }
  return fromFrame(frames.back());
}

}  // namespace

MotionSample sampleMotion(const MotionAnimation& motion, double now) {
  if (motion.frames.empty()) return {};
  double local = (now - motion.beginTime) * motion.speed + motion.timeOffset;
  // Written as a negation so that a NaN duration also lands here.
  if (!(motion.duration > 0) || !std::isfinite(local)) return at(motion.frames, 1);
  if (local <= 0) return at(motion.frames, 0);  // filled backwards
  double iterations = local / motion.duration;
  MotionSample sample;
  if (motion.repeatCount >= 0 && iterations >= motion.repeatCount) {
    // Past the end: filled forwards with the state where the last iteration stopped.
    double last = motion.repeatCount - std::floor(motion.repeatCount);
    // A count of 2.5 stops at fraction 0.5, while 2 stops at 1, not back at 0.
    sample = at(motion.frames, motion.repeatCount > 0 && last == 0 ? 1 : last);
  } else {
    sample = at(motion.frames, iterations - std::floor(iterations));
  }
  if (!motion.rotates) sample.rotation = 0;
  return sample;
}

// Scale 2 with a quarter turn gives about [0, 2, -2, 0].
LinearPart linearPart(double scale, double rotation) {
  double c = std::cos(rotation), s = std::sin(rotation);
  return {scale * c, scale * s, -scale * s, scale * c};
}

}  // namespace tarvo::realm
