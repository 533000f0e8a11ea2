/*
 * Paints one scene node onto the walk's canvas and hands its children back to the walk, so the
 * tree is painted by recursion through it. The entry method fills a per-call frame, leaves early
 * for zero opacity, an empty rectangle, a culled node or a host's decision, then opens layers,
 * paints behind the content, works out the children's cull rectangle, paints the content and
 * restores the canvas. The stages pass results through the frame and the shared walk state, so
 * their order matters: the child cull, for one, needs the scale found when the transform was
 * applied and the clip made before the content.
 */
#include "scene/paint/node_paint.h"

#include <algorithm>
#include <cmath>

#include "layout/box/box_fill.h"
#include "layout/leaf_shadows.h"
#include "scene/walk/paint_queries.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;
namespace pf = node_paint_flag;

constexpr std::uint32_t kTreeProjective = 0x10;
constexpr std::uint32_t kTreeTransformGroup = 0x100;
constexpr std::uint32_t kTreeMaskChild = 0x200;
constexpr std::uint32_t kTreePaintedElsewhere = 0x1000;
// The 0x200 here is the same bit as kTreeMaskChild, so a mask child cannot be part of an opacity
// fold.
constexpr std::uint32_t kTreeFoldBlockers = 0x200 | 0x200000 | 0x400000;

constexpr std::int32_t kWalkNoCulling = 0x2;
constexpr std::int32_t kWalkDeviceScale = 0x2000;
constexpr std::int32_t kWalkMaskInitWithPrevious = 0x4000;
constexpr std::int32_t kWalkGlassBit = 0x200;
// Covers both 0x8000 and 0x2000, which is kWalkDeviceScale. Comparing the masked flags with
// kWalkTimeDriven therefore succeeds only when the device-scale bit is clear.
constexpr std::int32_t kWalkTimeDrivenMask = 0xA000;
constexpr std::int32_t kWalkTimeDriven = 0x8000;

constexpr std::int32_t kKindHost = 5;
constexpr std::int32_t kKindText = 6;
constexpr std::int32_t kKindImage = 7;
constexpr std::int32_t kKindPicture = 8;
constexpr std::int32_t kKindMaskGroup = 9;

constexpr std::uint32_t kLayerFlagsHalfFloatFromPrevious =
    gfx::kSaveLayerInitWithPrevious | gfx::kSaveLayerF16ColorType;

// fmax ignores a single NaN, so the result is NaN only when both stamps are; the comparisons in
// foldsIntoPicture then fail and no fold happens.
double contentStamp(const double* geo) { return std::fmax(geo[g::kContentStampA], geo[g::kContentStampB]); }

gfx::Rect localRect(double x, double y, double width, double height) {
  return gfx::Rect::makeXYWH(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                             static_cast<float>(height));
}

}  // namespace

// The scratch of one call: the node's rectangle, the records it reads and what it opened.
struct NodePainter::Frame {
  std::int32_t slot = -1;
  std::int32_t kind = 0;
  std::uint32_t treeFlags = 0;
  std::uint32_t paintFlags = 0;
  // Points into the scene's own arrays, as does the paint pointer below; the frame owns neither.
  const double* geo = nullptr;
  const float* paint = nullptr;
  NodePaintRect rect;
  double opacity = 1;
  double stamp = 0;
  // Added to local coordinates to reach the space of the cull rectangle. concatTransform adds the
  // node's translation to them, while the copies in hostVisit keep the caller's values.
  double cullOffsetX = 0, cullOffsetY = 0;
  bool nonAffine = false;
  bool scaleTranslate = false;
  double scaleX = 1, scaleY = 1;
  // The opacity given to leaf paints (1 when a layer applied it).
  double leafAlpha = 1;
  // Saves in the order they were opened, restored in reverse at the end.
  int baseSaveCount = 0;
  // Set once a padding clip is on the canvas, so that childCull does not add a second one.
  bool paddingClipped = false;
  // True when the border has to be drawn after the content. The save count beside it is the level
  // to return to first, which removes the padding clip made in between.
  bool contentSave = false;
  int contentSaveCount = 0;
  bool fadingLayer = false;
  bool zoomed = false;
  bool haveChildCull = false;
  CullRect childCull{};
  HostDecision host = HostDecision::kContinueWithout;
  HostVisit hostVisit;
};

void NodePainter::track(WalkState& state, const gfx::Rect& local) {
  if (state.tracking == 0) return;
  // The total matrix holds whatever has been concatenated so far, so the rectangle must be in the
  // coordinates current at the time of the call.
  const gfx::Matrix m = state.canvas->getTotalMatrix();
  if (m.hasPerspective()) {
    ++state.leafCount;
    return;
  }
  joinTracked(state, m.mapRect(local));
}

std::optional<gfx::Rect> NodePainter::extent(WalkState& state, const Frame& f) {
  // The extent query goes through the walk context, so the state's clock is copied there first.
  // The nodeBounded queries do the same. An empty result means no known extent, and callers then
  // open a layer without bounds.
  c_.walk.extentClock = state.extentClock;
  return c_.services.extentRect(state, f.slot, f.rect);
}

