#pragma once

#include "matrix.h"
#include "ref_counted.h"

namespace tarvo::gfx {

class Canvas;
class Picture;

// An object drawn live: a recording keeps a reference and calls draw() each time it is
// played, with the canvas it is played into.
class Drawable : public RefCounted {
 public:
  Rect getBounds() { return onGetBounds(); }
  // Draws into canvas under matrix; the canvas's save count is the same afterwards.
  void draw(Canvas* canvas, const Matrix* matrix = nullptr);
  void draw(Canvas* canvas, float x, float y);
  // Changes whenever notifyDrawingChanged() says the content changed.
  uint32_t getGenerationID();
  void notifyDrawingChanged() { generation_ = 0; }
  size_t approximateBytesUsed() { return onApproximateBytesUsed(); }
  // A picture of what draw() paints now.
  Ref<Picture> makePictureSnapshot() { return onMakePictureSnapshot(); }

 protected:
  virtual Rect onGetBounds() = 0;
  virtual void onDraw(Canvas* canvas) = 0;
  virtual size_t onApproximateBytesUsed() { return 0; }
  virtual Ref<Picture> onMakePictureSnapshot();

 private:
  uint32_t generation_ = 0;
};

}  // namespace tarvo::gfx
