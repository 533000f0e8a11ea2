/*
 * Walks a scene into a canvas by recursion over slots. run builds one WalkState, publishes it as
 * the current walk and enters at subtree or root. root lists the children in order, drops those
 * under an opaque one and sends the rest through subtree, which settles each node by recording,
 * projection capture, a script visit, retained playback, culling or painting. Origins and the
 * largest ancestor stamp travel down as arguments, while leaf counts, tracked rectangles and flags
 * gather in the shared state. Whatever a nested walk changes there must be put back, because the
 * enclosing node goes on using it.
 */
#include "scene/walk/paint_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/node_geometry.h"
#include "scene/trace_probes.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

constexpr std::uint32_t kPositionRoot = 0x1;
// Covers kProjective and kAlternativeFrame together, so comparing the masked flags with
// kProjective accepts a projective node only when it has no alternative frame.
constexpr std::uint32_t kProjectiveMask = 0x30;
constexpr std::uint32_t kProjective = 0x10;
constexpr std::uint32_t kAlternativeFrame = 0x20;
constexpr std::uint32_t kRetainable = 0x40;
constexpr std::uint32_t kTransformGroup = 0x100;
// kTransformGroup plus bit 0x4. Comparing the masked flags with kTransformGroup alone therefore
// demands that bit 0x4 is clear.
constexpr std::uint32_t kMatrixComputable = 0x104;
constexpr std::uint32_t kSticky = 0x400;
constexpr std::uint32_t kStickyScroller = 0x800;
constexpr std::uint32_t kPaintedElsewhere = 0x1000;
constexpr std::uint32_t kMatrixNative = 0x4000;
constexpr std::uint32_t kBottomAnchored = 0x800000;
constexpr std::uint32_t kPortal = 0x20000000;
constexpr std::uint32_t kProjectionSource = 0x40000000;
constexpr std::int32_t kNotFresh = 4;
constexpr std::int32_t kSubtreeCall = 16;
constexpr std::int32_t kRecordingNotice = 0x404;
constexpr std::int32_t kTraceKindWalk = 8;

// Casting an out-of-range float to an integer is undefined, so the limits are tested first. As a
// float, 2147483647 rounds up to 2147483648, which makes >= catch the first value that does not
// fit. NaN becomes 0.
std::int32_t saturate(float value) {
  if (value != value) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// fmax ignores a NaN on one side, so a single usable stamp is enough.
double contentStamp(const double* geo) { return std::fmax(geo[g::kContentStampA], geo[g::kContentStampB]); }

// NaN in either argument gives NaN.
double minContagious(double a, double b) {
  // std::min alone would return one or the other argument depending on their order when one is
  // NaN.
  return a != a || b != b ? std::numeric_limits<double>::quiet_NaN() : std::min(a, b);
}

// Halves round up.
double snap(double value, double scale) { return std::floor(scale * value + 0.5) / scale; }

// Writes two matrices: one at origin 0, 0 with the given size into the geometry record, and one
// with the record's own position and size into the node's matrix slot. The record's width and
// height stay as they were.
void recomputeMatrices(SceneArrays& scene, std::int32_t slot, double width, double height) {
  double* geo = scene.geometryOf(slot);
  const Matrix3 anchor = localMatrix(scene, slot, false, 0, 0, width, height);
  for (int i = 0; i < kMatrixDoubles; ++i) geo[g::kMatrix + i] = anchor[static_cast<std::size_t>(i)];
  const Matrix3 local = localMatrix(scene, slot, false, geo[g::kX], geo[g::kY], geo[g::kWidth], geo[g::kHeight]);
  double* matrix = scene.matrixOf(slot);
  for (int i = 0; i < kMatrixDoubles; ++i) matrix[i] = local[static_cast<std::size_t>(i)];
  scene.node(slot).flags |= kMatrixNative | kProjective;
}

}  // namespace

