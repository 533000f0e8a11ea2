/*
 * Both recorders here wrap a picture recorder and decide at finish what becomes of the result. The
 * script recorder keeps its canvas in a shared table while it is open, and finish reads the mark
 * left in that entry to choose the output form. The text visit recorder does most of its work
 * while being constructed: it finds a host, builds a key from the drawing state and asks the leaf
 * store for a recording, opening a canvas only when there is none. Its finish then stores a new
 * picture if one was made and draws the result into the target.
 */
#include "scene/pictures/script_recorders.h"

#include <optional>

#include "runtime/fatal.h"
#include "scene/trace_probes.h"

namespace tarvo::render::scene {
namespace {

namespace g = geometry;

const gfx::Rect kRecordingBounds = gfx::Rect::makeLTRB(-1000000, -1000000, 1000000, 1000000);

// The geometry doubles a text visit's key holds: all but the stamps.
constexpr int kKeyGeometryRanges[][2] = {{0, 37}, {40, 52}, {56, 64}, {66, 68}, {73, 99}};

}  // namespace

ScriptPictureRecorder::ScriptPictureRecorder(RecordingCanvasTable& table, ScriptImports& imports, double pixelScale)
    : table_(table), imports_(imports) {
  traceStart_ = traceProbeBegin(imports_);
  tracePending_ = 1;
  gfx::Canvas* canvas = recorder_.beginRecording(kRecordingBounds, true);
  table_.try_emplace(moduleAddress(canvas), box::RecordingCanvasEntry{pixelScale, 0});
}

ScriptPictureRecorder::~ScriptPictureRecorder() {
  // After finish the recorder has no canvas and the entry is already gone, so this removes only
  // the entry of an abandoned recording.
  if (gfx::Canvas* open = recorder_.getRecordingCanvas()) table_.erase(moduleAddress(open));
  drawable_ = nullptr;
  picture_ = nullptr;
  if (tracePending_ != 0 && traceStart_ >= 0) traceProbeEnd(imports_, kTraceKind, traceStart_);
}

bool ScriptPictureRecorder::finish() {
  gfx::Canvas* canvas = recorder_.getRecordingCanvas();
  const auto found = canvas != nullptr ? table_.find(moduleAddress(canvas)) : table_.end();
  if (found == table_.end()) tarvo_native_fail("a script picture recording was finished after it had ended");
  // Read before the erase, which invalidates the iterator.
  const bool mark = found->second.continuousFillMark != 0;
  table_.erase(found);
  if (mark) {
    drawable_ = recorder_.finishRecordingAsDrawable();
  } else {
    picture_ = recorder_.finishRecordingAsPicture();
  }
  if (tracePending_ != 0) {
    if (traceStart_ >= 0) traceProbeEnd(imports_, kTraceKind, traceStart_);
    // Keeps the destructor from ending the same probe again.
    tracePending_ = 0;
  }
  return mark;
}

TextVisitRecorder::TextVisitRecorder(const TextVisitContext& context, gfx::Canvas* target, std::int32_t slot,
                                     std::int32_t value, double k1, double k2, double k3, double k4, double k5,
                                     double x, double y)
    : c_(context), target_(target), slot_(slot) {
  // Counted before the early returns, because the destructor subtracts one even for an invalid
  // visit.
  c_.liveVisits += 1;
  if (slot < 0 || !c_.scene.installed()) return;
  const TreeRecord& node = c_.scene.node(slot);
  identity_ = node.identity;

  VisitHost host;
  bool found = false;
  // The search starts at the parent, so the nearest host above the node wins and a binding on the
  // node itself is not consulted.
  for (std::int32_t at = node.parent; at >= 0 && !found; at = c_.scene.node(at).parent) {
    found = c_.hosts.host(at, host);
  }
  if (!found) return;
  const std::optional<gfx::Matrix> inverse = host.matrix.invert();
  if (!inverse) return;

  hostX_ = host.x;
  hostY_ = host.y;
  matrix_ = host.matrix;
  const gfx::Matrix canvasMatrix = target_ != nullptr ? target_->getTotalMatrix() : gfx::Matrix();
  const auto x0 = static_cast<float>(host.x);
  const auto y0 = static_cast<float>(host.y);
  // The leading translation and inverse cancel the host matrix and position that finish applies,
  // leaving the canvas matrix followed by the host translation. With an identity host matrix at
  // (10, 20) and a canvas matrix moving by (3, 4), the result moves by (3, 4).
  recordingMatrix_ = gfx::Matrix::concat(
      gfx::Matrix::concat(gfx::Matrix::concat(gfx::Matrix::translate(-x0, -y0), *inverse), canvasMatrix),
      gfx::Matrix::translate(x0, y0));
  valid_ = 1;

  key_.reserve(16 + 9 + 100 + kPaintFloats);
  key_.push_back(identity_);
  key_.push_back(value);
  for (double k : {k1, k2, k3, k4, k5}) key_.push_back(k);
  key_.push_back(node.flags);
  key_.push_back(node.paintFlags);
  // Relative to the host, so x 130 under a host at 100 gives 30, and still 30 when both move by
  // 50.
  key_.push_back(x - host.x);
  key_.push_back(y - host.y);
  for (int i = 0; i < 9; ++i) key_.push_back(recordingMatrix_.get(i));
  const double* geometry = c_.scene.geometryOf(slot);
  // Both ends are inclusive: 38 + 13 + 9 + 3 + 27 = 90 values.
  for (const auto& range : kKeyGeometryRanges) {
    for (int i = range[0]; i <= range[1]; ++i) key_.push_back(geometry[i]);
  }
  const float* paint = c_.scene.paintOf(slot);
  for (int i = 0; i < kPaintFloats; ++i) key_.push_back(paint[i]);

  recording_ = c_.leaves.beginVisit(slot, key_);
  if (recording_) return;
  gfx::Canvas* canvas = recorder_.beginRecording(kRecordingBounds, true);
  canvas->setMatrix(recordingMatrix_);
}

TextVisitRecorder::~TextVisitRecorder() { c_.liveVisits -= 1; }

void TextVisitRecorder::finish() {
  if (valid_ == 0) return;
  // The slot may have passed to another node since construction, so the identity is compared
  // again.
  const bool sameNode = c_.scene.installed() && c_.scene.node(slot_).identity == identity_;
  if (!recording_) {
    gfx::Ref<gfx::Picture> picture = recorder_.finishRecordingAsPicture();
    if (!picture) return;
    recording_ = c_.leaves.storeVisit(slot_, sameNode, std::move(key_), std::move(picture));
    // A moved-from vector has unspecified contents; clearing makes key() empty after storing.
    key_.clear();
  }
  if (target_ == nullptr) return;
  const int depth = target_->save();
  target_->concat(matrix_);
  target_->translate(static_cast<float>(hostX_), static_cast<float>(hostY_));
  const gfx::Picture* picture = recording_->picture();
  if (sameNode && c_.inspection.armed()) {
    c_.inspection.record(c_.scene, c_.activeForwarding, target_, slot_, "text-visit-picture", picture->uniqueID(),
                         picture->cullRect());
  }
  target_->drawPicture(picture);
  target_->restoreToCount(depth);
}

}  // namespace tarvo::render::scene
