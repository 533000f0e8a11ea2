/*
 * Turns Yoga's results into records for the script and frame records for the scene, then writes
 * the latter into the geometry. The order is calculate(), readback(), commit(): the walk only
 * compares and queues, and nothing in the scene's geometry changes until the commit. A held
 * readback blocks the next one until take() releases it, with records and queued frames left
 * intact. Node identities are checked again at commit, so a frame queued for a replaced node is
 * dropped.
 */
#include "layout/layout_readback.h"

#include <cmath>

#include "scene/node_geometry.h"

namespace tarvo::render::layout {
namespace {

namespace g = scene::geometry;
namespace tf = scene::tree_flag;

constexpr std::uint32_t kRetainableGroup = tf::kRetainable | tf::kTransformGroup;

// Slot 5 with kind 3 packs to 23, and 23 >> 2 gives 5 back. The shift is done unsigned so that a
// negative slot is well defined, and slots must fit in 30 bits.
ReadbackRecord makeRecord(std::int32_t slot, std::int32_t kind, float a = 0, float b = 0, float c = 0, float d = 0) {
  return ReadbackRecord{static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) << 2) | kind, {a, b, c, d}};
}

// The transform group bit must be set and every other bit of the mask clear.
bool matrixComputable(std::uint32_t flags) { return (flags & tf::kMatrixComputable) == tf::kTransformGroup; }

// An area equal to the threshold is still small: with 100, 10 by 10 is small and 10 by 11 is not.
bool small(double width, double height, double threshold) {
  return width == 0 || height == 0 || !(width * height > threshold);
}

void writeMatrix(double* out, const scene::Matrix3& m) {
  for (int i = 0; i < scene::kMatrixDoubles; ++i) out[i] = m[static_cast<std::size_t>(i)];
}

}  // namespace

double roundToScale(double value, double scale) {
  const double x = value * scale;
  const double floor = std::floor(x);
  // At scale 2, 10.3 becomes 20.6, rounds to 21 and returns 10.5. For -0.25 the product is -0.5,
  // the floor is -1 and the half goes up to 0, returned as -0.
  const double rounded = x - floor < 0.5 ? floor : floor + 1;
  if (rounded == 0) return x < 0 ? -0.0 : 0.0;
  return rounded / scale;
}

void LayoutReadback::calculate(std::int32_t root, float width, float height, std::int32_t direction) {
  YGNodeRef node = slots_.checked("calculate", root);
  YGNodeStyleSetWidth(node, width);
  YGNodeStyleSetHeight(node, height);
  YGNodeCalculateLayout(node, width, height, static_cast<YGDirection>(direction));
}

// Without kNativeWhileBound a binding passes even with no scene node, which is why report() tests
// the node again. With it, the bound node must still have the same identity, be a retainable
// transform group and not paint outside.
bool LayoutReadback::nativeEligible(const LayoutBinding& bound) const {
  if (bound.flags & binding_flag::kScriptApplies) return false;
  if (!(bound.flags & binding_flag::kNativeWhileBound)) return true;
  if (bound.sceneNode < 0 || !scene_.installed()) return false;
  const scene::TreeRecord& record = scene_.node(bound.sceneNode);
  if (record.identity != bound.identity) return false;
  return (record.flags & (kRetainableGroup | tf::kPaintsOutside)) == kRetainableGroup;
}

