/*
 * Keeps the canvas's stack of matrix and clip states and turns public calls into a smaller set of
 * overridable on… hooks. Draw calls drop or normalise unusable arguments first, and shapes whose
 * path effect changes geometry go through drawRewritten and arrive at onDrawPath. The clip is
 * tracked as integer device bounds plus flags saying whether it is still a plain rectangle and
 * whether it is antialiased. Bounds may be larger than the real clip, which is what quickReject
 * relies on.
 */
#include "canvas.h"

#include "drawable.h"
#include "image_filters.h"
#include "picture.h"

#include <cmath>

namespace tarvo::gfx {

Canvas::Canvas(int width, int height) : Canvas(IRect::makeWH(std::max(0, width), std::max(0, height))) {}

// The first state is pushed here and restore refuses to pop it, so top() has a state to work on.
Canvas::Canvas(const IRect& bounds) : device_(bounds.isEmpty() ? IRect() : bounds) {
  State s;
  s.clipBounds = device_;
  stack_.push_back(s);
}

Canvas::~Canvas() = default;

// The new state inherits matrix and clip, but isLayer is set afresh; otherwise a plain save inside
// a layer would count as another layer in layerDepth.
void Canvas::internalSave(bool layer) {
  State s = top();
  s.isLayer = layer;
  stack_.push_back(s);
}

// Returns the depth before the push, which is the value restoreToCount needs to undo this save.
int Canvas::save() {
  int count = getSaveCount();
  willSave();
  internalSave(false);
  return count;
}

int Canvas::saveLayer(const Rect* bounds, const Paint* paint) {
  SaveLayerRec rec;
  rec.bounds = bounds;
  rec.paint = paint;
  return saveLayer(rec);
}

int Canvas::saveLayerAlphaf(const Rect* bounds, float alpha) {
  // Full opacity needs no paint on the layer.
  if (alpha >= 1.f) return saveLayer(bounds, nullptr);
  Paint p;
  p.setAlphaf(alpha);
  return saveLayer(bounds, &p);
}

int Canvas::saveLayer(const SaveLayerRec& rec) {
  int count = getSaveCount();
  SaveLayerStrategy strategy = getSaveLayerStrategy(rec);
  // A state is pushed even when the strategy declines a full layer, so the caller's matching
  // restore stays balanced.
  internalSave(strategy == SaveLayerStrategy::kFullLayer);
  if (strategy != SaveLayerStrategy::kFullLayer) return count;
  State& s = top();
  // A filtered layer is drawn through its filter and only then clipped: inside it, what can
  // be seen is whatever the filter maps into the clip, which for a filter that moves its
  // input (an offset, a shadow, a blur, a transform) lies partly or wholly outside the clip.
  if (rec.paint && rec.paint->imageFilter() && !s.clipBounds.isEmpty()) {
    s.clipBounds = imageFilterInputBounds(*rec.paint->imageFilter(), s.clipBounds, getTotalMatrix());
    s.clipIsRect = true;
    s.clipIsAA = false;
  }
  // A bounded layer is all the device there is until it is restored.
  if (rec.bounds) {
    IRect layerBounds = getTotalMatrix().mapRect(*rec.bounds).roundOut();
    // Bounds that miss the clip leave it empty, and quickReject then rejects whatever is drawn
    // inside the layer.
    if (!s.clipBounds.intersect(layerBounds)) s.clipBounds = {};
  }
  return count;
}

void Canvas::restore() {
  if (stack_.size() <= 1) return;
  // willRestore runs while the saved state is still on top, didRestore once the outer one is back.
  willRestore();
  stack_.pop_back();
  didRestore();
}

void Canvas::restoreToCount(int count) {
  // The base state is not counted as restorable, so 0 or a negative count unwinds to depth 1.
  count = std::max(count, 1);
  while (getSaveCount() > count) restore();
}

int Canvas::layerDepth() const {
  int n = 0;
  for (auto& s : stack_)
    if (s.isLayer) ++n;
  return n;
}

void Canvas::translate(float dx, float dy) {
  // A move by nothing returns early, so the didTranslate hook hears only of real changes.
  if (dx == 0 && dy == 0) return;
  top().matrix.preConcat(M44::translate(dx, dy));
  didTranslate(dx, dy);
}

void Canvas::scale(float sx, float sy) {
  if (sx == 1 && sy == 1) return;
  top().matrix.preConcat(M44::scale(sx, sy));
  didScale(sx, sy);
}

void Canvas::rotate(float degrees) { concat(Matrix::rotateDeg(degrees)); }
void Canvas::rotate(float degrees, float px, float py) { concat(Matrix::rotateDeg(degrees, px, py)); }
void Canvas::skew(float kx, float ky) { concat(Matrix::skew(kx, ky)); }

void Canvas::concat(const Matrix& m) {
  if (m.isIdentity()) return;
  // Both concat overloads end in the 4×4 form, so a subclass receives a single kind of
  // notification.
  concat(M44::fromMatrix(m));
}

void Canvas::concat(const M44& m) {
  top().matrix.preConcat(m);
  didConcat44(m);
}

void Canvas::setMatrix(const M44& m) {
  top().matrix = m;
  didSetM44(m);
}

// Folds one clip shape into the tracked bounds. An intersection shrinks them to the pixels the
// shape covers; a difference leaves them alone unless it removes everything. The flags change when
// the result is no longer exactly a rectangle on pixel edges.
void Canvas::applyClip(const Rect& localBounds, bool shapeIsRect, ClipOp op, bool aa, bool inverseFill) {
  State& s = top();
  // An empty clip can only stay empty, so nothing further needs tracking.
  if (s.clipBounds.isEmpty()) return;
  Matrix m = getTotalMatrix();
  Rect dev = m.mapRect(localBounds.sorted());
  bool rectInDevice = shapeIsRect && m.rectStaysRect();
  IRect exact = dev.round();
  // True when rounding changed no edge, in which case antialiasing makes no difference. A span
  // from 10.6 to 20.4 rounds to 11–20 without antialiasing but covers 10–21 with it.
  bool pixelAligned = rectInDevice && float(exact.left) == dev.left && float(exact.top) == dev.top &&
                      float(exact.right) == dev.right && float(exact.bottom) == dev.bottom;
  // Non-AA rectangles snap to pixel centres; everything else touches the pixels it overlaps.
  IRect covered = (rectInDevice && (!aa || pixelAligned)) ? exact : dev.roundOut();
  // An inverse fill swaps the two operations: intersecting with the outside of a shape removes its
  // inside, and subtracting the outside keeps the inside.
  bool intersect = (op == ClipOp::kIntersect) != inverseFill;
  if (intersect) {
    // Bounds that are not finite say nothing useful about the covered pixels, so the old bounds
    // stay and only the rectangle flag is dropped.
    if (!dev.isFinite() && !rectInDevice) {
      s.clipIsRect = false;
      return;
    }
    if (!s.clipBounds.intersect(covered)) {
      s.clipBounds = {};
      return;
    }
    if (!rectInDevice) {
      s.clipIsRect = false;
      if (aa) s.clipIsAA = true;
    } else if (aa && !pixelAligned) {
      s.clipIsRect = false;
      s.clipIsAA = true;
    }
    return;
  }
  // Difference: the bounds keep their size unless the removed shape covers them all.
  if (!covered.intersects(s.clipBounds)) return;
  // Only a hard-edged rectangle proves that every pixel in its bounds is removed; a circle with
  // the same bounds would leave the corners.
  if (rectInDevice && (!aa || pixelAligned) && covered.contains(s.clipBounds)) {
    s.clipBounds = {};
    return;
  }
  s.clipIsRect = false;
  if (aa && !pixelAligned) s.clipIsAA = true;
}

void Canvas::onClipRect(const Rect& r, ClipOp op, bool aa) { applyClip(r, true, op, aa, false); }

void Canvas::onClipRRect(const RRect& rr, ClipOp op, bool aa) {
  applyClip(rr.rect(), rr.isRect() || rr.isEmpty(), op, aa, false);
}

void Canvas::onClipPath(const Path& p, ClipOp op, bool aa) {
  applyClip(p.getBounds(), false, op, aa, p.isInverseFillType());
}

void Canvas::clipRect(const Rect& r, ClipOp op, bool antiAlias) { onClipRect(r.sorted(), op, antiAlias); }

void Canvas::clipRRect(const RRect& rr, ClipOp op, bool antiAlias) {
  // A rounded rectangle that is really a rectangle goes to the rect hook, which can keep the clip
  // a plain rectangle.
  if (rr.isRect()) {
    onClipRect(rr.rect(), op, antiAlias);
    return;
  }
  onClipRRect(rr, op, antiAlias);
}

void Canvas::clipPath(const Path& p, ClipOp op, bool antiAlias) { onClipPath(p, op, antiAlias); }

Rect Canvas::getLocalClipBounds() const {
  const IRect& b = top().clipBounds;
  if (b.isEmpty()) return Rect::makeEmpty();
  auto inv = getTotalMatrix().invert();
  if (!inv) return Rect::makeEmpty();
  // The extra device pixel on each side leaves room for antialiased edges. A matrix without an
  // inverse has no local area to report, hence the empty result above.
  return inv->mapRect(b.toRect().makeOutset(1, 1));
}

bool Canvas::quickReject(const Rect& r) const {
  const IRect& b = top().clipBounds;
  if (b.isEmpty()) return true;
  Rect dev = getTotalMatrix().mapRect(r);
  // Infinite bounds may reach the clip, so they are not rejected; bounds that are both non-finite
  // and empty are.
  if (!dev.isFinite() && !dev.isEmpty()) return false;
  if (!dev.isFinite()) return true;
  return !dev.intersects(b.toRect().makeOutset(1, 1));
}

bool Canvas::quickReject(const Path& p) const {
  // An inverse fill paints outside its own bounds, so those cannot be used to reject it.
  if (p.isInverseFillType()) return isClipEmpty();
  return quickReject(p.getBounds());
}

void Canvas::drawPaint(const Paint& paint) { onDrawPaint(paint); }

void Canvas::drawColor(Color4f c, BlendMode mode) {
  Paint p(c);
  p.setBlendMode(mode);
  drawPaint(p);
}

// Dashes are excluded: they stay on the paint and reach the ordinary hooks, while other path
// effects are applied here beforehand.
bool Canvas::rewritesGeometry(const Paint& paint) {
  return paint.pathEffect() && !paint.pathEffect()->asDash(nullptr, nullptr);
}

void Canvas::drawRewritten(const Path& shape, const Paint& paint) {
  PathStyle style{paint.style() == PaintStyle::kFill, paint.strokeWidth()};
  const PathStyle given = style;
  Path rewritten;
  rewritten.setFillType(shape.fillType());
  Paint plain(paint);
  // The effect is removed from the copy so that it is not applied a second time further down.
  plain.setPathEffect(nullptr);
  // An effect that cannot rewrite this shape leaves it as it is.
  if (!paint.pathEffect()->filterPath(shape, &rewritten, &style)) {
    onDrawPath(shape, plain);
    return;
  }
  // The effect may change fill to stroke or alter the width through style; the paint is touched
  // only if it did.
  if (style.fill != given.fill || style.strokeWidth != given.strokeWidth) {
    plain.setStyle(style.fill ? PaintStyle::kFill : PaintStyle::kStroke);
    if (!style.fill) plain.setStrokeWidth(style.strokeWidth);
  }
  onDrawPath(rewritten, plain);
}

void Canvas::drawRect(const Rect& r, const Paint& paint) {
  if (rewritesGeometry(paint)) {
    Path shape;
    shape.addRect(r);
    drawRewritten(shape, paint);
    return;
  }
  onDrawRect(r.sorted(), paint);
}

void Canvas::drawRRect(const RRect& rr, const Paint& paint) {
  if (rewritesGeometry(paint)) {
    Path shape;
    shape.addRRect(rr);
    drawRewritten(shape, paint);
    return;
  }
  onDrawRRect(rr, paint);
}

// Draws the area between two shapes. With a rewriting effect both outlines go into one path, whose
// even-odd fill makes the inner one a hole; an empty inner shape leaves just the outer one to
// draw.
void Canvas::drawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) {
  if (outer.isEmpty()) return;
  if (rewritesGeometry(paint) && !inner.isEmpty() && outer.contains(inner.rect())) {
    Path shape;
    shape.setFillType(PathFillType::kEvenOdd);
    shape.addRRect(outer);
    shape.addRRect(inner);
    drawRewritten(shape, paint);
    return;
  }
  if (inner.isEmpty()) {
    drawRRect(outer, paint);
    return;
  }
  // An inner shape that pokes out of the outer one makes no ring.
  if (!outer.contains(inner.rect())) return;
  onDrawDRRect(outer, inner, paint);
}

