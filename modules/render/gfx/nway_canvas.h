#pragma once

#include "canvas.h"

#include <vector>

namespace tarvo::gfx {

// Forwards every call to its target canvases (not owned) and keeps its own state in
// step, so its matrix and clip queries answer like the targets'.
class NWayCanvas : public Canvas {
 public:
  NWayCanvas(int width, int height) : Canvas(width, height) {}
  explicit NWayCanvas(const IRect& bounds) : Canvas(bounds) {}
  void addCanvas(Canvas* c) {
    if (c) targets_.push_back(c);
  }
  void removeAll() { targets_.clear(); }
  const std::vector<Canvas*>& targets() const { return targets_; }
  // A picture played into this canvas op by op is played into the targets op by op too.
  void willPlayPictureOp(uint32_t pictureId, uint32_t opIndex) override {
    for (Canvas* c : targets_) c->willPlayPictureOp(pictureId, opIndex);
  }

 protected:
  void willSave() override;
  SaveLayerStrategy getSaveLayerStrategy(const SaveLayerRec& rec) override;
  void willRestore() override;
  void didConcat44(const M44& m) override;
  void didSetM44(const M44& m) override;
  void didTranslate(float dx, float dy) override;
  void didScale(float sx, float sy) override;
  void onClipRect(const Rect& r, ClipOp op, bool aa) override;
  void onClipRRect(const RRect& rr, ClipOp op, bool aa) override;
  void onClipPath(const Path& p, ClipOp op, bool aa) override;
  void onDrawPaint(const Paint& paint) override;
  void onDrawRect(const Rect& r, const Paint& paint) override;
  void onDrawRRect(const RRect& rr, const Paint& paint) override;
  void onDrawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) override;
  void onDrawOval(const Rect& r, const Paint& paint) override;
  void onDrawArc(const Rect& r, float start, float sweep, bool useCenter, const Paint& paint) override;
  void onDrawPath(const Path& p, const Paint& paint) override;
  void onDrawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) override;
  void onDrawVertices(const Vertices* vertices, BlendMode mode, const Paint& paint) override;
  void onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) override;
  void onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                       const Paint* paint, SrcRectConstraint constraint) override;
  void onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) override;
  void onDrawDrawable(Drawable* drawable, const Matrix* matrix) override;

  std::vector<Canvas*> targets_;
};

// An n-way canvas that lets onFilter() change or veto each draw's paint. Made on one
// target, it takes that target's size, device clip bounds and total matrix.
class PaintFilterCanvas : public NWayCanvas {
 public:
  explicit PaintFilterCanvas(Canvas* target);

 protected:
  // False skips the draw; the paint may be changed in place.
  virtual bool onFilter(Paint& paint) const = 0;

  void onDrawPaint(const Paint& paint) override;
  void onDrawRect(const Rect& r, const Paint& paint) override;
  void onDrawRRect(const RRect& rr, const Paint& paint) override;
  void onDrawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) override;
  void onDrawOval(const Rect& r, const Paint& paint) override;
  void onDrawArc(const Rect& r, float start, float sweep, bool useCenter, const Paint& paint) override;
  void onDrawPath(const Path& p, const Paint& paint) override;
  void onDrawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) override;
  void onDrawVertices(const Vertices* vertices, BlendMode mode, const Paint& paint) override;
  void onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) override;
  void onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                       const Paint* paint, SrcRectConstraint constraint) override;
  void onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) override;

 private:
  // Runs draw with the filtered paint unless the filter vetoes it.
  template <typename Draw>
  void filtered(const Paint& paint, Draw draw) {
    Paint copy = paint;
    if (onFilter(copy)) draw(copy);
  }
};

}  // namespace tarvo::gfx