// Paints the node at the given origin. Once layers are open there is no early return, so the
// restore at the end covers them all, and state.alpha leaves with the value it had on entry.
void NodePainter::paint(WalkState& state, std::int32_t slot, const CullRect* cull, std::int32_t kind, double originX,
                        double originY, double cullOffsetX, double cullOffsetY, double inheritedStamp) {
  const SceneArrays& scene = c_.walk.scene;
  Frame f;
  f.slot = slot;
  f.kind = kind;
  f.treeFlags = scene.node(slot).flags;
  f.paintFlags = scene.node(slot).paintFlags;
  f.geo = scene.geometryOf(slot);
  f.paint = scene.paintOf(slot);
  f.opacity = f.geo[g::kOpacity];
  f.cullOffsetX = cullOffsetX;
  f.cullOffsetY = cullOffsetY;
  // Hosts receive the caller's cull rectangle and offsets, recorded before the node's own
  // transform can change the frame's copies.
  f.hostVisit.cull = cull;
  f.hostVisit.originX = originX;
  f.hostVisit.originY = originY;
  f.hostVisit.cullOffsetX = cullOffsetX;
  f.hostVisit.cullOffsetY = cullOffsetY;

  // Opacity at or below 0 paints nothing, children included (NaN paints).
  if (f.opacity <= 0) {
    ++state.leafCount;
    return;
  }
  if (kind == kKindHost) ++state.leafCount;

  // The stamp passed down.
  f.stamp = std::fmax(inheritedStamp, f.geo[g::kSubtreeStamp]);
  // A host gets the stamp from above without its own subtree stamp; f.stamp, which goes to
  // children and leaves, includes it.
  f.hostVisit.stamp = inheritedStamp;

  // The paint rectangle; an empty node paints only its children.
  double rect[4];
  // On false the origin in rect[0] and rect[1] is still read, so nodePaintRect must write it in
  // both cases. The children then start at that origin less the scroll offset, with no layer,
  // transform or cull test for this node. If the node clips its children, the empty box leaves
  // nothing of them to show and they are skipped.
  if (!c_.walker.nodePaintRect(state, slot, rect, originX, originY)) {
    if ((f.paintFlags & pf::kFlattenDependency) != 0) state.flattenDependency = 1;
    if ((f.paintFlags & pf::kClipChildren) == 0 && scene.node(slot).firstChild >= 0) {
      c_.walker.root(state, slot, cull, rect[0] - f.geo[g::kScrollX], rect[1] - f.geo[g::kScrollY], cullOffsetX,
                     cullOffsetY, f.stamp);
    }
    return;
  }
  f.rect = {rect[0], rect[1], rect[2], rect[3]};

  // Culled: outside the cull rectangle and bounded.
  if ((state.flags & kWalkNoCulling) == 0 && culled(state, f, cull)) return;

  // Raised only after the cull test, so a culled node leaves the walk's flag as it was.
  if ((f.paintFlags & pf::kFlattenDependency) != 0) state.flattenDependency = 1;

  // Compositor hosts decide first.
  if (kind == kKindHost) {
    // This runs before any save is opened, so returning here needs no restore. The decision is
    // kept because paintContent later chooses between hostPath and hostReplay by it.
    f.host = c_.services.hostDecision(state, slot, f.rect, f.hostVisit);
    if (f.host == HostDecision::kReturn) return;
  }

  // openOpacityLayer may multiply the node's opacity into state.alpha. The old value is put back
  // at the end so that siblings do not inherit it.
  const float alphaOnEntry = state.alpha;
  gfx::Canvas& canvas = *state.canvas;
  f.baseSaveCount = canvas.getSaveCount();

  // The layers, in this order: save, blend layer, transform, filter layer, opacity layer.
  if ((f.paintFlags & pf::kClipChildren) != 0 || (f.treeFlags & kTreeTransformGroup) != 0) canvas.save();
  // Opened before the transform, so the node blends with its backdrop in the parent's coordinates;
  // openBlendLayer maps its bounds to match.
  if ((f.paintFlags & pf::kBlendLayer) != 0) openBlendLayer(state, f);
  if ((f.treeFlags & kTreeProjective) != 0) concatTransform(state, f);
  if (c_.services.hasFilterOperations(slot)) openFilterLayer(state, f);
  // Drawn inside the blend layer, transform and filter layer but before the opacity layer, so that
  // layer does not fade it.
  c_.services.zoomOverlayFill(state, slot, f.rect);
  // Leaf paints take the opacity unless a layer (or a folded picture) applies it.
  f.leafAlpha = 1;
  if ((f.paintFlags & pf::kOpacityGroup) != 0 && f.opacity < 1) openOpacityLayer(state, f);
  // The group flag wins when both are set. With opacity 0.5, the fold flag alone gives a leafAlpha
  // of 0.5; with the group flag leafAlpha stays 1, because the layer or state.alpha already
  // carries the 0.5 and applying it twice would give 0.25.
  if ((f.paintFlags & pf::kFoldOpacity) != 0 && f.opacity < 1 && (f.paintFlags & pf::kOpacityGroup) == 0) {
    f.leafAlpha = f.opacity;
  }
  paintBeforeContent(state, f);
  paintAfterFill(state, f);
  // Comes after the border, shadows and outline because it may clip the canvas to the padding box,
  // and what lies outside that box would be cut off.
  childCull(state, f, cull);
  paintContent(state, f);

  // Every layer and save in reverse order of opening.
  canvas.restoreToCount(f.baseSaveCount);
  state.alpha = alphaOnEntry;
}

