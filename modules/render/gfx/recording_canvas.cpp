/*
 * Records canvas calls as a DisplayList instead of drawing them. Each hook opens an op with
 * begin(), appends its arguments, and closes it with finish() or finishState(); ops that draw also
 * store the device area they may touch. Images, pictures, drawables and effects go into an object
 * table, and the ops refer to them by index. The current matrix and clip come from the Canvas base
 * class, and the bounds are computed from them at the moment of recording. takeList() hands over
 * the result and leaves the canvas with an empty list.
 */
#include "recording_canvas.h"

#include "geometry_codec.h"
#include "picture.h"

#include <cstdint>

namespace tarvo::gfx {

// True when drawing fully transparent pixels could still change the destination, so the op's
// effect is not confined to its shape. With kDstIn, for example, the destination is multiplied by
// a source alpha of 0 and vanishes, while source-over would leave it as it was. A filter or custom
// blender counts as such without a closer look.
bool paintAffectsTransparentBlack(const Paint& p) {
  if (p.imageFilter() || p.colorFilter() || p.blender()) return true;
  switch (p.blendMode()) {
    case BlendMode::kClear:
    case BlendMode::kSrc:
    case BlendMode::kSrcIn:
    case BlendMode::kDstIn:
    case BlendMode::kSrcOut:
    case BlendMode::kDstATop:
    case BlendMode::kModulate: return true;
    default: return false;
  }
}

// ops_ and w_ both work directly on list_.ops, so the size of ops_ is always the current write
// position.
RecordingCanvas::RecordingCanvas(const Rect& bounds) : Canvas(bounds.roundOut()), ops_(list_.ops), w_(list_.ops) {}

DisplayList RecordingCanvas::takeList() {
  DisplayList out = std::move(list_);
  // Assigned in place, so ops_ and w_ stay bound to the same member. openLayers_ holds indices
  // into the old list and must be emptied with it.
  list_ = DisplayList();
  openLayers_.clear();
  return out;
}

// Starts an op and returns its offset for finish(). The size word is written as 0, since the
// length is not known until the arguments are in. No other op may begin before this one is
// finished.
size_t RecordingCanvas::begin(DisplayOp op) {
  size_t at = ops_.size();
  list_.opOffsets.push_back(uint32_t(at));
  w_.u32(uint32_t(op));
  w_.u32(0);
  return at;
}

void RecordingCanvas::finish(size_t at, const Rect& deviceBounds) {
  // The size counts the 8 header bytes. A translate begun at offset 24 adds two floats, so the
  // stream ends at 40 and the word at 28 becomes 16.
  w_.patchU32(at + 4, uint32_t(ops_.size() - at));
  // Pushed once per op, as the offset is in begin(), so that opOffsets and opBounds stay parallel.
  list_.opBounds.push_back(deviceBounds);
}

// Gives the device area a draw may touch. The paint's growth is added in local space, before the
// matrix, so a stroke scales with the shape. Without a paint, x from 10 to 20 under a scale of 2
// maps to 20 to 40, widens to 19 to 41, and a clip of 0 to 30 leaves 19 to 30.
Rect RecordingCanvas::drawBounds(const Rect& local, const Paint* paint) const {
  Rect clip = getDeviceClipBounds().toRect();
  if (paint && paintAffectsTransparentBlack(*paint)) return clip;
  Rect b = getTotalMatrix().mapRect(paint ? paint->computeFastBounds(local) : local);
  // Anti-aliased edges touch the pixel beyond.
  b = b.makeOutset(1, 1);
  if (!b.intersect(clip)) return Rect::makeEmpty();
  return b;
}

// Returns the object's index in the table, reusing the entry if the same object is already there.
// Identity is the address, which stays reliable because the table holds a reference and the object
// cannot be freed and its address reused meanwhile.
int32_t RecordingCanvas::addObject(ObjectKind kind, RefCounted* object) {
  for (size_t i = 0; i < list_.objects.size(); ++i)
    if (list_.objects[i].object.get() == object) return int32_t(i);
  list_.objects.push_back({kind, Ref<RefCounted>::retain(object)});
  return int32_t(list_.objects.size() - 1);
}

void RecordingCanvas::willSave() {
  // A plain save has no bounds to fill in later, but it still needs an entry so that each
  // willRestore() pops the one belonging to its own save. SIZE_MAX marks it.
  openLayers_.push_back(SIZE_MAX);
  finishState(begin(DisplayOp::kSave));
}

Canvas::SaveLayerStrategy RecordingCanvas::getSaveLayerStrategy(const SaveLayerRec& rec) {
  size_t at = begin(DisplayOp::kSaveLayer);
  // Tells the reader which of the optional parts follow: 1 for bounds, 2 for paint, 4 for
  // backdrop. A layer with bounds and a backdrop writes 5.
  uint32_t has = (rec.bounds ? 1u : 0u) | (rec.paint ? 2u : 0u) | (rec.backdrop ? 4u : 0u);
  w_.u32(has);
  w_.u32(rec.flags);
  if (rec.bounds) writeRect(w_, *rec.bounds);
  if (rec.paint) writeDisplayPaint(w_, *rec.paint, list_.objects);
  if (rec.backdrop) w_.i32(addObject(ObjectKind::kImageFilter, const_cast<ImageFilter*>(rec.backdrop)));
  // The layer's bounds become the union of its content at restore, unless its paint or
  // backdrop reaches outside the content.
  bool unbounded = rec.backdrop || (rec.paint && paintAffectsTransparentBlack(*rec.paint));
  finish(at, unbounded ? getDeviceClipBounds().toRect() : Rect::makeEmpty());
  // Must come after finish(): the last op in the list is then this layer, and willRestore() uses
  // the index to update its bounds.
  openLayers_.push_back(list_.opCount() - 1);
  // Nothing is drawn here: the recording keeps the layer as an operation.
  return SaveLayerStrategy::kNoLayer;
}

void RecordingCanvas::willRestore() {
  size_t open = SIZE_MAX;
  if (!openLayers_.empty()) {
    open = openLayers_.back();
    openLayers_.pop_back();
  }
  finishState(begin(DisplayOp::kRestore));
  if (open != SIZE_MAX) {
    Rect content = list_.opBounds[open];
    // Joins the bounds of the ops recorded since the layer opened. An inner layer was restored
    // earlier, so its own entry already covers its content. Without this a bounded layer would
    // keep empty bounds although its content draws.
    for (size_t i = open + 1; i < list_.opCount(); ++i) content.join(list_.opBounds[i]);
    list_.opBounds[open] = content;
  }
}

void RecordingCanvas::didConcat44(const M44& m) {
  size_t at = begin(DisplayOp::kConcat44);
  writeM44(w_, m);
  finishState(at);
}

void RecordingCanvas::didSetM44(const M44& m) {
  size_t at = begin(DisplayOp::kSetM44);
  writeM44(w_, m);
  finishState(at);
}

void RecordingCanvas::didTranslate(float dx, float dy) {
  size_t at = begin(DisplayOp::kTranslate);
  w_.f32(dx);
  w_.f32(dy);
  finishState(at);
}

void RecordingCanvas::didScale(float sx, float sy) {
  size_t at = begin(DisplayOp::kScale);
  w_.f32(sx);
  w_.f32(sy);
  finishState(at);
}

void RecordingCanvas::onClipRect(const Rect& r, ClipOp op, bool aa) {
  size_t at = begin(DisplayOp::kClipRect);
  writeRect(w_, r);
  w_.u32(uint32_t(op));
  w_.u32(aa);
  finishState(at);
  // The base class must apply the clip too, or getDeviceClipBounds() would go on returning the old
  // area and later draws would be recorded with bounds that are too large. The same holds for the
  // other clip hooks.
  Canvas::onClipRect(r, op, aa);
}

void RecordingCanvas::onClipRRect(const RRect& rr, ClipOp op, bool aa) {
  size_t at = begin(DisplayOp::kClipRRect);
  writeRRect(w_, rr);
  w_.u32(uint32_t(op));
  w_.u32(aa);
  finishState(at);
  Canvas::onClipRRect(rr, op, aa);
}

void RecordingCanvas::onClipPath(const Path& p, ClipOp op, bool aa) {
  size_t at = begin(DisplayOp::kClipPath);
  writePath(w_, p);
  w_.u32(uint32_t(op));
  w_.u32(aa);
  finishState(at);
  Canvas::onClipPath(p, op, aa);
}

void RecordingCanvas::onDrawPaint(const Paint& paint) {
  size_t at = begin(DisplayOp::kDrawPaint);
  writeDisplayPaint(w_, paint, list_.objects);
  finish(at, getDeviceClipBounds().toRect());
}

void RecordingCanvas::onDrawRect(const Rect& r, const Paint& paint) {
  size_t at = begin(DisplayOp::kDrawRect);
  writeRect(w_, r);
  writeDisplayPaint(w_, paint, list_.objects);
  finish(at, drawBounds(r, &paint));
}

void RecordingCanvas::onDrawRRect(const RRect& rr, const Paint& paint) {
  size_t at = begin(DisplayOp::kDrawRRect);
  writeRRect(w_, rr);
  writeDisplayPaint(w_, paint, list_.objects);
  finish(at, drawBounds(rr.rect(), &paint));
}

void RecordingCanvas::onDrawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) {
  size_t at = begin(DisplayOp::kDrawDRRect);
  writeRRect(w_, outer);
  writeRRect(w_, inner);
  writeDisplayPaint(w_, paint, list_.objects);
  // The inner shape only cuts a hole, so the outer rectangle is enough.
  finish(at, drawBounds(outer.rect(), &paint));
}