void LayoutReadback::report(StackEntry& entry) {
  YGNodeRef node = entry.node;
  const std::int32_t slot = LayoutSlots::slotOf(node);
  std::uint8_t& flags = slots_.flags(slot);
  // A held slot keeps its new-layout state and does not mark itself as produced, so its change is
  // still there once it is released.
  if (flags & slot_flag::kHeld) {
    records_.push_back(makeRecord(slot, record_kind::kHeld));
    return;
  }
  if (!(flags & (slot_flag::kNew | slot_flag::kForced)) && !YGNodeGetHasNewLayout(node)) return;
  float frame[4] = {};
  if (!entry.hidden) {
    frame[0] = YGNodeLayoutGetLeft(node);
    frame[1] = YGNodeLayoutGetTop(node);
    frame[2] = YGNodeLayoutGetWidth(node);
    frame[3] = YGNodeLayoutGetHeight(node);
  }
  LayoutBinding& bound = slots_.binding(slot);
  // Without a scene node there is nothing to commit natively: the script applies the frame.
  if (!nativeEligible(bound) || bound.sceneNode < 0 || !scene_.installed()) {
    records_.push_back(makeRecord(slot, record_kind::kScriptApplies, frame[0], frame[1], frame[2], frame[3]));
  } else {
    double rounded[4];
    for (int i = 0; i < 4; ++i) rounded[i] = roundToScale(frame[i], bound.scale);
    const double* geo = scene_.geometryOf(bound.sceneNode);
    // The comparison treats -0 and 0 as equal, so a sign alone never queues a frame.
    const bool differs = rounded[0] != geo[g::kX] || rounded[1] != geo[g::kY] || rounded[2] != geo[g::kWidth] ||
                         rounded[3] != geo[g::kHeight];
    if (differs) {
      frames_.push_back({bound.sceneNode, bound.identity, rounded[0], rounded[1], rounded[2], rounded[3]});
      records_.push_back(makeRecord(slot, record_kind::kNative, 1.0f));
    } else if (bound.reported == 0) {
      records_.push_back(makeRecord(slot, record_kind::kNative, 0.0f));
    }
  }
  bound.reported = 1;
  flags &= static_cast<std::uint8_t>(~(slot_flag::kNew | slot_flag::kForced));
  YGNodeSetHasNewLayout(node, false);
  // Set even when an unchanged frame gave no record, so ancestors that asked for it still get
  // their end-of-children record.
  entry.produced = 1;
}

std::int32_t LayoutReadback::readback(std::int32_t root) {
  if (held_) slots_.fail("a readback of slot %d over one held for javascript", root);
  // Marks the path above each held slot; otherwise the walk would prune those branches when Yoga
  // has nothing new there.
  for (std::int32_t slot : slots_.heldSlots()) slots_.markPendingUpward(slots_.node(slot));
  lastRoot_ = root;
  records_.clear();
  frames_.clear();
  stack_.clear();
  stack_.push_back({slots_.checked("readback", root), 0, 0, 0, false});
  while (!stack_.empty()) {
    StackEntry& top = stack_.back();
    const std::int32_t slot = LayoutSlots::slotOf(top.node);
    if (!top.visited) {
      top.visited = true;
      if (YGNodeStyleGetDisplay(top.node) == YGDisplayNone) {
        // Hidden passes down to all descendants and turns pruning off, so the whole subtree is
        // visited and reports zero frames.
        top.hidden = 1;
      } else if (!top.hidden && !(slots_.flags(slot) & slot_flag::kPendingBelow) && !YGNodeGetHasNewLayout(top.node)) {
        stack_.pop_back();
        continue;
      }
      report(top);
    }
    if (top.next < YGNodeGetChildCount(top.node)) {
      // The index advances before the push, since growing the stack can move the entry that top
      // refers to.
      YGNodeRef child = YGNodeGetChild(top.node, top.next++);
      const std::uint8_t hidden = top.hidden;
      stack_.push_back({child, 0, hidden, 0, false});  // may move top
      continue;
    }
    const bool produced = top.produced != 0;
    slots_.flags(slot) &= static_cast<std::uint8_t>(~slot_flag::kPendingBelow);
    if (produced && (slots_.binding(slot).flags & binding_flag::kReportChildrenEnd))
      records_.push_back(makeRecord(slot, record_kind::kChildrenEnd));
    stack_.pop_back();
    // Passes the result up one level, so it reaches the root as each ancestor is popped.
    if (produced && !stack_.empty()) stack_.back().produced = 1;
  }
  return static_cast<std::int32_t>(records_.size());
}