// The extent clock is shared by all walks, so it is set again right before each query; a nested
// walk may have left another value in it.
bool PaintWalk::boundedNow(const WalkState& state, std::int32_t slot) {
  c_.extentClock = state.extentClock;
  return c_.services.nodeBounded(state, slot);
}

std::int32_t PaintWalk::run(const PaintWalkParameters& p) {
  const double traceStart = traceProbeBegin(c_.imports);
  const DrawInspection::WalkScope inspecting(c_.globals.inspection, p.node, p.walkTime,
                                             (p.flags & walk_flag::kNoCapture) != 0);
  c_.classic.sampleAll(c_.scene, p.walkTime);

  WalkState state;
  state.canvasHandle = p.canvas;
  state.canvas = c_.services.canvas(p.canvas);
  state.flags = p.flags;
  state.deviceScale = p.scale;
  // Canvas size in scene units: 800 pixels at scale 2 give 400.
  state.canvasWidth = p.pixelWidth / p.scale;
  state.canvasHeight = p.pixelHeight / p.scale;
  state.extentParameter = p.extentParameter;
  state.extentClock = p.extentClock;
  state.appearance = p.appearance;
  state.contentTime = p.contentTime;
  state.extentMode = p.extentMode != 0 ? 1 : 0;
  state.damageAccumulator = p.damageAccumulator;
  state.walkTime = p.walkTime;
  // With -1 no slot matches, so in a root walk a position root is painted only as the current
  // portal slot.
  state.walkRoot = p.subtree != 0 ? p.node : -1;
  state.clipRect = p.clip;
  // Points into this very WalkState. A copy of the state still refers to the rectangle of the
  // original.
  state.clip = p.hasClip != 0 ? &state.clipRect : nullptr;
  // Left and top round down, right and bottom round up, so partly covered pixels stay inside. At
  // scale 1.5 a clip from 3 to 5 becomes 4.5 to 7.5 and then 4 to 8.
  if ((p.flags & walk_flag::kNoOccluders) == 0 && p.hasClip != 0) {
    const float scale = static_cast<float>(p.scale);
    state.deviceClip = gfx::IRect::makeLTRB(saturate(std::floor(scale * static_cast<float>(p.clip.left))),
                                            saturate(std::floor(scale * static_cast<float>(p.clip.top))),
                                            saturate(std::ceil(scale * static_cast<float>(p.clip.right))),
                                            saturate(std::ceil(scale * static_cast<float>(p.clip.bottom))));
    state.deviceClipValid = 1;
  }
  std::array<double, kCensusSlots> census{};
  if ((p.flags & walk_flag::kCensus) != 0) state.census = census.data();

  // Kept so that a walk started inside another one hands the outer state back at the end.
  WalkState* const previous = c_.globals.current;
  c_.globals.current = &state;

  double stamp = 0;
  // A subtree walk starts at the parent because subtree weighs the node's own stamps itself. A
  // root walk starts at the node, whose stamp its children inherit.
  const std::int32_t first = p.subtree != 0 ? c_.scene.node(p.node).parent : p.node;
  for (std::int32_t at = first; at >= 0; at = c_.scene.node(at).parent) {
    stamp = std::fmax(stamp, c_.scene.geometryOf(at)[g::kSubtreeStamp]);
  }
  const CullRect* cull = p.hasCull != 0 ? &p.cull : nullptr;
  // Without a canvas nothing is walked, but the globals below are still written and restored and
  // the trace is still closed.
  if (state.canvas != nullptr) {
    if (p.subtree != 0) {
      subtree(state, p.node, cull, 1, p.originX, p.originY, p.cullOffsetX, p.cullOffsetY, stamp);
    } else {
      root(state, p.node, cull, p.originX, p.originY, p.cullOffsetX, p.cullOffsetY, stamp);
    }
  }

  c_.globals.flattenDependency = state.flattenDependency;
  // The census array is local to this call, so its counts are copied out before it goes away.
  c_.globals.census = census;
  c_.globals.current = previous;
  if (traceStart >= 0) {
    traceProbeEnd(c_.imports, kTraceKindWalk, traceStart);
  }
  return state.paintedNodes;
}

