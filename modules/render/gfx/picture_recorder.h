#pragma once

#include "picture.h"

#include <memory>

namespace tarvo::gfx {

class RecordingCanvas;

// Records canvas calls into a picture or a drawable.
class PictureRecorder {
 public:
  PictureRecorder();
  ~PictureRecorder();
  // The canvas to record into; valid until a finish call. Draws outside bounds may be
  // culled at playback when useBBoxIndex is set.
  Canvas* beginRecording(const Rect& bounds, bool useBBoxIndex = false);
  Canvas* getRecordingCanvas();
  // Null when no recording is in progress. With the bounding-box index the cull rectangle is
  // the drawn content's bounds (within the recording bounds), else the recording bounds.
  Ref<Picture> finishRecordingAsPicture();
  // A drawable that plays the recording (live drawables and all) when drawn.
  Ref<Drawable> finishRecordingAsDrawable();

 private:
  std::unique_ptr<RecordingCanvas> canvas_;
  Rect bounds_;
  bool useIndex_ = false;
};

}  // namespace tarvo::gfx
