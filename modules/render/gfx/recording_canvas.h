#pragma once

#include "canvas.h"
#include "display_list.h"

namespace tarvo::gfx {

// The canvas a PictureRecorder hands out: every call becomes an operation.
class RecordingCanvas final : public Canvas {
 public:
  explicit RecordingCanvas(const Rect& bounds);
  DisplayList takeList();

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
  void onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) override;
  void onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                       const Paint* paint, SrcRectConstraint constraint) override;
  void onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) override;
  void onDrawDrawable(Drawable* drawable, const Matrix* matrix) override;

 private:
  // Starts an op; finish() patches its size and records its bounds.
  size_t begin(DisplayOp op);
  void finish(size_t at, const Rect& deviceBounds);
  void finishState(size_t at) { finish(at, Rect::makeEmpty()); }
  // Device bounds of a draw: its geometry through the matrix, within the clip; the whole
  // clip when the paint changes pixels outside the geometry.
  Rect drawBounds(const Rect& local, const Paint* paint) const;
  int32_t addObject(ObjectKind kind, RefCounted* object);

  DisplayList list_;
  std::vector<uint8_t>& ops_;
  ByteWriter w_;
  std::vector<size_t> openLayers_;  // op index of each open save (SIZE_MAX for plain saves)
};

// Whether a paint changes pixels where its geometry does not reach.
bool paintAffectsTransparentBlack(const Paint& p);

}  // namespace tarvo::gfx