void PaintWalk::subtree(WalkState& state, std::int32_t s, const CullRect* cull, std::int32_t subtreeFlag,
                        double originX, double originY, double cullOffsetX, double cullOffsetY, double inheritedStamp) {
  // Taken and cleared at once, so the mark describes this node only and does not leak to its
  // descendants. The recording branch puts it back for recordNode.
  const std::uint8_t onlyChild = state.onlyChild;
  state.onlyChild = 0;
  if (c_.services.stackPointer() <= kWalkStackFloor) c_.imports.walkStackExhausted(s);

  const std::uint32_t flags = c_.scene.node(s).flags;
  // A position root met in the ordinary course of the tree is left out; it paints only as the root
  // of the walk or as the portal's current slot. The dependency is noted in both cases.
  if ((flags & kPositionRoot) != 0) {
    state.flattenDependency = 1;
    if (s != state.walkRoot && s != state.portalSlot) return;
  }
  std::int32_t kind = c_.scene.node(s).kind;
  const double* geo = c_.scene.geometryOf(s);
  const double content = contentStamp(geo);
  // Kinds 3 to 5 answer for their whole subtree, others for themselves. The content stamp must
  // reach all three marks: with content 12, reference 10, extent clock 11 and inherited stamp 13
  // the node is stale, since 12 < 13.
  const double reference = kind >= 3 && kind <= 5 ? geo[g::kSubtreeStamp] : geo[g::kOwnStamp];
  const bool fresh = content >= reference && content >= state.extentClock && content >= inheritedStamp;

  if (state.recording != 0) {
    state.onlyChild = onlyChild;
    recordingPath(state, s, cull, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp, fresh);
    return;
  }
  if (c_.globals.projectionTarget != 0 && c_.globals.projecting == 0 && (flags & kProjectionSource) != 0 &&
      (state.flags & walk_flag::kNoCapture) == 0) {
    captureProjection(state, s, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
    return;
  }

  // Kind 2 is reported as not fresh whatever its stamps say. A stale node in a subtree call gets 4
  // + 16 = 20.
  std::int32_t callFlags = kind == 2 ? kNotFresh : (fresh ? 0 : kNotFresh);
  if (subtreeFlag != 0) callFlags += kSubtreeCall;
  // Kinds 1 and 2 go to the script even when fresh, others only when stale. An answer from 3 to 9
  // replaces the kind and the walk goes on; any other answer ends this node here.
  if (kind == 1 || kind == 2 || !fresh) {
    const std::int32_t answer = visitNode(state, s, callFlags, cull, originX, originY, cullOffsetX, cullOffsetY);
    if (answer < 3 || answer > 9) return;
    kind = answer;
  }

  // The mask holds kRetainedAllowed, kForced and kNoCapture, so equality means allowed, not forced
  // and not a no-capture walk.
  if ((state.flags & walk_flag::kRetainedMask) == walk_flag::kRetainedAllowed &&
      c_.services.playRetained(state, s, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp)) {
    return;
  }

  // The node a subtree call names is never culled, and neither is one without known bounds. The
  // cull rectangle lives in offset space, so the cull offsets are added to the origin here but not
  // for painting.
  if (cull != nullptr && subtreeFlag == 0 && boundedNow(state, s)) {
    const double* node = c_.scene.geometryOf(s);
    double rect[4] = {originX + cullOffsetX + node[g::kX], originY + cullOffsetY + node[g::kY], node[g::kWidth],
                      node[g::kHeight]};
    bool test = true;
    // The plain rectangle says nothing about where a transformed node lands. Such a node is tested
    // only if its mapped bounding box can be computed, and is otherwise kept.
    if ((flags & kTransformGroup) != 0) {
      test = false;
      if ((flags & kProjectiveMask) == kProjective) {
        const WalkMatrix about = transformAbout(node, rect[0], rect[1]);
        double mapped[4];
        if (rectMapProjective(about, mapped, rect[0], rect[1], rect[2], rect[3])) {
          std::copy(mapped, mapped + 4, rect);
          test = true;
        }
      }
    }
    // Outside unless the overlap is non-empty: an empty cull rectangle culls every bounded node.
    const bool overlaps = std::max(cull->left, rect[0]) < std::min(cull->right, rect[0] + rect[2]) &&
                          std::max(cull->top, rect[1]) < std::min(cull->bottom, rect[1] + rect[3]);
    // Edges that merely touch do not overlap: a node starting at 100 is culled by a rectangle
    // ending at 100.
    if (test && !overlaps) {
      ++state.leafCount;
      c_.services.culledHostRefresh(state, s, cull, originX, originY, cullOffsetX, cullOffsetY);
      return;
    }
  }

  // Counted before leavesBefore is taken, so it shows in the count of an enclosing node and not in
  // this node's own.
  if ((flags & (kAlternativeFrame | kSticky)) != 0) ++state.leafCount;

  double paintRect[4];
  nodePaintRect(state, s, paintRect, originX, originY);
  const auto bounded = [&] { return boundedNow(state, s); };
  // Must come before the tracking fields change, because a skip returns without restoring them.
  const WalkBoundsStep step = c_.bounds.before(state, c_.scene, s, paintRect[0], paintRect[1], inheritedStamp, bounded);
  if (step.skip) return;

  // Each node tracks its own painted area from an empty rectangle while the parent's is set aside.
  const std::uint8_t parentTracking = state.tracking;
  const gfx::Rect parentTracked = state.tracked;
  state.tracking = step.track;
  state.tracked = gfx::Rect::makeLTRB(0, 0, 0, 0);
  const std::int32_t leavesBefore = state.leafCount;
  ++state.paintedNodes;
  // Kind 4 paints nothing itself, yet it counts as painted and still passes through the bounds
  // steps.
  if (kind != 4) {
    c_.services.paintNode(state, s, cull, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  }
  const gfx::Rect device =
      c_.bounds.after(state, c_.scene, s, paintRect[0], paintRect[1], inheritedStamp, step, leavesBefore, bounded);
  state.tracking = parentTracking;
  state.tracked = parentTracked;
  // Joined only after the parent's rectangle is back; joining earlier would be overwritten by the
  // restore.
  if (parentTracking != 0) joinTracked(state, device);
}

void PaintWalk::recordingPath(WalkState& state, std::int32_t s, const CullRect* cull, std::int32_t kind, double originX,
                              double originY, double cullOffsetX, double cullOffsetY, double inheritedStamp,
                              bool fresh) {
  // The script is told of a stale node, but its answer is not used and no cull rectangle is
  // passed, so the kind stays as the caller read it.
  if (!fresh) {
    c_.imports.walkVisit(s, originX, originY, state.flags | kRecordingNotice, cullOffsetX, cullOffsetY, 0, 0, 0, 0, 0,
                         0);
  }
  c_.services.recordNode(state, s, cull, kind, originX, originY, cullOffsetX, cullOffsetY, inheritedStamp);
  state.onlyChild = 0;
}

// Paints nothing. It stores what a later pass needs to draw the node as if from this point: the
// walk state, origins, stamp, matrix and clip.
void PaintWalk::captureProjection(WalkState& state, std::int32_t s, double originX, double originY, double cullOffsetX,
                                  double cullOffsetY, double inheritedStamp) {
  ProjectionSource source;
  source.state = state;
  source.slot = s;
  source.originX = originX;
  source.originY = originY;
  source.cullOffsetX = cullOffsetX;
  source.cullOffsetY = cullOffsetY;
  source.inheritedStamp = inheritedStamp;
  // Starts at the parent, so the node's own opacity is not included. Ancestors at 0.5 and 0.8
  // contribute a factor of 0.4.
  for (std::int32_t at = c_.scene.node(s).parent; at >= 0; at = c_.scene.node(at).parent) {
    source.ancestorOpacity *= c_.scene.geometryOf(at)[g::kOpacity];
  }
  source.totalMatrix = state.canvas->getTotalMatrix();
  source.matrixType = source.totalMatrix.getType();
  // Stored by value, since state.clip may point into a WalkState that ends with run.
  if (state.clip != nullptr) source.clip = *state.clip;
  c_.globals.projectionSources.push_back(source);
  ++state.leafCount;
}

void PaintWalk::root(WalkState& state, std::int32_t p, const CullRect* cull, double originX, double originY,
                     double cullOffsetX, double cullOffsetY, double inheritedStamp) {
  // Nested walks share this list, so only the part from here on belongs to this call, and the
  // truncate below removes just that part.
  const std::size_t start = c_.order.list().size();
  c_.order.append({c_.scene, c_.stamps, c_.imports, c_.lanes, state.census}, p);
  // Copied: nested walks push onto the same list.
  const std::vector<std::int32_t> children(c_.order.list().begin() + static_cast<std::ptrdiff_t>(start),
                                           c_.order.list().end());
  const std::int32_t flags = state.activeFlags();
  const std::size_t count = children.size();

  struct Placement {
    double x, y, stamp;
  };
  // A listed child need not be a direct child of p. The offsets and stamps of the nodes between
  // are added, without the child's own position: under a node at (10, 5) and origin (100, 0) the
  // result is (110, 5).
  const auto place = [&](std::int32_t child) {
    Placement at{originX, originY, inheritedStamp};
    if (child < 0) return at;
    for (std::int32_t a = c_.scene.node(child).parent; a >= 0 && a != p; a = c_.scene.node(a).parent) {
      const double* geo = c_.scene.geometryOf(a);
      at.x += geo[g::kX];
      at.y += geo[g::kY];
      at.stamp = std::fmax(at.stamp, geo[g::kSubtreeStamp]);
    }
    return at;
  };

  std::size_t k = 0;
  if ((flags & (walk_flag::kNoOccluders | walk_flag::kNoCapture)) == 0 && count >= 2) {
    // Searches from the topmost child down, so the first hit hides the most. With five children
    // and a hit at index 3, 0 to 2 are hidden and 3 and 4 are painted. Index 0 is not tried, as
    // nothing lies beneath it.
    for (std::size_t i = count - 1; i >= 1 && k == 0; --i) {
      const std::int32_t child = children[i];
      if (child < 0) continue;
      const Placement at = place(child);
      const double* geo = c_.scene.geometryOf(child);
      const bool opaque =
          opaqueBox(c_.scene, child, state.extentClock, state.alpha, at.stamp, c_.services.opaqueExtras(child));
      bool occludes = false;
      if (state.recording != 0) {
        occludes = geo[g::kWidth] >= state.canvasWidth && geo[g::kHeight] >= state.canvasHeight && opaque;
      } else if (opaque) {
        double rect[4];
        // An empty paint rectangle covers nothing and ends the test before the matrix work.
        occludes = nodePaintRect(state, child, rect, at.x, at.y) &&
                   rectCoversDeviceClip(*state.canvas, c_.scene, child, rect[0], rect[1], rect[2], rect[3]);
      }
      if (occludes) k = i;
    }
  }
  if (k > 0) {
    const std::vector<std::int32_t> hidden(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(k));
    if (state.recording != 0) {
      const Placement o = place(children[k]);
      std::vector<PlacedNode> placed;
      for (std::int32_t h : hidden) {
        const Placement at = place(h);
        placed.push_back({h, at.x, at.y, at.stamp});
      }
      c_.services.recordHidden(state, cull, {children[k], o.x, o.y, o.stamp}, placed, cullOffsetX, cullOffsetY);
    } else if (c_.globals.projectionTarget != 0 && c_.globals.projecting == 0 &&
               std::any_of(hidden.begin(), hidden.end(),
                           [&](std::int32_t h) { return subtreeHasProjectionSource(c_.scene, h); })) {
      // Sources are captured only when subtree reaches them, so one hidden source makes the whole
      // list walk again from the start.
      k = 0;
    } else {
      for (std::int32_t h : hidden) {
        ++state.leafCount;
        if (h >= 0) {
          const Placement at = place(h);
          // Hidden children are not walked, so this call is their only handling in this pass.
          c_.services.culledHostRefresh(state, h, nullptr, at.x, at.y, cullOffsetX, cullOffsetY);
        }
      }
    }
  }
  for (std::size_t i = k; i < count; ++i) {
    const std::int32_t child = children[i];
    if (child < 0) continue;
    const Placement at = place(child);
    state.onlyChild = count == 1 ? 1 : 0;
    subtree(state, child, cull, 0, at.x, at.y, cullOffsetX, cullOffsetY, at.stamp);
  }
  c_.order.truncate(start);

  if ((c_.scene.node(p).flags & kPortal) != 0) {
    const auto found = c_.frame.hosted().find(p);
    if (found == c_.frame.hosted().end()) return;
    // Copied, so that the loop does not depend on the table staying unchanged during the nested
    // walks.
    const std::vector<std::int32_t> hosted = found->second;
    for (std::int32_t q : hosted) {
      if (q < 0) continue;
      double stamp = inheritedStamp;
      // A hosted node hangs elsewhere in the tree, so its own chain is added to the stamp
      // inherited from the portal.
      for (std::int32_t a = q; a >= 0; a = c_.scene.node(a).parent) {
        stamp = std::fmax(stamp, c_.scene.geometryOf(a)[g::kSubtreeStamp]);
      }
      const std::int32_t savedPortal = state.portalSlot;
      // Lets a hosted position root through the check in subtree. The old value returns after each
      // node, which keeps nested portals apart.
      state.portalSlot = q;
      ++state.leafCount;
      const double* geo = c_.scene.geometryOf(q);
      // subtree adds the node's position again, so it is taken off here: origin 100 and x 30 pass
      // 70, and the node lands at 100.
      subtree(state, q, cull, 0, originX - geo[g::kX], originY - geo[g::kY], cullOffsetX, cullOffsetY, stamp);
      state.portalSlot = savedPortal;
    }
  }
}

std::int32_t PaintWalk::visitNode(WalkState& state, std::int32_t slot, std::int32_t callFlags, const CullRect* cull,
                                  double originX, double originY, double cullOffsetX, double cullOffsetY) {
  ++state.leafCount;
  const std::int32_t kind = c_.scene.node(slot).kind;
  // Done before the flags are read and the script is called, so both see the stamped scene.
  if (kind == 1 || kind == 2) c_.stamps.stampSubtree(c_.scene, slot);
  const std::uint32_t flags = c_.scene.node(slot).flags;
  std::int32_t canvas = 0;
  // The script gets the canvas handle only if all of these hold; otherwise it gets 0.
  if ((flags & (kPaintedElsewhere | kRetainable)) == (kPaintedElsewhere | kRetainable) &&
      (state.flags & walk_flag::kNoCapture) == 0 && state.recording == 0 && c_.services.hostAncestor(slot)) {
    canvas = state.canvasHandle;
  }
  const CullRect none{};
  const CullRect& rect = cull != nullptr ? *cull : none;
  // Without a cull rectangle the sides are only filler, and the flag before them is what tells
  // this from a real empty one.
  return c_.imports.walkVisit(slot, originX, originY, callFlags | state.flags, cullOffsetX, cullOffsetY,
                              cull != nullptr ? 1 : 0, rect.left, rect.top, rect.right, rect.bottom, canvas);
}

// out is filled even when the result is false, and subtree relies on that, as it ignores the
// result. A tiny node may also have its matrices rewritten here.
bool PaintWalk::nodePaintRect(WalkState& state, std::int32_t slot, double out[4], double originX, double originY) {
  double sample[4];
  c_.classic.sample(c_.scene, slot, sample, state.walkTime);
  const std::uint32_t flags = c_.scene.node(slot).flags;
  const double* geo = c_.scene.geometryOf(slot);
  const bool alternative = (flags & kAlternativeFrame) != 0;
  double x = originX + geo[alternative ? g::kAltX : g::kX];
  double y = originY + geo[alternative ? g::kAltY : g::kY];
  double width = geo[alternative ? g::kAltWidth : g::kWidth];
  double height = geo[alternative ? g::kAltHeight : g::kHeight];

  const std::int32_t parent = c_.scene.node(slot).parent;
  const std::int32_t grand = parent >= 0 ? c_.scene.node(parent).parent : -1;
  // Sticky shifting needs the scroller as grandparent and a finite scroll position; otherwise the
  // node keeps its laid-out place, without the inset.
  if ((flags & kSticky) != 0 && grand >= 0 && (c_.scene.node(grand).flags & kStickyScroller) != 0 &&
      std::isfinite(c_.scene.geometryOf(grand)[g::kScrollY])) {
    const double scrollY = c_.scene.geometryOf(grand)[g::kScrollY];
    const double nodeY = geo[g::kY], nodeHeight = geo[g::kHeight];
    std::int32_t next = c_.scene.node(slot).nextSibling;
    while (next >= 0 && (c_.scene.node(next).flags & kSticky) == 0) next = c_.scene.node(next).nextSibling;
    const double nextY = next >= 0 ? c_.scene.geometryOf(next)[g::kY] : 0;
    double offset = geo[g::kStickyInset];
    if ((c_.scene.node(grand).flags & kBottomAnchored) == 0) {
      // The node follows the scroll until it meets the next sticky sibling. With y 100, height 40
      // and the sibling at 300 it can move 160: scroll 250 moves it 150, scroll 290 would move it
      // 190 but stops at 160, its lower edge at 300.
      const double h = scrollY - nodeY;
      if (h > 0) {
        if (next < 0) {
          offset += h;
        } else if (nextY - nodeHeight - nodeY > 0) {
          offset += std::min(h, nextY - nodeHeight - nodeY);
        }
      }
    } else {
      const double grandHeight = c_.scene.geometryOf(grand)[g::kHeight];
      // m is how far the node's lower edge lies beyond the scroller's height. With height 40, y
      // 700 and scroller height 600, m is 140, and scroll 300 gives 160. A next sibling at 900
      // caps that at 900 - 40 - 600 - 140 = 120.
      const double m = nodeHeight + nodeY - grandHeight;
      if (m > 0 && m < scrollY) {
        const double h = scrollY - m;
        if (next >= 0 && m < nextY - nodeHeight - grandHeight) {
          offset += minContagious(h, nextY - nodeHeight - grandHeight - m);
        } else {
          offset += h;
        }
      }
    }
    y += offset;
  }
  out[0] = x;
  out[1] = y;
  out[2] = width;
  out[3] = height;
  // Written as a negation so that NaN counts as empty too.
  if (!(width > 0) || !(height > 0)) return false;

  // Below one scene unit a node would vanish between device pixels: give it one.
  const double scale = state.deviceScale;
  bool resized = false;
  // At scale 2, y 10.3 snaps to 10.5 and height 0.3 grows to 0.5, one device pixel. A height of
  // 0.7 already exceeds that, so only y moves and resized stays false.
  if (height < 1) {
    y = snap(y, scale);
    const double snapped = std::max(height, 1 / scale);
    resized = resized || snapped != height;
    height = snapped;
  }
  if (width < 1) {
    x = snap(x, scale);
    const double snapped = std::max(width, 1 / scale);
    resized = resized || snapped != width;
    width = snapped;
  }
  out[0] = x;
  out[1] = y;
  out[2] = width;
  out[3] = height;
  // The stored matrices belong to the old size, so they are rebuilt before the caller paints with
  // them.
  if ((flags & kMatrixComputable) == kTransformGroup && resized) recomputeMatrices(c_.scene, slot, width, height);
  return true;
}

}  // namespace tarvo::render::scene