void RecordingCanvas::onDrawOval(const Rect& r, const Paint& paint) {
  size_t at = begin(DisplayOp::kDrawOval);
  writeRect(w_, r);
  writeDisplayPaint(w_, paint, list_.objects);
  finish(at, drawBounds(r, &paint));
}

void RecordingCanvas::onDrawArc(const Rect& r, float start, float sweep, bool useCenter, const Paint& paint) {
  size_t at = begin(DisplayOp::kDrawArc);
  writeRect(w_, r);
  w_.f32(start);
  w_.f32(sweep);
  w_.u32(useCenter);
  writeDisplayPaint(w_, paint, list_.objects);
  // Uses the whole oval's rectangle whatever the sweep, which may be larger than the arc but not
  // smaller.
  finish(at, drawBounds(r, &paint));
}

void RecordingCanvas::onDrawPath(const Path& p, const Paint& paint) {
  size_t at = begin(DisplayOp::kDrawPath);
  writePath(w_, p);
  writeDisplayPaint(w_, paint, list_.objects);
  // An inverse fill paints everything outside the path, so the path's own bounds would be wrong
  // and the clip is the only limit.
  finish(at, p.isInverseFillType() ? getDeviceClipBounds().toRect() : drawBounds(p.getBounds(), &paint));
}