void Canvas::drawPath(const Path& path, const Paint& paint) {
  if (rewritesGeometry(paint)) {
    drawRewritten(path, paint);
    return;
  }
  onDrawPath(path, paint);
}

void Canvas::drawGlyphRun(const GlyphRun& run, float x, float y, const Paint& paint) {
  if (!run.valid() || run.glyphs.empty()) return;
  onDrawGlyphRun(run, {x, y}, paint);
}

void Canvas::drawLine(float x0, float y0, float x1, float y1, const Paint& paint) {
  const Point pts[2] = {{x0, y0}, {x1, y1}};
  // Reuses the point route, so a line gets the same path effect handling as a pair of points.
  drawPoints(PointMode::kLines, pts, 2, paint);
}

void Canvas::drawCircle(float cx, float cy, float radius, const Paint& paint) {
  // A negative radius would give an inverted rectangle that drawOval sorts into a visible circle,
  // so it is raised to 0.
  radius = std::max(radius, 0.f);
  drawOval(Rect::makeLTRB(cx - radius, cy - radius, cx + radius, cy + radius), paint);
}

void Canvas::drawOval(const Rect& oval, const Paint& paint) {
  if (rewritesGeometry(paint)) {
    Path shape;
    shape.addOval(oval.sorted());
    drawRewritten(shape, paint);
    return;
  }
  onDrawOval(oval.sorted(), paint);
}

