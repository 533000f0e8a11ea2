/*
 * Takes one surface's layout from request to damage. run() computes and reads back the layout,
 * then classify() sorts the records into three lists or picks a bail code while the scene's
 * geometry is still untouched. Only then are frames committed, held portal content compared with
 * its host, exits reported and damage added. The lists are members reused between runs, so they
 * are cleared before classify(). A bail leaves the layout request set.
 */
#include "layout/frame_layout_pass.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "runtime/conversions.h"
#include "scene/node_geometry.h"
#include "scene/trace_probes.h"

namespace tarvo::render::layout {
namespace {

namespace g = scene::geometry;
namespace fs = scene::frame_surface;
namespace fc = scene::frame_config;

constexpr std::uint32_t kNativeCommitRoot = 0x4000000;
constexpr std::uint32_t kBlocksNativeCommit = 0x200000;
constexpr std::uint32_t kRootAllowsBelow = 0x10000000;
constexpr std::uint32_t kChildAllowed = 0x8000000;
constexpr std::uint32_t kGlassKeyed = 0x1000000;
constexpr std::uint8_t kLayoutEntryClass = 0x2;
constexpr std::int32_t kTraceKindLayout = 7;

}  // namespace

// Walks up to the nearest kNativeCommitRoot above the node. A blocking flag on the node or on
// anything below that root refuses; otherwise either the root allows it or the child directly
// under the root must carry kChildAllowed. With no such root the node is eligible.
bool FrameLayoutPass::eligible(const scene::SceneArrays& scene, std::int32_t node) const {
  if (scene.node(node).flags & kNativeCommitRoot) return true;
  std::uint32_t collected = 0;
  std::int32_t child = node;
  for (std::int32_t at = node; at >= 0; at = scene.node(at).parent) {
    const std::uint32_t flags = scene.node(at).flags;
    if (at != node && (flags & kNativeCommitRoot)) {
      if (collected & kBlocksNativeCommit) return false;
      return (flags & kRootAllowsBelow) || (scene.node(child).flags & kChildAllowed);
    }
    collected |= flags;
    child = at;
  }
  return true;
}

// The walk starts at the parent, so the node's own flag does not count. The keyed test comes
// before the position root test, so a record with both flags still yields its identity.
double FrameLayoutPass::glassKey(const scene::SceneArrays& scene, std::int32_t node) const {
  for (std::int32_t at = scene.node(node).parent; at >= 0; at = scene.node(at).parent) {
    const scene::TreeRecord& record = scene.node(at);
    if (record.flags & kGlassKeyed) return record.identity;
    if (record.flags & scene::tree_flag::kPositionRoot) return 0;
  }
  return 0;
}

double FrameLayoutPass::classify(const LayoutPassContext& c) {
  for (const ReadbackRecord& record : c.readback.records()) {
    const std::int32_t slot = record.slot();
    switch (record.kind()) {
      case record_kind::kScriptApplies: return bail_code::kScriptApplies;
      case record_kind::kHeld: held_.push_back(slot); break;
      case record_kind::kChildrenEnd: exits_.push_back(slot); break;
      default: {
        // A native record carries 1 when a frame is waiting for commit and 0 for a first report
        // that changed nothing.
        if (record.values[0] == 0.0f) return bail_code::kUnchangedFirstReport;
        if (slot < 0 || static_cast<std::size_t>(slot) >= c.slots.bindingCount()) return bail_code::kNotEligible;
        const std::int32_t node = c.slots.binding(slot).sceneNode;
        if (node < 0 || !c.scene.installed() || !eligible(c.scene, node)) return bail_code::kNotEligible;
        committed_.push_back(node);
      }
    }
  }
  return 0;
}

bool FrameLayoutPass::run(const LayoutPassContext& c, int surfaceIndex) {
  double* surface = c.frame.surface(surfaceIndex);
  double* config = c.frame.config();
  if (surface[fs::kLayoutRequested] == 0) return true;
  const double t0 = scene::traceProbeBegin(c.imports);
  const auto traceEnd = [&] {
    if (t0 < 0) return;
    scene::traceProbeEnd(c.imports, kTraceKindLayout, t0);
  };
  const auto bail = [&](double code) {
    config[fc::kLayoutBail] = code;
    // kNoRoot comes before the readback and kPortalMismatch after the commit, so neither holds
    // records for the script.
    if (code >= bail_code::kScriptApplies && code <= bail_code::kDamageGaveUp) c.readback.hold();
    traceEnd();
    return false;
  };

  const std::int32_t root = toInt32(surface[fs::kLayoutRoot]);
  if (root < 0) return bail(bail_code::kNoRoot);
  if (c.slots.dirty(root) != 0) {
    c.frame.setCurrentSurface(surfaceIndex);
    c.readback.calculate(root, static_cast<float>(surface[fs::kLayoutWidth]),
                         static_cast<float>(surface[fs::kLayoutHeight]), toInt32(surface[fs::kLayoutDirection]));
    c.frame.setCurrentSurface(-1);
    c.readback.readback(root);
    committed_.clear();
    held_.clear();
    exits_.clear();
    if (const double code = classify(c); code != 0) return bail(code);

    const std::int32_t accumulator = toInt32(surface[fs::kAccumulator]);
    c.damage.clearRows();
    const bool damageOn = !c.damage.wholeSurfaceDamaged(accumulator);
    if (damageOn) {
      // First sweep: the scene still has the old frames, so these rows cover where the nodes were.
      // Bailing is still possible because nothing is committed yet.
      c.damage.advanceGeneration();
      for (std::int32_t node : committed_) {
        if (!c.damage.damageRect(node)) return bail(bail_code::kDamageGaveUp);
        c.damage.stamp(node);
      }
    }

    const double* out =
        c.readback.commit(config[fc::kSizeClassCounter], config[fc::kGeometryCounter], config[fc::kResizeThreshold]);
    // Copied out at once, because the buffer belongs to the readback and another commit would
    // overwrite it.
    const double applied = out[0], sizeClass = out[1], geometryCounter = out[2];

    bool mismatch = false;
    for (std::int32_t slot : held_) {
      const bool bound = slot >= 0 && static_cast<std::size_t>(slot) < c.slots.bindingCount();
      const std::int32_t node = bound ? c.slots.binding(slot).sceneNode : -1;
      std::int32_t portal = -1;
      bool hosted = false;
      if (node >= 0) {
        for (const auto& [candidate, list] : c.frame.hosted()) {
          if (std::find(list.begin(), list.end(), node) != list.end()) {
            portal = candidate;
            hosted = true;
            break;
          }
        }
      }
      if (!hosted || portal < 0 || !c.scene.installed()) {
        c.slots.seen(slot);
        continue;
      }
      double ox = 0, oy = 0;
      scene::origin(c.scene, portal, false, ox, oy);
      const double* at = c.scene.geometryOf(node);
      const double* host = c.scene.geometryOf(portal);
      // Held content must sit exactly on its portal. With a portal at (10, 20) sized 300 by 200, a
      // node there at 300 by 180 is marked dirty and counts as a mismatch.
      if (at[g::kX] != ox || at[g::kY] != oy || at[g::kWidth] != host[g::kWidth] ||
          at[g::kHeight] != host[g::kHeight]) {
        c.slots.markDirty(slot);
        mismatch = true;
      } else {
        c.slots.seen(slot);
      }
    }

    // The readback adds these records as it leaves a node, so inner slots exit before the ones
    // that enclose them.
    for (std::int32_t slot : exits_) c.imports.frameLayoutExit(slot);
    // The script may have called back into the module: the tables are read again from here.
    surface = c.frame.surface(surfaceIndex);
    config = c.frame.config();
    surface[fs::kCommitted] += applied;
    config[fc::kSizeClassCounter] = sizeClass;
    config[fc::kGeometryCounter] = geometryCounter;

    // Second sweep, now over the new frames and under a new generation. The commit cannot be taken
    // back here, so a node that gives up gets a whole-surface row instead of a bail.
    if (damageOn) {
      c.damage.advanceGeneration();
      for (std::int32_t node : committed_) c.damage.stamp(node);
      for (std::int32_t node : committed_)
        if (!c.damage.damageRect(node)) c.damage.appendWholeSurfaceRow(glassKey(c.scene, node));
      c.damage.addRows(accumulator);
    }
    if (mismatch) {
      // Drops the per-node rows so that only the whole-surface row is added this time.
      c.damage.clearRows();
      c.damage.appendWholeSurfaceRow(0);
      c.damage.addRows(accumulator);
      return bail(bail_code::kPortalMismatch);
    }
  }

  surface[fs::kLayoutRequested] = 0;
  config[fc::kNativeLayoutPasses] += 1;
  const std::int32_t entries = c.animation.entryCount();
  if (entries > 0) {
    const std::int32_t surfaceId = toInt32(surface[fs::kSurfaceId]);
    // Clamped to the shorter of the two tables: 12 animation entries against 8 frame entries
    // visits 8.
    const std::int32_t listed =
        static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(entries), c.frame.entryCount()));
    for (std::int32_t entry = 0; entry < listed; ++entry)
      if ((c.frame.classes()[entry] & kLayoutEntryClass) && c.animation.entrySurface(entry) == surfaceId)
        c.frame.dirty()[entry] = 1;
  }
  traceEnd();
  return true;
}

}  // namespace tarvo::render::layout
