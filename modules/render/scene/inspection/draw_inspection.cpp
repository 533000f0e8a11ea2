/*
 * Collects a bounded list of draws while armed, each with the matrix, clip and ink bounds in force
 * at that moment. The scopes keep a shared context of host, time and tracing state, which record()
 * consults for each draw. Capacity starts at 0, so nothing is noted until arm() sets it, and
 * arming again discards earlier entries and counts. read() leaves out entries whose slot now
 * carries another identity but does not delete them.
 */
#include "scene/inspection/draw_inspection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/pictures/retained_drawables.h"
#include "scene/trace_probes.h"

namespace tarvo::render::scene {

std::array<float, 16> rowByRow(const std::array<float, 16>& columns) {
  std::array<float, 16> rows{};
  for (int row = 0; row < 4; ++row) {
    // The x translation, element 12 by columns (column 3, row 0), lands in element 3.
    for (int column = 0; column < 4; ++column) rows[4 * row + column] = columns[4 * column + row];
  }
  return rows;
}

void DrawInspection::arm(std::int32_t capacity, std::int32_t frameLimit, std::int32_t identity, double target) {
  entries_.clear();
  capacity_ = std::clamp(capacity, 0, kMaximumCapacity);
  frameLimit_ = std::clamp(frameLimit, 0, kMaximumFrames);
  // Arming is judged by capacity alone, so a limit of 0 has to clear it too.
  if (frameLimit <= 0) capacity_ = 0;
  dropped_ = 0;
  frames_ = 0;
  // NaN equals no time, so the first accepted draw opens a frame even at time 0.
  lastFrame_ = std::numeric_limits<double>::quiet_NaN();
  identity_ = identity;
  // NaN fails both comparisons.
  target_ = target > 0 && target < 4294967296.0 ? static_cast<std::uint32_t>(target) : 0;
}

void DrawInspection::record(const SceneArrays& scene, const ForwardingCanvas* active, const gfx::Canvas* canvas,
                            std::int32_t slot, const char* label, std::uint32_t identity, const gfx::Rect& ink) {
  if (capacity_ <= 0 || context_.traced != 1) return;
  if (slot < 0) slot = context_.host;
  if (slot < 0 || !scene.installed()) return;
  const std::int32_t tag = scene.node(slot).identity;
  if (tag < 0) return;
  if (identity_ >= 0 && identity_ != tag) return;

  // A canvas that forwards is replaced by the canvas it draws into, as often as it takes.
  for (bool unwrapped = true; unwrapped && canvas != nullptr;) {
    unwrapped = false;
    // Each hop restarts at the innermost canvas, because a target may itself forward. A canvas
    // absent from this chain is not followed.
    for (const ForwardingCanvas* f = active; f != nullptr; f = f->previous()) {
      if (f == canvas) {
        canvas = f->target();
        unwrapped = true;
        break;
      }
    }
  }
  if (canvas == nullptr || !canvas->hasSurface()) return;
  const auto handle = static_cast<std::uint32_t>(moduleAddress(canvas));
  if (target_ != 0 && target_ != handle) return;

  // Draws sharing a walk time count as one frame. This follows the filters, so rejected draws use
  // up no frame, and precedes the capacity test, so a full list still counts frames: capacity 2
  // with one draw in each of five frames gives 5 frames and 3 dropped.
  if (!(context_.time == lastFrame_)) {
    if (frames_ >= frameLimit_) return;
    lastFrame_ = context_.time;
    ++frames_;
  }
  if (entries_.size() >= static_cast<std::size_t>(capacity_)) {
    ++dropped_;
    return;
  }
  InspectionEntry e;
  e.slot = slot;
  e.tag = tag;
  e.frame = context_.time;
  e.target = handle;
  // The canvas is its own device: layers draw in the canvas's device space, so the device's
  // transform is the identity.
  e.device = handle;
  e.kind = label;
  e.identity = identity;
  const gfx::M44 m = canvas->getLocalToDevice();
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      e.matrix[static_cast<std::size_t>(4 * column + row)] = m.rc(row, column);
      e.deviceMatrix[static_cast<std::size_t>(4 * column + row)] = row == column ? 1.0f : 0.0f;
    }
  }
  const gfx::IRect clip = canvas->getDeviceClipBounds();
  e.clip = {clip.left, clip.top, clip.right, clip.bottom};
  e.clipRectangular = canvas->isClipRect() ? 1 : 0;
  e.clipAntialiased = canvas->isClipAA() ? 1 : 0;
  e.ink = {ink.left, ink.top, ink.right, ink.bottom};
  entries_.push_back(e);
}

InspectionReport DrawInspection::read(const SceneArrays& scene) const {
  InspectionReport report;
  report.dropped = dropped_;
  report.frames = frames_;
  for (const InspectionEntry& e : entries_) {
    // Rows point into entries_, so they hold only until the list is next changed.
    if (scene.installed() && scene.node(e.slot).identity == e.tag) report.rows.push_back(&e);
  }
  return report;
}

void DrawInspection::forget(std::int32_t slot) {
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(), [slot](const InspectionEntry& e) { return e.slot == slot; }),
      entries_.end());
}

DrawInspection::WalkScope::WalkScope(DrawInspection& inspection, std::int32_t node, double time, bool noCapture)
    : inspection_(inspection), saved_(inspection.context_), active_(inspection.armed()) {
  if (!active_) return;
  InspectionContext& c = inspection_.context_;
  c.host = node;
  c.time = time;
  // A nested walk inherits an untraced host's state; with no host outside it, tracing starts
  // afresh.
  c.traced = noCapture ? 0 : (saved_.host < 0 || saved_.traced != 0 ? 1 : 0);
}

DrawInspection::WalkScope::~WalkScope() {
  // Uses the armed state saved at construction, so arming midway cannot unbalance the restore.
  if (active_) inspection_.context_ = saved_;
}

DrawInspection::HostScope::HostScope(DrawInspection& inspection, std::int32_t node)
    : inspection_(inspection), saved_(inspection.context_.host), active_(inspection.armed()) {
  // Time and tracing stay as the surrounding walk set them.
  if (active_) inspection_.context_.host = node;
}

DrawInspection::HostScope::~HostScope() {
  if (active_) inspection_.context_.host = saved_;
}

}  // namespace tarvo::render::scene
