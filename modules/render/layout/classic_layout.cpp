/*
 * Animates node frames between two rectangles and writes each sampled frame into the scene's
 * geometry as the alternative frame. set() stores a transition under the node's index and lists it
 * as active; sample(), or sampleAll() for the whole list, eases the frame for a given time and
 * updates flags, matrices and change stamps. A finished transition stays listed, giving its end
 * frame, until clear() removes it.
 */
#include "layout/classic_layout.h"

#include <cmath>
#include <numbers>

#include "scene/node_geometry.h"

namespace tarvo::render::layout {
namespace {

namespace g = scene::geometry;
namespace tf = scene::tree_flag;

// Holds only when, of the bits in the kMatrixComputable mask, exactly those of kTransformGroup are
// set; any other bit of the mask rules it out.
bool matrixComputable(std::uint32_t flags) { return (flags & tf::kMatrixComputable) == tf::kTransformGroup; }

// The anchor matrix for the given size, then the matrix record from the geometry's rectangle.
void recomputeMatrices(scene::SceneArrays& scene, std::int32_t node, double width, double height) {
  double* geo = scene.geometryOf(node);
  const scene::Matrix3 anchor = scene::localMatrix(scene, node, false, 0, 0, width, height);
  for (int i = 0; i < scene::kMatrixDoubles; ++i) geo[g::kMatrix + i] = anchor[static_cast<std::size_t>(i)];
  const scene::Matrix3 local =
      scene::localMatrix(scene, node, false, geo[g::kX], geo[g::kY], geo[g::kWidth], geo[g::kHeight]);
  double* matrix = scene.matrixOf(node);
  for (int i = 0; i < scene::kMatrixDoubles; ++i) matrix[i] = local[static_cast<std::size_t>(i)];
  scene.node(node).flags |= tf::kMatrixNative | tf::kProjective;
}

}  // namespace

// Curve 4 is a damped oscillation that overshoots: at p = 0.5 it gives 1 + exp(-3), about 1.05. At
// p = 1 the formula would still be about 0.0025 short, so the end is pinned to 1. The default
// curve's halves meet at 0.5.
double classicEase(std::int32_t easing, double p) {
  switch (easing) {
    case 1: return p;
    case 2: return p * p;
    case 3: return p * (2 - p);
    case 4: return p >= 1 ? 1 : 1 - std::exp(-6 * p) * std::cos(2 * std::numbers::pi * p);
    default: return p < 0.5 ? 2 * p * p : p * (4 - 2 * p) - 1;
  }
}

// The pointer is valid only until set() grows the table, and the record it points to may be
// inactive.
const ClassicLayoutRecord* ClassicLayouts::record(std::int32_t node) const {
  return node >= 0 && static_cast<std::size_t>(node) < records_.size() ? &records_[static_cast<std::size_t>(node)]
                                                                       : nullptr;
}

// Gives the node and each ancestor the same new stamp, so a change below can be noticed at any
// level up to the root. The counter only goes down, which keeps a new stamp different from the
// earlier ones.
void ClassicLayouts::stampChange(scene::SceneArrays& scene, std::int32_t node) {
  changeCounter_ -= 1;
  for (std::int32_t at = node; at >= 0; at = scene.node(at).parent)
    scene.geometryOf(at)[g::kGeometryStamp] = changeCounter_;
}

void ClassicLayouts::set(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t node, double start,
                         double duration, std::int32_t easing, const ClassicFrame& from, const ClassicFrame& to) {
  if (node < 0 || !scene.installed()) return;
  if (static_cast<std::size_t>(node) >= records_.size()) records_.resize(static_cast<std::size_t>(node) + 1);
  ClassicLayoutRecord& record = records_[static_cast<std::size_t>(node)];
  // A node already in the list keeps its place, so restarting a transition never lists it twice.
  if (!record.active) {
    record.listIndex = static_cast<std::int32_t>(active_.size());
    active_.push_back(node);
  }
  record.active = 1;
  // Ties the transition to the node's present identity; sample() ignores it once the index holds
  // another one.
  record.identity = scene.node(node).identity;
  record.from = from;
  record.to = to;
  record.startTime = start;
  record.duration = duration;
  record.easing = easing;
  // NaN equals no time, so the next sample is computed even if its time was already sampled.
  record.lastSampleTime = std::numeric_limits<double>::quiet_NaN();
  lastWalkSampleTime_ = std::numeric_limits<double>::quiet_NaN();
  stamps.retainedChanged(scene, node);
}

void ClassicLayouts::clear(scene::SceneArrays& scene, scene::ChangeStamps& stamps, std::int32_t node) {
  if (node < 0 || static_cast<std::size_t>(node) >= records_.size()) return;
  ClassicLayoutRecord& record = records_[static_cast<std::size_t>(node)];
  // Must be worked out before the record is reset below. If the identity no longer matches, the
  // record is dropped but the node is left untouched.
  const bool effective = record.active && scene.installed() && record.identity == scene.node(node).identity;
  // Fills the gap with the last entry: clearing 4 from {4, 7, 9} leaves {9, 7}, and the moved
  // node's listIndex must follow or a later clear would remove the wrong entry.
  if (record.listIndex >= 0) {
    const std::int32_t moved = active_.back();
    active_[static_cast<std::size_t>(record.listIndex)] = moved;
    records_[static_cast<std::size_t>(moved)].listIndex = record.listIndex;
    active_.pop_back();
  }
  record = ClassicLayoutRecord{};
  lastWalkSampleTime_ = std::numeric_limits<double>::quiet_NaN();
  if (!effective) return;
  scene::TreeRecord& tree = scene.node(node);
  // Without the flag the node is back on its own frame, so the matrices are rebuilt from its own
  // size.
  tree.flags &= ~tf::kAlternativeFrame;
  if (matrixComputable(tree.flags)) {
    const double* geo = scene.geometryOf(node);
    recomputeMatrices(scene, node, geo[g::kWidth], geo[g::kHeight]);
  }
  stampChange(scene, node);
  stamps.retainedChanged(scene, node);
}

bool ClassicLayouts::sample(scene::SceneArrays& scene, std::int32_t node, double out[4], double t) {
  if (node < 0 || static_cast<std::size_t>(node) >= records_.size()) return false;
  ClassicLayoutRecord& record = records_[static_cast<std::size_t>(node)];
  if (!record.active || !scene.installed() || scene.node(node).identity != record.identity) return false;
  // A repeated time returns the stored frame without touching the scene or stamping it again.
  if (t == record.lastSampleTime) {
    out[0] = record.last.x;
    out[1] = record.last.y;
    out[2] = record.last.width;
    out[3] = record.last.height;
    return true;
  }
  record.lastSampleTime = t;
  const double elapsed = t - record.startTime;
  const bool finished = elapsed >= record.duration;
  ClassicFrame frame = record.to;
  if (!finished) {
    // With start 100, duration 200 and t 150, p is 0.25 before easing; curve 2 makes it 0.0625, so
    // an x going from 0 to 80 is at 5. A zero duration counts as finished from the start time on,
    // before this division.
    const double p = classicEase(record.easing, elapsed / record.duration);
    frame = {record.from.x + p * (record.to.x - record.from.x), record.from.y + p * (record.to.y - record.from.y),
             record.from.width + p * (record.to.width - record.from.width),
             record.from.height + p * (record.to.height - record.from.height)};
  }
  out[0] = frame.x;
  out[1] = frame.y;
  out[2] = frame.width;
  out[3] = frame.height;
  record.last = frame;

  scene::TreeRecord& tree = scene.node(node);
  const std::uint32_t before = tree.flags;
  double* geo = scene.geometryOf(node);
  const bool flagged = (before & tf::kAlternativeFrame) != 0;
  // Switching the alternative frame on or off counts as a change even if the numbers are equal.
  // Later samples of a finished transition find neither and so leave the stamps alone. The
  // comparison has to come before the new frame is stored.
  bool changed = (!finished && !flagged) || (finished && flagged);
  if (!changed)
    changed = frame.x != geo[g::kAltX] || frame.y != geo[g::kAltY] || frame.width != geo[g::kAltWidth] ||
              frame.height != geo[g::kAltHeight];
  geo[g::kAltX] = frame.x;
  geo[g::kAltY] = frame.y;
  geo[g::kAltWidth] = frame.width;
  geo[g::kAltHeight] = frame.height;
  if (finished) {
    tree.flags &= ~tf::kAlternativeFrame;
  } else {
    tree.flags |= tf::kAlternativeFrame;
  }
  if (matrixComputable(before)) recomputeMatrices(scene, node, frame.width, frame.height);
  if (changed) stampChange(scene, node);
  return true;
}

void ClassicLayouts::sampleAll(scene::SceneArrays& scene, double t) {
  // Walks at the same time do the work once; set() and clear() reset the stored time, so a change
  // made between two such walks is still picked up.
  if (t == lastWalkSampleTime_) return;
  lastWalkSampleTime_ = t;
  double out[4];
  // The list is walked by index: sampling never changes it.
  for (std::size_t i = 0; i < active_.size(); ++i) sample(scene, active_[i], out, t);
}

}  // namespace tarvo::render::layout