// Tests the node in one of two spaces. With a cull rectangle the node is moved by the cull offsets
// into that rectangle's space; without one it is mapped through the canvas matrix and compared
// with the whole canvas. Whenever the mapping fails the node is kept, since its position is then
// unknown.
bool NodePainter::culled(WalkState& state, Frame& f, const CullRect* cull) {
  double node[4] = {f.rect.x, f.rect.y, f.rect.width, f.rect.height};
  CullRect space{};
  if (cull != nullptr) {
    node[0] += f.cullOffsetX;
    node[1] += f.cullOffsetY;
    if ((f.treeFlags & kTreeTransformGroup) != 0) {
      // A transform group without a projective matrix gives nothing to map the rectangle with, so
      // the node is kept.
      if ((f.treeFlags & kTreeProjective) == 0) return false;
      const WalkMatrix about = transformAbout(f.geo, node[0], node[1]);
      double mapped[4];
      if (!rectMapProjective(about, mapped, node[0], node[1], node[2], node[3])) return false;
      std::copy(mapped, mapped + 4, node);
    }
    space = *cull;
  } else {
    WalkMatrix about{};
    const bool transformed = (f.treeFlags & kTreeProjective) != 0;
    if (transformed) about = transformAbout(f.geo, f.rect.x, f.rect.y);
    // concatTransform has not run yet, so the canvas matrix lacks this node's transform and it has
    // to be passed in.
    const WalkMatrix m = canvasNodeMatrix(*state.canvas, transformed ? &about : nullptr);
    double mapped[4];
    if (!rectMapProjective(m, mapped, node[0], node[1], node[2], node[3])) return false;
    // Brings device pixels back to the units of canvasWidth: at a device scale of 2, a mapped x of
    // 300 becomes 150.
    for (double& v : mapped) v /= state.deviceScale;
    std::copy(mapped, mapped + 4, node);
    space = {0, 0, state.canvasWidth, state.canvasHeight};
  }
  // Touching the cull rectangle counts as inside.
  const bool outside = space.left >= space.right || space.top >= space.bottom || space.bottom < node[1] ||
                       node[1] + node[3] < space.top || space.right < node[0] || node[0] + node[2] < space.left;
  // With a cull bottom of 100, a node starting at y 100 is kept and one at 100.5 is outside. An
  // empty cull rectangle puts every node outside, while NaN node coordinates fail each comparison
  // and keep the node.
  if (!outside) return false;
  c_.walk.extentClock = state.extentClock;
  if (!c_.services.nodeBounded(state, f.slot)) return false;  // descendants may reach in
  ++state.leafCount;
  // A culled host is not painted, but its service is still told about the visit.
  if (f.kind == kKindHost) c_.services.culledHostRefresh(state, f.slot, f.hostVisit);
  return true;
}

// Opens the layer through which the whole node, children included, is blended with what is already
// on the canvas.
void NodePainter::openBlendLayer(WalkState& state, Frame& f) {
  gfx::Canvas& canvas = *state.canvas;
  std::optional<gfx::Rect> bounds = extent(state, f);
  if (bounds && (f.treeFlags & kTreeProjective) != 0) {
    // The layer opens before the transform: its bounds go through it.
    const WalkMatrix about = transformAbout(f.geo, f.rect.x, f.rect.y);
    double mapped[4];
    if (rectMapProjective(about, mapped, bounds->left, bounds->top, bounds->width(), bounds->height())) {
      bounds = localRect(mapped[0], mapped[1], mapped[2], mapped[3]);
    } else {
      // Without a usable mapping the layer goes unbounded, which costs memory but cannot cut off
      // content.
      bounds.reset();
    }
  }
  gfx::Paint paint;
  // The runtime test needs all four bits of 0x1E000, so field values 30 and 31 select the runtime
  // blender. Anything lower is a mode number: bits 0x3000 shifted by 12 give mode 3.
  if ((f.paintFlags & pf::kRuntimeBlenderBits) != pf::kRuntimeBlenderBits) {
    const std::uint32_t mode = (f.paintFlags & pf::kBlendModeBits) >> 12;
    // Numbers past the last mode have no meaning: they blend as source-over.
    paint.setBlendMode(mode < static_cast<std::uint32_t>(gfx::kBlendModeCount) ? static_cast<gfx::BlendMode>(mode)
                                                                               : gfx::BlendMode::kSrcOver);
  } else {
    paint.setBlender(c_.services.runtimeBlender(f.slot));
    if (bounds) {
      // A runtime blender may read beyond the content: keep it two device pixels around it.
      const gfx::Matrix m = canvas.getTotalMatrix();
      // The mean length of the matrix's two axes, which a rotation leaves unchanged.
      const double average = (std::hypot(m[0], m[3]) + std::hypot(m[1], m[4])) / 2;
      const bool device = (state.flags & kWalkDeviceScale) != 0 || (state.recording & 1) != 0;
      const double s = device ? state.deviceScale : 1;
      // Turns two device pixels into local units: with an average scale of 2 and s of 1 the outset
      // is 1. The floor prevents a division by zero when the matrix collapses to nothing.
      const double outset = 2 / std::max(s * average, 0.000001);
      // This extra save has no restore of its own; paint's restoreToCount closes it together with
      // the layer.
      canvas.save();
      canvas.clipRect(
          gfx::Rect::makeLTRB(static_cast<float>(bounds->left - outset), static_cast<float>(bounds->top - outset),
                              static_cast<float>(bounds->right + outset), static_cast<float>(bounds->bottom + outset)),
          gfx::ClipOp::kIntersect, false);
    }
  }
  gfx::SaveLayerRec rec;
  rec.bounds = bounds ? &*bounds : nullptr;
  rec.paint = &paint;
  canvas.saveLayer(rec);
}