void Canvas::drawArc(const Rect& oval, float startDeg, float sweepDeg, bool useCenter, const Paint& paint) {
  if (sweepDeg == 0 || !std::isfinite(sweepDeg) || !std::isfinite(startDeg)) return;
  if (rewritesGeometry(paint)) {
    Path shape;
    const Rect r = oval.sorted();
    // A wedge starts at the centre and closes back to it; a plain arc stays open.
    if (useCenter) shape.moveTo(r.centerX(), r.centerY());
    shape.arcTo(r, startDeg, sweepDeg, !useCenter);
    if (useCenter) shape.close();
    drawRewritten(shape, paint);
    return;
  }
  onDrawArc(oval.sorted(), startDeg, sweepDeg, useCenter, paint);
}

void Canvas::drawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) {
  if (count <= 0 || !pts) return;
  // Lines one by one, a polygon as one open contour (points keep their own shape).
  if (rewritesGeometry(paint) && mode != PointMode::kPoints) {
    if (mode == PointMode::kLines) {
      // Points are taken in pairs and an odd one at the end is ignored: five points give two
      // lines.
      for (int i = 0; i + 1 < count; i += 2) {
        Path shape;
        shape.moveTo(pts[i].x, pts[i].y);
        shape.lineTo(pts[i + 1].x, pts[i + 1].y);
        drawRewritten(shape, paint);
      }
    } else {
      Path shape;
      shape.addPoly(pts, count, false);
      drawRewritten(shape, paint);
    }
    return;
  }
  onDrawPoints(mode, pts, count, paint);
}

