/*
 * Plays a drawable into a canvas, hands out its generation number on demand, and makes snapshots
 * by drawing into a recorder.
 */
#include "drawable.h"

#include "canvas.h"
#include "picture_recorder.h"

namespace tarvo::gfx {

void Drawable::draw(Canvas* canvas, const Matrix* matrix) {
  // Taken before the save, so the final restore undoes both that save and any onDraw left open.
  int count = canvas->getSaveCount();
  if (matrix) {
    canvas->save();
    canvas->concat(*matrix);
  }
  onDraw(canvas);
  canvas->restoreToCount(count);
}

void Drawable::draw(Canvas* canvas, float x, float y) {
  Matrix m = Matrix::translate(x, y);
  draw(canvas, &m);
}

uint32_t Drawable::getGenerationID() {
  if (generation_ == 0) generation_ = nextUniqueId();
  return generation_;
}

Ref<Picture> Drawable::onMakePictureSnapshot() {
  PictureRecorder recorder;
  Rect bounds = getBounds();
  draw(recorder.beginRecording(bounds));
  return recorder.finishRecordingAsPicture();
}

}  // namespace tarvo::gfx