// Applies the node's transform to the canvas and records what childCull needs to carry the cull
// rectangle back through it.
void NodePainter::concatTransform(WalkState& state, Frame& f) {
  const WalkMatrix about = transformAbout(f.geo, f.rect.x, f.rect.y);
  const gfx::Matrix m = toGfx(about);
  state.canvas->concat(m);
  // Entries 1 and 3 are skew and 6 to 8 the perspective row. With those neutral, only scale and
  // translation remain, and these can be undone edge by edge on a rectangle.
  if (m[1] == 0 && m[3] == 0 && m[6] == 0 && m[7] == 0 && m[8] == 1) {
    f.scaleTranslate = true;
    f.scaleX = m[0];
    f.scaleY = m[4];
    f.cullOffsetX += m[2];
    f.cullOffsetY += m[5];
  } else {
    // Set for rotation and skew as well as perspective. An upright cull rectangle cannot be
    // carried back through these by scale and offset alone, so childCull drops the inherited one.
    f.nonAffine = true;
  }
}

// Opens a layer whose image filter runs over the finished node when the layer is restored. Without
// a filter chain nothing is opened.
void NodePainter::openFilterLayer(WalkState& state, Frame& f) {
  const std::optional<FilterLayer> filter = c_.services.filterLayer(state, f.slot);
  if (!filter || !filter->chain) return;
  const std::optional<gfx::Rect> bounds = extent(state, f);
  gfx::Paint paint;
  paint.setImageFilter(filter->chain);
  state.canvas->saveLayer(bounds ? &*bounds : nullptr, &paint);
  // With no finite reach to track, the walk counts a leaf instead of joining a rectangle.
  if (filter->unbounded || !bounds) {
    ++state.leafCount;
    return;
  }
  gfx::Rect reach = *bounds;
  // A blur spreads beyond the content, so the tracked area grows on each side: bounds from 10 to
  // 50 with a reach of 8 are tracked as 2 to 58.
  const float r = static_cast<float>(filter->blurReach);
  reach = gfx::Rect::makeLTRB(reach.left - r, reach.top - r, reach.right + r, reach.bottom + r);
  track(state, reach);
}

// Decides whether the opacity can be multiplied into a single picture instead of needing a layer.
// It follows only children down from the node until it meets a picture; a node on the way that
// paints something itself, or has a second child, ends the search, because fading overlapping
// parts one by one looks different from fading the group.
bool NodePainter::foldsIntoPicture(const WalkState& state, const Frame& f) const {
  const SceneArrays& scene = c_.walk.scene;
  double stamp = f.stamp;
  for (std::int32_t at = f.slot;;) {
    const TreeRecord& node = scene.node(at);
    const double* geo = scene.geometryOf(at);
    if ((node.flags & kTreeFoldBlockers) != 0 || (node.paintFlags & pf::kFoldBlockers) != 0) return false;
    if (c_.services.hasFilterOperations(at)) return false;
    // A fill flag alone does not block the fold; a fill with alpha 0 draws nothing.
    if ((node.paintFlags & pf::kFill) != 0 && scene.paintOf(at)[3] != 0) return false;
    if (c_.decorations != nullptr) {
      const auto& edges = c_.decorations->fadingEdges();
      if (static_cast<std::size_t>(at) < edges.size() && edges[static_cast<std::size_t>(at)].edgeMask != 0)
        return false;
    }
    if (c_.indicators != nullptr) {
      const layout::ScrollIndicator* indicator = c_.indicators->record(at);
      if (indicator != nullptr && indicator->alpha > 0) return false;
    }
    if (node.kind == kKindPicture) return c_.services.foldablePicture(state, at);
    // Between the starting node and the picture only nodes of kind 3 are accepted.
    if (node.kind != 3) return false;
    const std::int32_t child = node.firstChild;
    // There must be exactly one child: none leaves nothing to fold into, and a sibling would need
    // the same fade.
    if (child < 0 || scene.node(child).nextSibling >= 0) return false;
    stamp = std::fmax(stamp, geo[g::kSubtreeStamp]);
    const double* childGeo = scene.geometryOf(child);
    const double content = contentStamp(childGeo);
    // The child's content must be at least as new as its own stamp, the extent clock and the
    // newest subtree stamp above it. Content 7 against own 5, clock 6 and inherited 8 fails on the
    // last. The negated form also refuses NaN.
    if (!(content >= childGeo[g::kOwnStamp] && content >= state.extentClock && content >= stamp)) return false;
    at = child;
  }
}

void NodePainter::openOpacityLayer(WalkState& state, Frame& f) {
  if (foldsIntoPicture(state, f)) {
    // paintContent multiplies state.alpha into the leaf's alpha: 0.8 on entry and opacity 0.5 give
    // the picture 0.4, without a layer.
    state.alpha = static_cast<float>(state.alpha * f.opacity);
    return;
  }
  const std::optional<gfx::Rect> bounds = extent(state, f);
  gfx::Paint paint;
  paint.setAlphaf(static_cast<float>(f.opacity));
  gfx::SaveLayerRec rec;
  rec.bounds = bounds ? &*bounds : nullptr;
  rec.paint = &paint;
  // The bit in the parameter word asks for a half-float layer that starts from the contents of the
  // layer below.
  rec.flags = (c_.services.extentParameterWord(f.slot) & 0x20) != 0 ? kLayerFlagsHalfFloatFromPrevious : 0;
  state.canvas->saveLayer(rec);
  // Tracked while the layer's coordinates are current; an unbounded layer has no rectangle to
  // join.
  if (bounds) track(state, *bounds);
}