void Canvas::drawImage(const Image* image, float x, float y, const SamplingOptions& s, const Paint* paint) {
  if (!image) return;
  Rect b = image->bounds();
  drawImageRect(image, b, b.makeOffset(x, y), s, paint, SrcRectConstraint::kFast);
}

void Canvas::drawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                           const Paint* paint, SrcRectConstraint constraint) {
  // Empty or non-finite rectangles stop here, so the hook can derive a scale from source to
  // destination.
  if (!image || !src.isFinite() || !dst.isFinite() || src.isEmpty() || dst.isEmpty()) return;
  onDrawImageRect(image, src, dst, s, paint, constraint);
}

void Canvas::drawImageRect(const Image* image, const Rect& dst, const SamplingOptions& s, const Paint* paint) {
  if (!image) return;
  drawImageRect(image, image->bounds(), dst, s, paint, SrcRectConstraint::kFast);
}

void Canvas::drawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) {
  if (!picture) return;
  // Identity becomes null, so the hook has only one form of "no matrix" to handle.
  if (matrix && matrix->isIdentity()) matrix = nullptr;
  onDrawPicture(picture, matrix, paint);
}

void Canvas::drawDrawable(Drawable* drawable, const Matrix* matrix) {
  if (!drawable) return;
  if (matrix && matrix->isIdentity()) matrix = nullptr;
  onDrawDrawable(drawable, matrix);
}

void Canvas::drawDrawable(Drawable* drawable, float x, float y) {
  Matrix m = Matrix::translate(x, y);
  drawDrawable(drawable, &m);
}

// Plays a picture back into this canvas, inside a layer when there is a paint and a plain save
// when there is only a matrix. The paint's effect on the bounds is added before the matrix, as
// both are in the picture's own coordinates.
void Canvas::onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) {
  Rect bounds = picture->cullRect();
  if (paint) bounds = paint->computeFastBounds(bounds);
  if (matrix) bounds = matrix->mapRect(bounds);
  if (quickReject(bounds)) return;
  int count = getSaveCount();
  if (paint) {
    // The layer is opened before the matrix is applied, so its bounds must already be mapped into
    // the coordinates in force now.
    Rect layerBounds = matrix ? matrix->mapRect(picture->cullRect()) : picture->cullRect();
    saveLayer(&layerBounds, paint);
  } else if (matrix) {
    save();
  }
  if (matrix) concat(*matrix);
  picture->playback(this);
  // Unwinds the save made above along with any that the playback left open.
  restoreToCount(count);
}

void Canvas::onDrawDrawable(Drawable* drawable, const Matrix* matrix) { drawable->draw(this, matrix); }

}  // namespace tarvo::gfx
