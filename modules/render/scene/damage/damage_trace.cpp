/*
 * Takes a settled host's record, narrows it by the clipping ancestors' boxes and the surface, and
 * unites what is left into bucket0 of the context's accumulator. A record that comes out empty, or
 * lies wholly off the surface, returns before the accumulator or the script is touched. The
 * caller's record keeps the ancestor clips but not the surface clamp.
 */
#include "scene/damage/damage_trace.h"

#include <cmath>

#include "scene/node_geometry.h"

namespace tarvo::render::scene {
namespace {

constexpr std::uint32_t kPositionRoot = 0x1, kClipsChildren = 0x8;

// A NaN on either side gives NaN, where std::fmax would return the other operand. The left >=
// right test in mapThroughClips is then false, so a NaN edge does not make that axis empty.
double maxNaN(double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : (a > b ? a : b); }
double minNaN(double a, double b) { return std::isnan(a) || std::isnan(b) ? NAN : (a < b ? a : b); }

// Intersects the record with every clipping ancestor's box up to the first position root.
void mapThroughClips(const SceneArrays& scene, std::int32_t slot, TraceRecord& record) {
  for (std::int32_t at = scene.node(slot).parent; at >= 0; at = scene.node(at).parent) {
    const TreeRecord& ancestor = scene.node(at);
    if (ancestor.flags & kClipsChildren) {
      const double* geo = scene.geometryOf(at);
      const double w = geo[geometry::kWidth], h = geo[geometry::kHeight];
      const NodeRect box = rectToRoot(scene, at, false, 0, 0, w, h);
      if (box.empty) {
        // An empty mapped box drops the record only when the ancestor has no width or height; with
        // a positive size that ancestor is passed over.
        if (w <= 0 || h <= 0) {
          record = TraceRecord::emptyResult();
          return;
        }
      } else if (!box.unbounded) {
        const double left = maxNaN(record.left, box.left), top = maxNaN(record.top, box.top);
        const double right = minNaN(record.right, box.right), bottom = minNaN(record.bottom, box.bottom);
        if (left >= right || bottom <= top) {
          record = TraceRecord::emptyResult();
          return;
        }
        record.left = left;
        record.top = top;
        record.right = right;
        record.bottom = bottom;
      }
    }
    // Tested after the clip, so the position root's own box still counts and nothing above it
    // does.
    if (ancestor.flags & kPositionRoot) return;
  }
}

}  // namespace

double damageArea(const DamageRect& rect) {
  if (!rect.valid) return 0;
  if (rect.isWhole()) return kDamageInfinity;
  return std::fmax(rect.right - rect.left, 0) * std::fmax(rect.bottom - rect.top, 0);
}

void damageTrace(const DamageScope& scope, DamageRegistry& registry, const TraceContext& context, std::int32_t slot,
                 TraceRecord& record, std::int32_t kind) {
  const SceneArrays& scene = scope.scene;
  // A settle without a node in the scene has no ancestors to clip through.
  if (!record.unbounded && !record.done && slot >= 0 && scene.installed() &&
      !(scene.node(slot).flags & kPositionRoot) && scene.node(slot).parent >= 0)
    mapThroughClips(scene, slot, record);
  if (record.done) return;

  const DamageRect rect =
      record.unbounded ? DamageRect::whole() : DamageRect::of(record.left, record.top, record.right, record.bottom);
  // On a surface 40 wide, a record from -10 to 50 becomes 0 to 40.
  const double left = std::fmax(rect.left, 0), top = std::fmax(rect.top, 0);
  const double right = std::fmin(rect.right, context.width), bottom = std::fmin(rect.bottom, context.height);
  if (!(right > left && bottom > top)) return;

  if (context.accumulator != 0) {
    DamageAccumulator& accumulator = registry.accumulator(context.accumulator);
    // Must be read before uniteDamage changes bucket0; the script receives both totals.
    const double before = damageArea(accumulator.bucket0);
    uniteDamage(accumulator.bucket0, left, top, right, bottom);
    if (context.traceAll)
      scope.imports.walkDamageTrace(slot, kind, left, top, right, bottom, before, damageArea(accumulator.bucket0));
  } else if (context.traceAll) {
    scope.imports.walkDamageTrace(slot, kind, left, top, right, bottom, 0, 0);
  }
}

}  // namespace tarvo::render::scene