std::int32_t LayoutReadback::take(std::int32_t root) {
  if (!held_ || lastRoot_ != root) return -1;
  held_ = false;
  return static_cast<std::int32_t>(records_.size());
}

void LayoutReadback::stampAncestors(std::int32_t node, int field, double value) {
  for (std::int32_t at = node; at >= 0; at = scene_.node(at).parent) scene_.geometryOf(at)[field] = value;
}

double* LayoutReadback::commit(double a, double b, double threshold) {
  double applied = 0;
  for (const FrameRecord& frame : frames_) {
    if (frame.sceneNode < 0 || !scene_.installed()) continue;
    scene::TreeRecord& record = scene_.node(frame.sceneNode);
    if (record.identity != frame.identity) continue;
    double* geo = scene_.geometryOf(frame.sceneNode);
    const double w0 = geo[g::kWidth], h0 = geo[g::kHeight];
    const bool sizeChanged = !(w0 == frame.width && h0 == frame.height);
    // Asked before the geometry is written, while the scene still describes the old size.
    const bool kept =
        sizeChanged && scene::resizeKeepsClassification(scene_, frame.sceneNode, frame.width, frame.height, w0, h0);
    stamps_.boundsGenerationChanged(scene_, frame.sceneNode);
    b += 1;
    // Ancestors are stamped too. Starting from 40, two frames use 41 and 42, and a shared ancestor
    // ends at 42.
    for (std::int32_t at = frame.sceneNode; at >= 0; at = scene_.node(at).parent) {
      double* ancestor = scene_.geometryOf(at);
      ancestor[g::kCachedGeometryKey] = -1;
      ancestor[g::kGeometryStamp] = b;
    }
    // Later decisions use the flags as they were. kMatrixNative is cleared now and returns only
    // once a new matrix is written.
    const std::uint32_t before = record.flags;
    record.flags &= ~tf::kMatrixNative;
    if (before & tf::kContainmentThroughMatrix) record.flags |= tf::kMatrixFollowsExtentKey;
    geo[g::kX] = frame.x;
    geo[g::kY] = frame.y;
    geo[g::kWidth] = frame.width;
    geo[g::kHeight] = frame.height;
    if (matrixComputable(before)) {
      if (sizeChanged) {
        const bool alternative = (before & tf::kAlternativeFrame) != 0;
        const double w = alternative ? geo[g::kAltWidth] : frame.width;
        const double h = alternative ? geo[g::kAltHeight] : frame.height;
        // This matrix uses a zero position and, for an alternative frame, its own size; the one
        // below uses the committed frame.
        writeMatrix(geo + g::kMatrix, scene::localMatrix(scene_, frame.sceneNode, false, 0, 0, w, h));
        record.flags |= tf::kProjective;
      }
      writeMatrix(scene_.matrixOf(frame.sceneNode),
                  scene::localMatrix(scene_, frame.sceneNode, false, frame.x, frame.y, frame.width, frame.height));
      record.flags |= tf::kMatrixNative;
    }
    const bool smallnessDiffers = small(w0, h0, threshold) != small(frame.width, frame.height, threshold);
    // A pure move leaves this counter alone. With threshold 300, growing from 10 by 10 to 20 by 20
    // crosses it (100 to 400) and stamps the subtree; a change that crosses nothing but loses its
    // classification resets the content stamps.
    if (sizeChanged && (!kept || smallnessDiffers)) {
      a += 1;
      if (smallnessDiffers) {
        geo[g::kSubtreeStamp] = a;
      } else {
        geo[g::kContentStampA] = -1;
        geo[g::kContentStampB] = -1;
      }
      stampAncestors(frame.sceneNode, g::kOwnStamp, a);
    }
    applied += 1;
  }
  // Emptied so that a second commit without a new readback applies nothing.
  frames_.clear();
  commitOut_[0] = applied;
  commitOut_[1] = a;
  commitOut_[2] = b;
  return commitOut_;
}

}  // namespace tarvo::render::layout
