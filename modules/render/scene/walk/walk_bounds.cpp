/*
 * Remembers, per slot, the rectangle a subtree painted, so that a later walk can skip the subtree
 * when that rectangle misses the device clip. before() checks the entry and maps it to the device;
 * if the node is not skipped, it is painted and after() gets the same step, storing new bounds
 * where tracking was needed. Entries are kept relative to the node's origin, while state.tracked
 * gathers device bounds, so both calls must see the same canvas matrix and origin.
 */
#include "scene/walk/walk_bounds.h"

#include <cmath>
#include <limits>

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

constexpr std::uint32_t kProjective = 0x10;
constexpr std::uint32_t kAlternativeFrame = 0x20;
// The mask takes in kProjective, so comparing with kTransformGroup matches nodes that have 0x100
// set and 0x10 clear; 0x110 does not match.
constexpr std::uint32_t kTransformGroupMask = 0x110;
constexpr std::uint32_t kTransformGroup = 0x100;

// Casting a NaN or an out-of-range float to an integer is undefined, so these are settled first.
// 2147483647 is not a float value and rounds to 2147483648, hence >= for the upper limit.
std::int32_t saturate(float value) {
  if (value != value) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

WalkMatrix nodeDeviceMatrix(const WalkState& state, const SceneArrays& scene, std::int32_t slot, double x, double y) {
  if ((scene.node(slot).flags & kProjective) == 0) return canvasNodeMatrix(*state.canvas, nullptr);
  const WalkMatrix about = transformAbout(scene.geometryOf(slot), x, y);
  return canvasNodeMatrix(*state.canvas, &about);
}

// The newest of the three stamps that before() compares against, so a fresh entry passes for the
// same inputs and fails once one of them moves beyond it.
double storeStamp(const WalkState& state, const SceneArrays& scene, std::int32_t slot, double inheritedStamp) {
  return std::fmax(state.extentClock, std::fmax(inheritedStamp, scene.geometryOf(slot)[g::kOwnStamp]));
}

}  // namespace

void joinTracked(WalkState& state, const gfx::Rect& device) { state.tracked.join(device); }

WalkBoundsStep WalkBoundsCache::before(WalkState& state, const SceneArrays& scene, std::int32_t slot, double x,
                                       double y, double inheritedStamp, const std::function<bool()>& bounded) const {
  WalkBoundsStep step;
  const WalkBoundsEntry* cached = entry(slot);
  const double* geo = scene.geometryOf(slot);
  // Stamps may be older than the entry, but scale, appearance and content time must be equal. An
  // entry stored at stamp 8 serves an inherited stamp of 5 and not one of 9. The identity guards
  // against a slot that now holds another node.
  const bool hit = cached != nullptr && cached->identity == scene.node(slot).identity &&
                   cached->positionStamp == geo[g::kGeometryStamp] && cached->stamp >= inheritedStamp &&
                   cached->stamp >= geo[g::kOwnStamp] && cached->stamp >= state.extentClock &&
                   cached->deviceScale == state.deviceScale && cached->appearance == state.appearance &&
                   cached->contentTime == state.contentTime;
  if (!hit) return step;
  step.track = 0;
  // With no tracking and no device clip nobody needs the device rectangle, so the matrix work is
  // spared.
  if (state.tracking == 0 && state.deviceClipValid == 0) return step;
  const WalkMatrix m = nodeDeviceMatrix(state, scene, slot, x, y);
  double mapped[4];
  if (!rectMapProjective(m, mapped, x + cached->left, y + cached->top, cached->right - cached->left,
                         cached->bottom - cached->top)) {
    // The cached rectangle cannot be mapped through this matrix, so the subtree is tracked as if
    // there had been no hit.
    step.track = 1;
    return step;
  }
  step.haveDevice = true;
  // One pixel outside every edge, so anti-aliased edges count as inside.
  step.device =
      gfx::Rect::makeLTRB(static_cast<float>(mapped[0] - 1), static_cast<float>(mapped[1] - 1),
                          static_cast<float>(mapped[0] + mapped[2] + 1), static_cast<float>(mapped[1] + mapped[3] + 1));
  const std::uint32_t flags = scene.node(slot).flags;
  if (state.deviceClipValid == 0 || (flags & kTransformGroupMask) == kTransformGroup ||
      (flags & kAlternativeFrame) != 0) {
    return step;
  }
  // Rounding goes outward so that no touched pixel is lost: a mapped left of 10.3 becomes 9.3 and
  // then 9, a mapped right of 20.2 becomes 21.2 and then 22.
  gfx::IRect device =
      gfx::IRect::makeLTRB(saturate(std::floor(step.device.left)), saturate(std::floor(step.device.top)),
                           saturate(std::ceil(step.device.right)), saturate(std::ceil(step.device.bottom)));
  if (device.intersect(state.deviceClip)) return step;
  if (!bounded()) return step;
  // A skipped subtree paints nothing that could add to the tracked bounds. Without this join an
  // ancestor would store a rectangle too small and later be skipped while this part is visible.
  if (state.tracking != 0) joinTracked(state, step.device);
  step.skip = true;
  return step;
}

// Returns the subtree's device bounds: the tracked ones if it was tracked, else the mapped cached
// ones, else an empty rectangle. state.tracked must hold this subtree's bounds alone, as it is
// stored as they are.
gfx::Rect WalkBoundsCache::after(WalkState& state, const SceneArrays& scene, std::int32_t slot, double x, double y,
                                 double inheritedStamp, const WalkBoundsStep& step, std::int32_t leafCountBefore,
                                 const std::function<bool()>& bounded) {
  gfx::Rect device = step.track != 0 ? state.tracked : (step.haveDevice ? step.device : gfx::Rect{});
  // Only a subtree that painted static content alone is worth remembering.
  if (step.track != 0 && state.leafCount == leafCountBefore && bounded()) {
    const gfx::Matrix m = toGfx(nodeDeviceMatrix(state, scene, slot, x, y));
    // Local bounds need an inverse, so a perspective or singular matrix stores nothing.
    const auto inverse = m.hasPerspective() ? std::nullopt : m.invert();
    if (inverse) {
      if (static_cast<std::size_t>(slot) >= entries_.size()) entries_.resize(static_cast<std::size_t>(slot) + 1);
      WalkBoundsEntry& stored = entries_[static_cast<std::size_t>(slot)];
      stored.identity = scene.node(slot).identity;
      stored.stamp = storeStamp(state, scene, slot, inheritedStamp);
      stored.positionStamp = scene.geometryOf(slot)[g::kGeometryStamp];
      stored.deviceScale = state.deviceScale;
      stored.appearance = state.appearance;
      stored.contentTime = state.contentTime;
      if (state.tracked.left < state.tracked.right && state.tracked.top < state.tracked.bottom) {
        const gfx::Rect local = inverse->mapRect(state.tracked);
        // Taking the origin off lets the entry serve wherever the node is painted: a local left of
        // 12 at x 10 is stored as 2, and at x 30 before() reads it as 32.
        stored.left = static_cast<float>(local.left - x);
        stored.top = static_cast<float>(local.top - y);
        stored.right = static_cast<float>(local.right - x);
        stored.bottom = static_cast<float>(local.bottom - y);
      } else {
        // A subtree that painted nothing still gets a valid entry, a point at its origin, which
        // before() widens by one pixel on each side.
        stored.left = stored.top = stored.right = stored.bottom = 0;
      }
    }
  }
  return device;
}

}  // namespace tarvo::render::scene
