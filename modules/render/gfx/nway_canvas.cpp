/*
 * Repeats the calls made on one canvas on a list of others, optionally altering the paint on the
 * way. State hooks and draw hooks loop over targets_ and call the public method on each target, so
 * a target runs its own hooks in turn. The clip hooks also call the base class to keep this
 * canvas's own clip. The filtering subclass copies a draw's paint, lets onFilter() edit or refuse
 * it, then hands the result to the plain forwarding hook. Targets should be added while no save is
 * open, since later restores go to whatever the list then holds.
 */
#include "nway_canvas.h"

#include "picture.h"

namespace tarvo::gfx {

void NWayCanvas::willSave() {
  for (Canvas* c : targets_) c->save();
}

Canvas::SaveLayerStrategy NWayCanvas::getSaveLayerStrategy(const SaveLayerRec& rec) {
  for (Canvas* c : targets_) c->saveLayer(rec);
  // The targets make the layers; this canvas only tracks state.
  return SaveLayerStrategy::kNoLayer;
}

// A target added between a save and its restore gets this restore without having had the save.
void NWayCanvas::willRestore() {
  for (Canvas* c : targets_) c->restore();
}

void NWayCanvas::didConcat44(const M44& m) {
  for (Canvas* c : targets_) c->concat(m);
}

// Replaces the whole matrix of each target, so an offset a target had of its own is lost; concat,
// translate and scale build on it instead.
void NWayCanvas::didSetM44(const M44& m) {
  for (Canvas* c : targets_) c->setMatrix(m);
}

void NWayCanvas::didTranslate(float dx, float dy) {
  for (Canvas* c : targets_) c->translate(dx, dy);
}

void NWayCanvas::didScale(float sx, float sy) {
  for (Canvas* c : targets_) c->scale(sx, sy);
}

// The base call records the clip on this canvas too; without it, its clip queries would drift from
// the targets'.
void NWayCanvas::onClipRect(const Rect& r, ClipOp op, bool aa) {
  for (Canvas* c : targets_) c->clipRect(r, op, aa);
  Canvas::onClipRect(r, op, aa);
}

void NWayCanvas::onClipRRect(const RRect& rr, ClipOp op, bool aa) {
  for (Canvas* c : targets_) c->clipRRect(rr, op, aa);
  Canvas::onClipRRect(rr, op, aa);
}

void NWayCanvas::onClipPath(const Path& p, ClipOp op, bool aa) {
  for (Canvas* c : targets_) c->clipPath(p, op, aa);
  Canvas::onClipPath(p, op, aa);
}

void NWayCanvas::onDrawPaint(const Paint& paint) {
  for (Canvas* c : targets_) c->drawPaint(paint);
}

void NWayCanvas::onDrawRect(const Rect& r, const Paint& paint) {
  for (Canvas* c : targets_) c->drawRect(r, paint);
}

void NWayCanvas::onDrawRRect(const RRect& rr, const Paint& paint) {
  for (Canvas* c : targets_) c->drawRRect(rr, paint);
}

void NWayCanvas::onDrawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) {
  for (Canvas* c : targets_) c->drawDRRect(outer, inner, paint);
}

void NWayCanvas::onDrawOval(const Rect& r, const Paint& paint) {
  for (Canvas* c : targets_) c->drawOval(r, paint);
}

void NWayCanvas::onDrawArc(const Rect& r, float start, float sweep, bool useCenter, const Paint& paint) {
  for (Canvas* c : targets_) c->drawArc(r, start, sweep, useCenter, paint);
}

void NWayCanvas::onDrawPath(const Path& p, const Paint& paint) {
  for (Canvas* c : targets_) c->drawPath(p, paint);
}

void NWayCanvas::onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) {
  for (Canvas* c : targets_) c->drawGlyphRun(run, origin.x, origin.y, paint);
}

void NWayCanvas::onDrawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) {
  for (Canvas* c : targets_) c->drawPoints(mode, pts, count, paint);
}