void NodePainter::leafShadows(WalkState& state, const Frame& f, std::int32_t phase, double alpha) {
  if (c_.shadows == nullptr) return;
  const std::int32_t flags = state.activeFlags();
  const double scale = (flags & kWalkDeviceScale) != 0 ? state.deviceScale : 1;
  // The time is -1 unless the walk is not recording and is time driven: flags 0x8000 pass
  // walkTime, flags 0xA000 pass -1.
  const double time = state.recording == 0 && (flags & kWalkTimeDrivenMask) == kWalkTimeDriven ? state.walkTime : -1;
  c_.shadows->paint(*state.canvas, f.slot, phase, f.geo + g::kRadii, (f.paintFlags & pf::kGlass) != 0, f.rect.x,
                    f.rect.y, f.rect.width, f.rect.height, alpha, scale, time);
}

// Paints what lies beneath the content. Of glass, gradient and plain fill, the first that reports
// it drew is the only background; the others are tried only when it declines.
void NodePainter::paintBeforeContent(WalkState& state, Frame& f) {
  gfx::Canvas& canvas = *state.canvas;
  const double* radii = f.geo + g::kRadii;
  if ((f.paintFlags & pf::kShadows) != 0) leafShadows(state, f, 1, f.leafAlpha);
  if ((f.paintFlags & pf::kMaterial) != 0) c_.services.materialBox(state, f.slot, f.rect, f.leafAlpha);
  // The save comes before the padding clip below, so restoring to this level removes the clip and
  // the late border is drawn in full.
  if ((f.paintFlags & pf::kBorderAfterChildren) != 0) {
    f.contentSaveCount = canvas.getSaveCount();
    canvas.save();
    f.contentSave = true;
  }
  if ((f.paintFlags & pf::kHalfBorderClip) != 0) {
    // The left border width serves all four sides: a width of 4 clips 2 inside each edge, under
    // the middle of the border.
    const double half = f.geo[g::kBorderWidths] / 2;
    box::callBoxClipPadding(&canvas, f.rect.x, f.rect.y, f.rect.width, f.rect.height, radii[0], radii[1], radii[2],
                            radii[3], f.geo[g::kBorderSmoothing], half, half, half, half);
    f.paddingClipped = true;
  }
  bool drewBackground = false;
  // Glass receives the node's full opacity, not leafAlpha, so it sees the value even when a layer
  // applies it.
  if ((f.paintFlags & pf::kGlass) != 0) drewBackground = c_.services.glass(state, f.slot, f.rect, f.opacity, f.stamp);
  if (drewBackground) return;
  if ((f.paintFlags & pf::kGradient) != 0 && c_.services.gradient(state, f.slot, f.rect, f.leafAlpha)) return;
  if ((f.paintFlags & pf::kFill) == 0) return;
  const float alpha = static_cast<float>(f.paint[3] * f.leafAlpha);
  // Nearly transparent fills are skipped, and the negated comparison skips a NaN alpha too.
  if (!(alpha > 0.001f)) return;
  box::BoxFill fill;
  fill.color = {f.paint[0], f.paint[1], f.paint[2], alpha};
  fill.x = f.rect.x;
  fill.y = f.rect.y;
  fill.width = f.rect.width;
  fill.height = f.rect.height;
  fill.radii = {radii[0], radii[1], radii[2], radii[3]};
  fill.smoothing = f.geo[g::kFillSmoothing];
  fill.antiAlias = (f.paintFlags & pf::kFillAntiAlias) != 0;
  fill.blendMode = -1;
  // The fill takes the runtime blender only when both its own flag and the runtime bits are set.
  if ((f.paintFlags & pf::kFillBlender) != 0 && (f.paintFlags & pf::kRuntimeBlenderBits) == pf::kRuntimeBlenderBits) {
    fill.blender = c_.services.runtimeBlender(f.slot);
  }
  fill.layerBlend = (f.paintFlags & pf::kBorderSnapAndLayerBlend) != 0;
  box::WalkFillState walk;
  walk.canvas = &canvas;
  walk.walkFlags = static_cast<std::uint32_t>(state.activeFlags());
  walk.deviceScale = state.deviceScale;
  walk.recording = state.recording;
  box::paintLeafFill(walk, fill, c_.box.services);
  // A deferred fill draws at playback: the recording holds a live draw.
  state.liveDraws += walk.deferredContinuousFills;
}

// Called either right after the fill or, for a border above the children, at the end of
// paintContent once the content save is restored.
void NodePainter::paintBorder(WalkState& state, const Frame& f) {
  const double* radii = f.geo + g::kRadii;
  const double* widths = f.geo + g::kBorderWidths;  // left, top, right, bottom
  std::array<float, 16> colors{};
  // Floats 0 to 3 are the fill colour; the 16 after them are the border colours.
  std::copy(f.paint + 4, f.paint + 20, colors.begin());
  box::callBoxBorder(
      c_.box, state.canvas, state.deviceScale, f.rect.x, f.rect.y, f.rect.width, f.rect.height, radii[0], radii[1],
      radii[2], radii[3], f.geo[g::kBorderSmoothing], static_cast<std::int32_t>((f.paintFlags & pf::kBorderStyle) >> 4),
      (f.paintFlags & pf::kBorderUniformColor) != 0 ? 1 : 0, (f.paintFlags & pf::kBorderSnapAndLayerBlend) != 0 ? 1 : 0,
      (f.paintFlags & pf::kBorderSnapAndLayerBlend) != 0 ? 1 : 0, (f.paintFlags & pf::kBorderPixelAligned) != 0 ? 1 : 0,
      widths[1], widths[2], widths[3], widths[0], colors);
}

