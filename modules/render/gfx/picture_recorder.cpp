#include "picture_recorder.h"

#include <algorithm>

#include "recording_canvas.h"

namespace tarvo::gfx {

namespace {
// The drawable a recording finishes as: it plays its operations into whatever canvas it
// is drawn into, so drawables inside it run live each time.
class RecordedDrawable final : public Drawable {
 public:
  explicit RecordedDrawable(Ref<Picture> picture) : picture_(std::move(picture)) {}

 protected:
  Rect onGetBounds() override { return picture_->cullRect(); }
  void onDraw(Canvas* canvas) override { picture_->playback(canvas); }
  size_t onApproximateBytesUsed() override { return picture_->approximateBytesUsed(); }
  Ref<Picture> onMakePictureSnapshot() override { return picture_; }

 private:
  Ref<Picture> picture_;
};
}  // namespace

PictureRecorder::PictureRecorder() = default;
PictureRecorder::~PictureRecorder() = default;

Canvas* PictureRecorder::beginRecording(const Rect& bounds, bool useBBoxIndex) {
  bounds_ = bounds.sorted();
  useIndex_ = useBBoxIndex;
  canvas_ = std::make_unique<RecordingCanvas>(bounds_);
  return canvas_.get();
}

Canvas* PictureRecorder::getRecordingCanvas() { return canvas_.get(); }

Ref<Picture> PictureRecorder::finishRecordingAsPicture() {
  if (!canvas_) return nullptr;
  // Saves left open are closed so playback stays balanced.
  canvas_->restoreToCount(1);
  DisplayList list = canvas_->takeList();
  canvas_.reset();
  Rect cull = bounds_;
  if (useIndex_) {
    // With the index the operations' bounds are known: the cull shrinks to what was drawn.
    bool any = false;
    Rect content{};
    for (const Rect& r : list.opBounds) {
      if (!(r.left < r.right) || !(r.top < r.bottom)) continue;
      content = any ? Rect::makeLTRB(std::min(content.left, r.left), std::min(content.top, r.top),
                                     std::max(content.right, r.right), std::max(content.bottom, r.bottom))
                    : r;
      any = true;
    }
    cull = any ? Rect::makeLTRB(std::max(content.left, bounds_.left), std::max(content.top, bounds_.top),
                                std::min(content.right, bounds_.right), std::min(content.bottom, bounds_.bottom))
               : Rect::makeLTRB(0, 0, 0, 0);
  }
  return Ref<Picture>::adopt(new Picture(cull, std::move(list), useIndex_));
}

Ref<Drawable> PictureRecorder::finishRecordingAsDrawable() {
  Ref<Picture> picture = finishRecordingAsPicture();
  if (!picture) return nullptr;
  return makeRef<RecordedDrawable>(std::move(picture));
}

}  // namespace tarvo::gfx