void NWayCanvas::onDrawVertices(const Vertices* vertices, BlendMode mode, const Paint& paint) {
  for (Canvas* c : targets_) c->drawVertices(vertices, mode, paint);
}

void NWayCanvas::onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                                 const Paint* paint, SrcRectConstraint constraint) {
  for (Canvas* c : targets_) c->drawImageRect(image, src, dst, s, paint, constraint);
}

// The picture is handed over whole, so its inner draws do not come back through the hooks of this
// canvas.
void NWayCanvas::onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) {
  for (Canvas* c : targets_) c->drawPicture(picture, matrix, paint);
}

// There is no paint here, and PaintFilterCanvas does not override this hook, so onFilter() is not
// asked about drawables.
void NWayCanvas::onDrawDrawable(Drawable* drawable, const Matrix* matrix) {
  for (Canvas* c : targets_) c->drawDrawable(drawable, matrix);
}

// The target must not be null: it is read here, before addCanvas() could skip a null.
PaintFilterCanvas::PaintFilterCanvas(Canvas* target) : NWayCanvas(target->deviceBounds()) {
  // State first, target last: the target already has this clip and matrix.
  clipRect(target->getDeviceClipBounds().toRect());
  // Set after the clip because the clip bounds are in device space. Under a matrix that scales by
  // 2, bounds of 0 to 100 would be clipped as 0 to 200.
  setMatrix(target->getLocalToDevice());
  addCanvas(target);
}

// The NWayCanvas:: qualifier matters in these hooks: an unqualified call would come back to this
// override and recurse without end.
void PaintFilterCanvas::onDrawPaint(const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawPaint(p); });
}

void PaintFilterCanvas::onDrawRect(const Rect& r, const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawRect(r, p); });
}

void PaintFilterCanvas::onDrawRRect(const RRect& rr, const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawRRect(rr, p); });
}

void PaintFilterCanvas::onDrawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawDRRect(outer, inner, p); });
}

void PaintFilterCanvas::onDrawOval(const Rect& r, const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawOval(r, p); });
}

void PaintFilterCanvas::onDrawArc(const Rect& r, float start, float sweep, bool useCenter, const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawArc(r, start, sweep, useCenter, p); });
}

void PaintFilterCanvas::onDrawPath(const Path& path, const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawPath(path, p); });
}

void PaintFilterCanvas::onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawGlyphRun(run, origin, p); });
}

// The filter is asked once for the whole set of points, not once per point.
void PaintFilterCanvas::onDrawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawPoints(mode, pts, count, p); });
}

void PaintFilterCanvas::onDrawVertices(const Vertices* vertices, BlendMode mode, const Paint& paint) {
  filtered(paint, [&](const Paint& p) { NWayCanvas::onDrawVertices(vertices, mode, p); });
}

void PaintFilterCanvas::onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                                        const Paint* paint, SrcRectConstraint constraint) {
  // With no paint given, the filter gets a default one, and the targets then receive that paint
  // rather than null, even if the filter left it unchanged.
  Paint base = paint ? *paint : Paint();
  filtered(base, [&](const Paint& p) { NWayCanvas::onDrawImageRect(image, src, dst, s, &p, constraint); });
}

void PaintFilterCanvas::onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) {
  Paint base = paint ? *paint : Paint();
  Paint copy = base;
  // A veto drops the whole picture.
  if (!onFilter(copy)) return;
  // Without a paint of its own and with the filter leaving the default paint alone,
  // the picture is played without a layer.
  bool unchanged =
      !paint && copy.color4f() == Paint().color4f() && copy.blendMode() == BlendMode::kSrcOver && !copy.hasEffects();
  // If the caller gave no paint and the filter sets alpha to 0.5, the colour differs from the
  // default and the copy is passed on. A change to the stroke width alone still counts as
  // unchanged.
  NWayCanvas::onDrawPicture(picture, matrix, unchanged ? nullptr : &copy);
}

}  // namespace tarvo::gfx
