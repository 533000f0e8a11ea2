/*
 * Paints the decorative parts of a node during a walk: gradients, zoom overlay fills, material
 * boxes and glass, and supplies its filter layer. The node's data comes from the inputs held in
 * in_, while the canvas and the running counters live in the WalkState passed to each call. The
 * two fill painters work on a short-lived copy of the walk's fill settings and must add its
 * deferred count back to the walk. Several inputs are optional, and a part whose input is absent
 * draws nothing.
 */
#include "scene/paint/decoration_parts.h"

#include <algorithm>
#include <cmath>

#include "layout/box/box_fill.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

// A negative index stands for a value that is not animated and reads as 0, so callers need no test
// of their own.
double reg(const double* values, std::int32_t index) { return index < 0 ? 0.0 : values[index]; }

}  // namespace

// Returns a separate copy, so what a painter counts in it is lost unless the caller adds
// deferredContinuousFills to state.liveDraws afterwards.
box::WalkFillState DecorationParts::fillState(WalkState& state) const {
  box::WalkFillState walk;
  walk.canvas = state.canvas;
  walk.walkFlags = static_cast<std::uint32_t>(state.activeFlags());
  walk.deviceScale = state.deviceScale;
  walk.recording = state.recording;
  return walk;
}

std::optional<FilterLayer> DecorationParts::filterLayer(WalkState&, std::int32_t slot) {
  FilterLeaf* leaf = in_.leaves.filter(slot);
  if (leaf == nullptr || leaf->operations.empty()) return std::nullopt;
  // The blur radius is read from the node's geometry at each call and handed over beside the leaf,
  // so the chain follows its current value.
  return filterChain(*leaf, in_.scene.geometryOf(slot)[g::kBlurRadius], in_.state.fixedFilter);
}

void DecorationParts::zoomOverlayFill(WalkState& state, std::int32_t slot, const NodePaintRect& rect) {
  if (in_.overlays == nullptr || !in_.animation || !in_.framePainting || !in_.framePainting()) return;
  FrameAnimation* animation = in_.animation();
  if (animation == nullptr) return;
  const auto& records = in_.overlays->records();
  const auto overlay =
      std::find_if(records.begin(), records.end(), [slot](const layout::ZoomOverlay& o) { return o.node == slot; });
  if (overlay == records.end()) return;
  // A different serial means the program is not the one this overlay was recorded with, so its
  // value indexes could not be trusted to fit.
  if (animation->programSerial(overlay->program) != overlay->programSerial) return;
  const double* values = animation->programValues(overlay->program);
  // Progress of 1 or more means the overlay is finished and nothing is drawn. An index below zero
  // reads as 0 and so does not end it.
  if (values == nullptr || reg(values, overlay->progress) >= 1) return;
  box::BoxFill fill;
  const auto& c = overlay->fillParameters;
  fill.color = {c[0], c[1], c[2], c[3]};
  fill.antiAlias = true;
  fill.blendMode = -1;
  fill.x = rect.x;
  fill.y = rect.y;
  // The origin stays put and only the right and bottom edges move: a width of 300 with an offset
  // of 40 paints 260.
  fill.width = rect.width - reg(values, overlay->offset[0]);
  fill.height = rect.height - reg(values, overlay->offset[1]);
  // Takes the larger of two radii for each corner, so values of 8 and 12 give 12, and an unset one
  // counts as 0.
  const auto corner = [&](int k) {
    return std::max(reg(values, overlay->fillA[static_cast<std::size_t>(k)]),
                    reg(values, overlay->fillB[static_cast<std::size_t>(k)]));
  };
  fill.radii = {corner(0), corner(1), corner(2), corner(3)};
  fill.smoothing = 1;
  box::WalkFillState walk = fillState(state);
  box::paintLeafFill(walk, fill, in_.box);
  state.liveDraws += walk.deferredContinuousFills;
}

void DecorationParts::materialBox(WalkState& state, std::int32_t slot, const NodePaintRect& rect, double opacity) {
  // The last field is an address, so the painter works on the shared flag itself and not on a
  // copy.
  MaterialServices services{in_.state.materials, in_.state.blurs, in_.state.downsample,
                            in_.damage,          in_.stamp,       &in_.state.materialInTimeDrivenWalk};
  paintMaterialBox(services, state, slot, rect, opacity);
}

// Climbs from the node and answers true at the first one with opacity below 1 or with fading
// edges. The position root is itself tested before the climb stops there.
bool DecorationParts::glassFadeMode(std::int32_t slot) const {
  if (slot < 0) return false;
  for (std::int32_t at = slot; at >= 0;) {
    if (in_.scene.geometryOf(at)[g::kOpacity] < 1) return true;
    if (in_.fadingEdges && in_.fadingEdges(at)) return true;
    const TreeRecord& node = in_.scene.node(at);
    if ((node.flags & tree_flag::kPositionRoot) != 0) break;
    at = node.parent;
  }
  return false;
}

bool DecorationParts::glass(WalkState& state, std::int32_t slot, const NodePaintRect& rect, double opacity,
                            double stamp) {
  // Counts the leaf before anything can fail, so the total includes glass that ends up unpainted.
  ++state.leafCount;
  GlassCall call;
  call.slot = slot;
  if (in_.glassFrameTimes) std::tie(call.frameTimeA, call.frameTimeB) = in_.glassFrameTimes();
  // fmax ignores a NaN operand, so a stamp of NaN falls back to the extent clock.
  call.stamp = std::fmax(stamp, state.extentClock);
  call.identity = slot >= 0 ? in_.scene.node(slot).identity : 0;
  call.deviceScale = state.deviceScale;
  call.appearance = state.appearance;
  call.opacity = opacity;
  call.walkBit0 = state.activeFlags() & 0x1;
  call.mode = glassFadeMode(slot) ? 1.0 : 0.0;
  call.width = rect.width;
  call.height = rect.height;
  const gfx::Matrix m = state.canvas->getTotalMatrix();
  for (int k = 0; k < 9; ++k) call.matrix[static_cast<std::size_t>(k)] = m[k];
  call.x = rect.x;
  call.y = rect.y;
  if (in_.glass == nullptr) return false;
  // Remembers the save depth so that any saves the renderer leaves open are undone and later
  // drawing starts from the same canvas state.
  const int saveCount = state.canvas->getSaveCount();
  const bool painted = in_.glass->render(*state.canvas, slot, glassArgumentBlock(call), (state.activeFlags() >> 9) & 1);
  state.canvas->restoreToCount(saveCount);
  return painted;
}

bool DecorationParts::gradient(WalkState& state, std::int32_t slot, const NodePaintRect& rect) {
  GradientLeaf* leaf = in_.leaves.gradient(slot);
  if (leaf == nullptr || leaf->kind == 0) return false;
  const double* geo = in_.scene.geometryOf(slot);
  // The four corner radii lie next to each other in the geometry block, starting at kRadii.
  GradientBox node{
      rect, {geo[g::kRadii], geo[g::kRadii + 1], geo[g::kRadii + 2], geo[g::kRadii + 3]}, geo[g::kFillSmoothing]};
  box::WalkFillState walk = fillState(state);
  paintGradient(*leaf, node, walk, in_.box);
  // Deferred fills draw at playback: the recording holds live draws.
  state.liveDraws += walk.deferredContinuousFills;
  return true;
}

}  // namespace tarvo::render::scene