void RecordingCanvas::onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) {
  size_t at = begin(DisplayOp::kDrawGlyphRun);
  writeGlyphRun(w_, run, origin);
  writeDisplayPaint(w_, paint, list_.objects);
  finish(at, drawBounds(run.conservativeBounds(origin.x, origin.y), &paint));
}

// count must be at least 1, because the bounds start from pts[0]. The points are written as a
// plain run of floats, x then y.
void RecordingCanvas::onDrawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) {
  size_t at = begin(DisplayOp::kDrawPoints);
  w_.u32(uint32_t(mode));
  w_.u32(uint32_t(count));
  w_.floats(reinterpret_cast<const float*>(pts), size_t(count) * 2);
  writeDisplayPaint(w_, paint, list_.objects);
  Rect b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (int i = 1; i < count; ++i) {
    b.left = std::min(b.left, pts[i].x);
    b.top = std::min(b.top, pts[i].y);
    b.right = std::max(b.right, pts[i].x);
    b.bottom = std::max(b.bottom, pts[i].y);
  }
  // Points and lines have no area of their own: the stroke gives them their size.
  Paint stroked = paint;
  stroked.setStyle(PaintStyle::kStroke);
  finish(at, drawBounds(b, &stroked));
}

void RecordingCanvas::onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                                      const Paint* paint, SrcRectConstraint constraint) {
  size_t at = begin(DisplayOp::kDrawImageRect);
  w_.i32(addObject(ObjectKind::kImage, const_cast<Image*>(image)));
  writeRect(w_, src);
  writeRect(w_, dst);
  w_.u32(uint32_t(s.filter));
  w_.u32(uint32_t(s.mipmap));
  w_.u32(s.useCubic);
  w_.f32(s.cubicB);
  w_.f32(s.cubicC);
  w_.u32(uint32_t(constraint));
  // Says whether a paint follows, so a reader knows where the op's arguments end.
  w_.u32(paint != nullptr);
  if (paint) writeDisplayPaint(w_, *paint, list_.objects);
  finish(at, drawBounds(dst, paint));
}

void RecordingCanvas::onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) {
  size_t at = begin(DisplayOp::kDrawPicture);
  w_.i32(addObject(ObjectKind::kPicture, const_cast<Picture*>(picture)));
  w_.u32(matrix != nullptr);
  if (matrix) writeMatrix(w_, *matrix);
  w_.u32(paint != nullptr);
  if (paint) writeDisplayPaint(w_, *paint, list_.objects);
  // The cull rectangle goes through the picture's own matrix first; drawBounds() then applies the
  // canvas matrix, the order in which the content is transformed.
  Rect cull = matrix ? matrix->mapRect(picture->cullRect()) : picture->cullRect();
  finish(at, drawBounds(cull, paint));
}

void RecordingCanvas::onDrawDrawable(Drawable* drawable, const Matrix* matrix) {
  size_t at = begin(DisplayOp::kDrawDrawable);
  w_.i32(addObject(ObjectKind::kDrawable, drawable));
  w_.u32(matrix != nullptr);
  if (matrix) writeMatrix(w_, *matrix);
  // The bounds are asked for once, at recording time, and stay fixed in the list, while the op
  // itself keeps a reference to the live object.
  Rect b = drawable->getBounds();
  finish(at, drawBounds(matrix ? matrix->mapRect(b) : b, nullptr));
}

}  // namespace tarvo::gfx