void NodePainter::paintAfterFill(WalkState& state, Frame& f) {
  if ((f.paintFlags & (pf::kGlass | pf::kShadows)) == (pf::kGlass | pf::kShadows)) {
    leafShadows(state, f, 5, f.leafAlpha);
  }
  // Only a border without the after-children flag is drawn here; the other kind waits for
  // paintContent, so it is never drawn in both places.
  if ((f.paintFlags & (pf::kBorder | pf::kBorderAfterChildren)) == pf::kBorder) paintBorder(state, f);
  if ((f.paintFlags & pf::kShadows) != 0) leafShadows(state, f, 2, 1);
  if ((f.paintFlags & pf::kOutline) != 0 && c_.decorations != nullptr) {
    const auto& outlines = c_.decorations->outlines();
    // The outline table can be shorter than the scene, and a slot past its end has no outline.
    if (f.slot >= 0 && static_cast<std::size_t>(f.slot) < outlines.size()) {
      const layout::NodeOutline& o = outlines[static_cast<std::size_t>(f.slot)];
      const double* radii = f.geo + g::kRadii;
      box::callBoxOutline(state.canvas, o.red, o.green, o.blue, o.alpha, f.rect.x, f.rect.y, f.rect.width,
                          f.rect.height, o.width, o.offset, radii[0], radii[1], radii[2], radii[3], o.style);
      // Offset 2 and width 3 widen the tracked rectangle by 5 on each side. Offset -4 and width 3
      // would give -1, which is raised to 0 so that the rectangle never shrinks below the node.
      const double grow = std::max(o.offset + o.width, 0.0);
      track(state, localRect(f.rect.x - grow, f.rect.y - grow, f.rect.width + 2 * grow, f.rect.height + 2 * grow));
    }
  }
}

