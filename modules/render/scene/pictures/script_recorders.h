// The picture recorders scripts draw with: a recorder whose canvas the module knows while it
// records (so that recorded drawables drawn into it stay live and it finishes as a drawable),
// and the text visit recorder, which records a node's text picture under its compositor host
// unless the picture stored on the node's text leaf was made for the same drawing state.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gfx/picture.h"
#include "gfx/drawable.h"
#include "gfx/picture_recorder.h"
#include "layout/box/box_services.h"
#include "media/text/text_leaves.h"
#include "scene/inspection/draw_inspection.h"
#include "scene/scene_arrays.h"
#include "scene/script_imports.h"

namespace tarvo::render::scene {

// Canvases script recorders record into, by canvas handle: pixel scale and the mark that says a
// drawable was drawn into the recording.
using RecordingCanvasTable = std::unordered_map<std::int32_t, box::RecordingCanvasEntry>;

class ScriptPictureRecorder {
 public:
  static constexpr std::int32_t kTraceKind = 9;

  // Begins recording and enters the canvas into the table (an entry already there stays).
  ScriptPictureRecorder(RecordingCanvasTable& table, ScriptImports& imports, double pixelScale);
  ~ScriptPictureRecorder();
  ScriptPictureRecorder(const ScriptPictureRecorder&) = delete;
  ScriptPictureRecorder& operator=(const ScriptPictureRecorder&) = delete;

  // The recording canvas; null once finished.
  gfx::Canvas* canvas() { return recorder_.getRecordingCanvas(); }
  // Ends the recording: as a drawable when a drawable was drawn into it (true), else as a
  // picture. A recording that has already ended stops the module.
  bool finish();
  // The picture, handed over once; null without one.
  gfx::Ref<gfx::Picture> takePicture() { return std::move(picture_); }
  // The drawable, kept by the recorder; null without one.
  gfx::Drawable* drawable() const { return drawable_.get(); }
  double bytes() const { return drawable_ ? static_cast<double>(drawable_->approximateBytesUsed()) : 0; }

 private:
  RecordingCanvasTable& table_;
  ScriptImports& imports_;
  double traceStart_ = -1;
  std::uint8_t tracePending_ = 0;
  gfx::PictureRecorder recorder_;
  gfx::Ref<gfx::Picture> picture_;
  gfx::Ref<gfx::Drawable> drawable_;
};

// Where a node's compositor host places it: the host binding's matrix and position.
struct VisitHost {
  gfx::Matrix matrix;
  double x = 0, y = 0;
};

// The compositor hosts text visits are drawn under.
class VisitHosts {
 public:
  virtual ~VisitHosts() = default;
  // The slot has a host binding whose host id names an existing host.
  virtual bool host(std::int32_t slot, VisitHost& out) = 0;
};

// What text visits use of the module; counters are module-wide.
struct TextVisitContext {
  const SceneArrays& scene;
  media::TextLeafStore& leaves;
  VisitHosts& hosts;
  DrawInspection& inspection;
  ForwardingCanvas* const& activeForwarding;
  // Live visit recorders.
  double& liveVisits;
};

class TextVisitRecorder {
 public:
  // target: the canvas the visit is drawn into at finish (its total matrix now goes into the
  // recording matrix); k1 to k5 are opaque key values, (x, y) the drawing position.
  TextVisitRecorder(const TextVisitContext& context, gfx::Canvas* target, std::int32_t slot, std::int32_t value,
                    double k1, double k2, double k3, double k4, double k5, double x, double y);
  ~TextVisitRecorder();
  TextVisitRecorder(const TextVisitRecorder&) = delete;
  TextVisitRecorder& operator=(const TextVisitRecorder&) = delete;

  bool valid() const { return valid_ != 0; }
  double x() const { return hostX_; }
  double y() const { return hostY_; }
  // Recording canvas while recording (a visit that matched the stored picture records nothing).
  gfx::Canvas* canvas() { return recorder_.getRecordingCanvas(); }
  // Stores what was recorded on the node's text leaf (unless the stored picture matched) and
  // draws the picture into the target canvas under the host's matrix at the host position.
  void finish();

  const std::vector<double>& key() const { return key_; }
  // The stored recording this visit matched or made.
  const media::TextVisitRecording* recording() const { return recording_.get(); }
  const gfx::Matrix& recordingMatrix() const { return recordingMatrix_; }

 private:
  TextVisitContext c_;
  gfx::PictureRecorder recorder_;
  gfx::Canvas* target_;
  std::int32_t slot_;
  std::int32_t identity_ = -1;
  double hostX_ = 0, hostY_ = 0;
  std::uint8_t valid_ = 0;
  gfx::Matrix matrix_;
  gfx::Matrix recordingMatrix_;
  std::vector<double> key_;
  gfx::Ref<media::TextVisitRecording> recording_;
};

}  // namespace tarvo::render::scene