// Works out the cull rectangle for the children and, for a clipping node, clips the canvas to the
// padding box. The result stays in the space reached by adding the cull offsets. If neither an
// inherited rectangle nor a clip applies, the children get none and are tested against the canvas.
void NodePainter::childCull(WalkState& state, Frame& f, const CullRect* cull) {
  f.haveChildCull = false;
  if (cull != nullptr && !f.nonAffine) {
    if (f.scaleTranslate) {
      const double sx = f.scaleX, sy = f.scaleY, ox = f.cullOffsetX, oy = f.cullOffsetY;
      // A zero scale cannot be inverted and a non-finite value would spoil the edges, so in these
      // cases no inherited rectangle is passed on.
      if (sx != 0 && sy != 0 && std::isfinite(sx) && std::isfinite(sy) && std::isfinite(ox) && std::isfinite(oy)) {
        // Back through the scale about the cull offsets; a negative scale swaps the edges.
        const double l = ox + (cull->left - ox) / sx, r = ox + (cull->right - ox) / sx;
        // With offset 10 and scale 2, edges 0 and 100 become 5 and 55; with scale -2 they become
        // 15 and -35 and are sorted below.
        const double t = oy + (cull->top - oy) / sy, b = oy + (cull->bottom - oy) / sy;
        f.childCull = {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
        f.haveChildCull = true;
      }
    } else {
      f.childCull = *cull;
      f.haveChildCull = true;
    }
  }
  if ((f.paintFlags & pf::kClipChildren) == 0) return;
  const double* widths = f.geo + g::kBorderWidths;  // left, top, right, bottom
  const bool noInsets = (f.paintFlags & pf::kPaddingClipNoInsets) != 0;
  const double left = noInsets ? 0 : widths[0], top = noInsets ? 0 : widths[1];
  const double right = noInsets ? 0 : widths[2], bottom = noInsets ? 0 : widths[3];
  if (!f.paddingClipped) {
    const double* radii = f.geo + g::kRadii;
    // The insets go in as top, right, bottom, left, unlike their stored order. The clip ends with
    // the save that paint opened for clipping nodes, or earlier with the content save.
    box::callBoxClipPadding(state.canvas, f.rect.x, f.rect.y, f.rect.width, f.rect.height, radii[0], radii[1], radii[2],
                            radii[3], f.geo[g::kBorderSmoothing], top, right, bottom, left);
    f.paddingClipped = true;
  }
  // With offset 5, x 10, width 100, left inset 2 and right inset 3, the edges are 17 and 112.
  const CullRect padding{f.cullOffsetX + f.rect.x + left, f.cullOffsetY + f.rect.y + top,
                         f.cullOffsetX + f.rect.x + f.rect.width - right,
                         f.cullOffsetY + f.rect.y + f.rect.height - bottom};
  // The intersection may come out empty or reversed. It is left so, because culled treats such a
  // rectangle as having everything outside.
  if (f.haveChildCull) {
    f.childCull = {std::max(f.childCull.left, padding.left), std::max(f.childCull.top, padding.top),
                   std::min(f.childCull.right, padding.right), std::min(f.childCull.bottom, padding.bottom)};
  } else {
    f.childCull = padding;
    f.haveChildCull = true;
  }
}

// Paints the node's own content, then its children and closing decorations. Text and pictures
// finish inside the first branch, while an image goes on and has its children walked like those of
// a plain node.
void NodePainter::paintContent(WalkState& state, Frame& f) {
  gfx::Canvas& canvas = *state.canvas;
  const double contentX = f.rect.x - f.geo[g::kScrollX], contentY = f.rect.y - f.geo[g::kScrollY];
  // Points at the frame's rectangle instead of copying it, so the zoom adjustment made in place
  // further down reaches the calls that follow.
  const CullRect* childCull = f.haveChildCull ? &f.childCull : nullptr;

  if (f.kind == kKindText || f.kind == kKindImage || f.kind == kKindPicture) {
    const LeafPlacement place{contentX, contentY, f.cullOffsetX, f.cullOffsetY, f.stamp};
    // Here the folded opacity in state.alpha meets leafAlpha, so the leaf is faded by both.
    c_.services.leafContent(state, f.slot, f.kind, f.rect, f.leafAlpha * state.alpha, place);
    if (f.kind == kKindText) paintTextChildren(state, f);
    if (f.kind != kKindImage) {
      if (f.contentSave) {
        // Dropping the padding clip first lets the border be drawn over the content without being
        // cut.
        canvas.restoreToCount(f.contentSaveCount);
        if ((f.paintFlags & pf::kBorder) != 0) paintBorder(state, f);
      }
      return;
    }
  }

  // Fading edges erase the content towards the scroll ends: the content goes into a layer.
  const layout::FadingEdges* edges = nullptr;
  // The table may not reach this slot, and an entry with an empty mask counts as no fading.
  if (c_.decorations != nullptr && f.slot >= 0 &&
      static_cast<std::size_t>(f.slot) < c_.decorations->fadingEdges().size()) {
    edges = &c_.decorations->fadingEdges()[static_cast<std::size_t>(f.slot)];
    if (edges->edgeMask == 0) edges = nullptr;
  }
  int fadingCount = 0;
  if (edges != nullptr) {
    fadingCount = canvas.getSaveCount();
    const gfx::Rect bounds = localRect(f.rect.x, f.rect.y, f.rect.width, f.rect.height);
    canvas.saveLayer(&bounds, nullptr);
  }
  int zoomCount = 0;
  const double zoom = f.geo[g::kContentZoom];
  // Zero means no zoom. Otherwise the content scales about its scrolled origin: with contentX 10
  // and zoom 2, a point at 30 lands at 50.
  if (zoom != 0) {
    zoomCount = canvas.getSaveCount();
    canvas.save();
    canvas.translate(static_cast<float>(contentX), static_cast<float>(contentY));
    canvas.scale(static_cast<float>(zoom), static_cast<float>(zoom));
    canvas.translate(static_cast<float>(-contentX), static_cast<float>(-contentY));
    if (f.haveChildCull) {
      // The cull rectangle goes through the inverse zoom, so children are compared in their own
      // units: with px 10 and zoom 2, edges 0 and 110 become 5 and 60.
      const double px = f.cullOffsetX + contentX, py = f.cullOffsetY + contentY;
      const double l = px + (f.childCull.left - px) / zoom, r = px + (f.childCull.right - px) / zoom;
      const double t = py + (f.childCull.top - py) / zoom, b = py + (f.childCull.bottom - py) / zoom;
      f.childCull = {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
    }
  }

  // Refers to the frame, so the pointer is good only until this paint call returns.
  f.hostVisit.childCull = childCull;
  if (f.kind == kKindHost && f.host == HostDecision::kContinueWithRecord) {
    c_.services.hostPath(state, f.slot, f.rect, f.hostVisit);
  } else if (f.kind == kKindHost) {
    c_.services.hostReplay(state, f.slot, f.rect, f.hostVisit);
  } else if (f.kind == kKindMaskGroup) {
    paintMaskGroup(state, f);
  } else {
    c_.walker.root(state, f.slot, childCull, contentX, contentY, f.cullOffsetX, f.cullOffsetY, f.stamp);
  }

  // Closing decorations.
  if (zoom != 0) canvas.restoreToCount(zoomCount);
  if (edges != nullptr) {
    box::callBoxFadingEdges(c_.box, &canvas, f.rect.x, f.rect.y, f.rect.width, f.rect.height, edges->horizontal,
                            edges->fadeLength, edges->edgeMask);
    canvas.restoreToCount(fadingCount);
  }
  if (c_.indicators != nullptr) {
    const layout::ScrollIndicator* bar = c_.indicators->record(f.slot);
    if (bar != nullptr && bar->alpha > 0) {
      const layout::ScrollIndicatorParameters& p = bar->parameters;
      box::callBoxScrollIndicator(&canvas, f.rect.x, f.rect.y, f.rect.width, f.rect.height, p.horizontal,
                                  bar->thumbPosition, bar->thumbLength, p.thickness, p.edgeInset, p.cornerRadius,
                                  static_cast<float>(bar->alpha), p.light, p.leftSide);
    }
  }
  // Last of all, so a late border covers the content, the fade and the indicator.
  if (f.contentSave) {
    canvas.restoreToCount(f.contentSaveCount);
    if ((f.paintFlags & pf::kBorder) != 0) paintBorder(state, f);
  }
}

// Paints the children of a text node over its text, in the order given by the child order cache.
void NodePainter::paintTextChildren(WalkState& state, Frame& f) {
  const SceneArrays& scene = c_.walk.scene;
  ChildOrderCache& order = c_.walk.order;
  const std::size_t start = order.list().size();
  order.append({scene, c_.walk.stamps, c_.walk.imports, c_.walk.lanes, state.census}, f.slot);
  // The order list is shared by the whole walk, and painting a child may append to it. The new
  // tail is copied and removed first, so that nested calls cannot move the entries being read.
  const std::vector<std::int32_t> children(order.list().begin() + static_cast<std::ptrdiff_t>(start),
                                           order.list().end());
  order.truncate(start);
  const double contentX = f.rect.x - f.geo[g::kScrollX], contentY = f.rect.y - f.geo[g::kScrollY];
  const CullRect* childCull = f.haveChildCull ? &f.childCull : nullptr;
  for (const std::int32_t child : children) {
    if (child < 0 || (scene.node(child).flags & kTreePaintedElsewhere) != 0) continue;
    double x = contentX, y = contentY, stamp = f.stamp;
    // The ordered list may name deeper descendants. The offsets and stamps of the nodes between
    // them and this one are added here: two such nodes at x 5 and 3 shift the child by 8. A direct
    // child adds nothing, and its own position is not included.
    for (std::int32_t a = scene.node(child).parent; a >= 0 && a != f.slot; a = scene.node(a).parent) {
      const double* geo = scene.geometryOf(a);
      x += geo[g::kX];
      y += geo[g::kY];
      stamp = std::fmax(stamp, geo[g::kSubtreeStamp]);
    }
    c_.walker.subtree(state, child, childCull, 0, x, y, f.cullOffsetX, f.cullOffsetY, stamp);
  }
}

// Paints the ordinary children into one layer and the mask child into a second, which then cuts
// the first to the mask's shape.
void NodePainter::paintMaskGroup(WalkState& state, Frame& f) {
  const SceneArrays& scene = c_.walk.scene;
  ChildOrderCache& order = c_.walk.order;
  const std::size_t start = order.list().size();
  order.append({scene, c_.walk.stamps, c_.walk.imports, c_.walk.lanes, state.census}, f.slot);
  const std::vector<std::int32_t> children(order.list().begin() + static_cast<std::ptrdiff_t>(start),
                                           order.list().end());
  order.truncate(start);

  // With several mask children the last one in order is used; none of them is painted as content.
  std::int32_t mask = -1;
  std::size_t others = 0;
  for (const std::int32_t child : children) {
    if (child < 0) continue;
    if ((scene.node(child).flags & kTreeMaskChild) != 0) {
      mask = child;
    } else {
      ++others;
    }
  }
  if (others == 0) return;  // only mask children, or none: nothing shows

  const double contentX = f.rect.x - f.geo[g::kScrollX], contentY = f.rect.y - f.geo[g::kScrollY];
  const CullRect* childCull = f.haveChildCull ? &f.childCull : nullptr;
  const auto placed = [&](std::int32_t child, std::int32_t subtreeFlag) {
    double x = contentX, y = contentY, stamp = f.stamp;
    for (std::int32_t a = scene.node(child).parent; a >= 0 && a != f.slot; a = scene.node(a).parent) {
      const double* geo = scene.geometryOf(a);
      x += geo[g::kX];
      y += geo[g::kY];
      stamp = std::fmax(stamp, geo[g::kSubtreeStamp]);
    }
    c_.walker.subtree(state, child, childCull, subtreeFlag, x, y, f.cullOffsetX, f.cullOffsetY, stamp);
  };
  // Without a mask the children are painted straight onto the canvas and no layer is opened.
  if (mask < 0) {
    for (const std::int32_t child : children) {
      if (child >= 0) placed(child, 0);
    }
    return;
  }

  gfx::Canvas& canvas = *state.canvas;
  // A bounded node paints inside its box; otherwise the paint extent bounds the layers.
  std::optional<gfx::Rect> bounds;
  c_.walk.extentClock = state.extentClock;
  if (c_.services.nodeBounded(state, f.slot)) {
    bounds = localRect(f.rect.x, f.rect.y, f.rect.width, f.rect.height);
  } else {
    bounds = extent(state, f);
  }
  // Taken before the content layer opens, so a single restore closes both layers.
  const int count = canvas.getSaveCount();
  gfx::Paint content;
  gfx::SaveLayerRec rec;
  rec.bounds = bounds ? &*bounds : nullptr;
  rec.paint = &content;
  if ((f.paintFlags & pf::kMaskInitWithPrevious) != 0) rec.flags |= gfx::kSaveLayerInitWithPrevious;
  if ((f.paintFlags & pf::kMaskHalfFloat) != 0) rec.flags |= gfx::kSaveLayerF16ColorType;
  canvas.saveLayer(rec);

  // The extra flags are meant for the content children only, so the old value returns before the
  // mask is walked.
  const std::int32_t flagsBefore = state.flags;
  if ((f.paintFlags & pf::kMaskInitWithPrevious) != 0) state.flags |= kWalkMaskInitWithPrevious;
  if ((f.paintFlags & pf::kMaskNoBackdrop) != 0) state.flags |= kWalkGlassBit;
  for (const std::int32_t child : children) {
    if (child >= 0 && (scene.node(child).flags & kTreeMaskChild) == 0) placed(child, 1);
  }
  state.flags = flagsBefore;

  gfx::Paint dstIn;
  // Keeps the content in proportion to the mask's alpha: content alpha 0.8 under mask alpha 0.5
  // leaves 0.4, and where the mask is empty the content disappears.
  dstIn.setBlendMode(gfx::BlendMode::kDstIn);
  canvas.saveLayer(bounds ? &*bounds : nullptr, &dstIn);
  c_.walker.subtree(state, mask, childCull, 1, contentX, contentY, f.cullOffsetX, f.cullOffsetY, f.stamp);
  // Closes the mask layer first, which applies it to the content, and then draws the masked
  // content onto the canvas below.
  canvas.restoreToCount(count);
}

}  // namespace tarvo::render::scene
