#include "command_encoder.h"

#include "picture.h"
#include "vertices.h"

#include "geometry_codec.h"

#include <cmath>
#include <cstring>

namespace tarvo::gfx {

namespace {

// What the executor refuses to draw: values that are not finite (a picture read back from
// damaged bytes, or a script's NaN, carries them). Such draws and clips are not encoded.
bool finite(float v) { return std::isfinite(v); }
bool finitePoints(const std::vector<Point>& points) {
  for (const Point& p : points)
    if (!finite(p.x) || !finite(p.y)) return false;
  return true;
}
bool finitePaint(const Paint& p) {
  const Color4f c = p.color4f();
  return finite(c.r) && finite(c.g) && finite(c.b) && finite(c.a) && finite(p.strokeWidth()) && p.strokeWidth() >= 0 &&
         finite(p.strokeMiter()) && p.strokeMiter() >= 0;
}
bool finiteMatrix(const Matrix& m) {
  for (int i = 0; i < 9; ++i)
    if (!finite(m[i])) return false;
  return true;
}

}  // namespace

bool writeCommandPaint(ByteWriter& w, const Paint& p, const ImageHandleFn& images) {
  Color4f c = p.color4f();
  const float color[4] = {c.r, c.g, c.b, c.a};
  w.floats(color, 4);
  w.u32(uint32_t(p.blendMode()) | uint32_t(p.style()) << 8 | uint32_t(p.strokeCap()) << 16 |
        uint32_t(p.strokeJoin()) << 24);
  w.u32(p.isAntiAlias() ? 1u : 0u);
  w.f32(p.strokeWidth());
  w.f32(p.strokeMiter());
  std::vector<float> intervals;
  float phase = 0;
  if (p.pathEffect() && p.pathEffect()->asDash(&intervals, &phase) && p.style() != PaintStyle::kFill) {
    w.u32(uint32_t(intervals.size()));
    w.floats(intervals.data(), intervals.size());
    w.f32(phase);
  } else {
    w.u32(0);
  }
  w.u32((p.shader() ? uint32_t(cmd::kPaintShader) : 0u) | (p.colorFilter() ? uint32_t(cmd::kPaintColorFilter) : 0u) |
        (p.maskFilter() ? uint32_t(cmd::kPaintMaskFilter) : 0u) |
        (p.imageFilter() ? uint32_t(cmd::kPaintImageFilter) : 0u) | (p.blender() ? uint32_t(cmd::kPaintBlender) : 0u));
  bool ok = true;
  if (p.shader()) ok = p.shader()->encode(w, images) && ok;
  if (p.colorFilter()) ok = p.colorFilter()->encode(w, images) && ok;
  if (p.maskFilter()) ok = p.maskFilter()->encode(w) && ok;
  if (p.imageFilter()) ok = p.imageFilter()->encode(w, images) && ok;
  if (p.blender()) ok = p.blender()->encode(w) && ok;
  return ok;
}

RasterCanvas::RasterCanvas(int width, int height, CommandSink* sink) : Canvas(width, height), sink_(sink), w_(bytes_) {
  levels_.push_back({});
  startBuffer();
}

RasterCanvas::~RasterCanvas() = default;

void RasterCanvas::startBuffer() {
  bytes_.clear();
  opCount_ = 0;
  matrixSent_ = false;
  w_.u32(cmd::kMagic);
  w_.u32(cmd::kVersion);
  w_.u32(uint32_t(deviceBounds().width()));
  w_.u32(uint32_t(deviceBounds().height()));
  w_.u32(0);  // op count, patched at flush
  w_.u32(0);  // byte size, patched at flush
  for (size_t i = 0; i < levels_.size(); ++i) {
    if (i > 0) end(begin(cmd::Op::kSave));
    const Level& l = levels_[i];
    bytes_.insert(bytes_.end(), l.clipBytes.begin(), l.clipBytes.end());
    opCount_ += l.clipOps;
  }
}

bool RasterCanvas::flush() {
  // A layer is composited at its restore, natively, within one buffer.
  for (auto& l : levels_)
    if (l.layer) return false;
  w_.patchU32(16, opCount_);
  w_.patchU32(20, uint32_t(bytes_.size()));
  bool ok = !sink_ || sink_->submit(bytes_.data(), bytes_.size());
  pendingImages_.clear();
  startBuffer();
  // Pictures not played for a while are let go.
  ++flushes_;
  for (auto it = played_.begin(); it != played_.end();) {
    if (it->second.usedIn + kPlayedFlushes <= flushes_) {
      playedBytes_ -= it->second.size();
      it = played_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = seen_.begin(); it != seen_.end();)
    it = it->second.last + kPlayedFlushes <= flushes_ ? seen_.erase(it) : std::next(it);
  seenId_ = 0;
  return ok;
}

size_t RasterCanvas::begin(cmd::Op op) {
  // A layer may change the pixels by itself (its backdrop, or its alpha over the copy it
  // starts from); plain saves, restores, clips and matrices never do.
  if (op == cmd::Op::kSaveLayer || uint32_t(op) >= uint32_t(cmd::Op::kDrawPaint)) generation_ = 0;
  size_t at = bytes_.size();
  w_.u32(uint32_t(op));
  w_.u32(0);
  ++opCount_;
  return at;
}

void RasterCanvas::end(size_t at) { w_.patchU32(at + 4, uint32_t(bytes_.size() - at)); }

void RasterCanvas::willPlayPictureOp(uint32_t pictureId, uint32_t opIndex) {
  playing_ = {pictureId, opIndex, 0};
  if (pictureId == 0 || pictureId == seenId_) return;
  Sighting& seen = seen_[pictureId];
  if (seen.last == 0) seen.first = flushes_ + 1;
  seen.last = flushes_ + 1;
  seenId_ = pictureId;
  seenBefore_ = seen.first <= flushes_;
}

void RasterCanvas::identifyDraw() {
  if (playing_.picture == 0 || !seenBefore_) return;
  size_t at = begin(cmd::Op::kDrawIdentity);
  w_.u32(playing_.picture);
  w_.u32(playing_.op);
  w_.u32(playing_.draws++);
  end(at);
}

void RasterCanvas::onDrawDrawable(Drawable* drawable, const Matrix* matrix) {
  const PlayedOp outer = playing_;
  playing_ = {};
  Canvas::onDrawDrawable(drawable, matrix);
  playing_ = outer;
}

namespace {

// Whether a recording holds a drawable (which draws afresh at each playback), itself or in a
// picture it plays.
bool holdsDrawables(const DisplayList& list, int depth = 0) {
  for (const DisplayObject& o : list.objects) {
    if (o.kind == ObjectKind::kDrawable) return true;
    if (o.kind == ObjectKind::kPicture &&
        (depth >= 16 || holdsDrawables(static_cast<const Picture*>(o.object.get())->displayList(), depth + 1)))
      return true;
  }
  return false;
}

bool sameBytes(const M44& a, const M44& b) { return std::memcmp(&a, &b, sizeof(M44)) == 0; }
bool sameBytes(const Matrix& a, const Matrix& b) { return std::memcmp(&a, &b, sizeof(Matrix)) == 0; }

}  // namespace

void RasterCanvas::onDrawPicture(const Picture* picture, const Matrix* matrix, const Paint* paint) {
  // Only a picture played by itself (not inside another's playback) is kept whole.
  if (matrix || paint || playing_.picture != 0 || playingPicture_) {
    Canvas::onDrawPicture(picture, matrix, paint);
    return;
  }
  const auto [at, made] = played_.try_emplace(picture->uniqueID());
  PlayedPicture& played = at->second;
  if (made) played.cacheable = !holdsDrawables(picture->displayList());
  // A picture's first buffer only notes it (one made afresh for every frame is never kept);
  // from its second on its commands, identities and all, are kept and then copied.
  const auto seen = seen_.find(picture->uniqueID());
  if (!played.cacheable || seen == seen_.end() || seen->second.first > flushes_) {
    played.usedIn = flushes_;
    Canvas::onDrawPicture(picture, nullptr, nullptr);
    return;
  }
  const M44 m = getLocalToDevice();
  const IRect clip = getDeviceClipBounds();
  if (played.captured && sameBytes(played.matrix, m) && played.clip == clip && played.clipIsRect == isClipRect() &&
      played.clipIsAA == isClipAA() && played.matrixSentBefore == matrixSent_ &&
      (!matrixSent_ || sameBytes(played.sentBefore, sentMatrix_)) && replayPicture(played)) {
    // Its draws keep their identity: the picture is still one played before.
    seen_[picture->uniqueID()].last = flushes_ + 1;
    return;
  }
  // Played op by op, and what it encoded kept for the next time.
  playedBytes_ -= played.size();
  played.captured = false;
  played.bytes.clear();
  played.images.clear();
  played.matrix = m;
  played.clip = clip;
  played.clipIsRect = isClipRect();
  played.clipIsAA = isClipAA();
  played.matrixSentBefore = matrixSent_;
  played.sentBefore = sentMatrix_;
  const size_t start = bytes_.size(), imagesStart = pendingImages_.size(), levels = levels_.size();
  const uint32_t ops = opCount_, clipOps = levels_.back().clipOps;
  const int skipped = skipped_;
  const uint64_t flushes = flushes_;
  playingPicture_ = true;
  Canvas::onDrawPicture(picture, nullptr, nullptr);
  playingPicture_ = false;
  // Kept only when it left the save levels as they were and nothing flushed in between.
  if (flushes_ != flushes || levels_.size() != levels || levels_.back().clipOps != clipOps || bytes_.size() < start) {
    played_.erase(at);
    return;
  }
  played.bytes.assign(bytes_.begin() + std::ptrdiff_t(start), bytes_.end());
  played.ops = opCount_ - ops;
  played.skipped = skipped_ - skipped;
  played.matrixSentAfter = matrixSent_;
  played.sentAfter = sentMatrix_;
  for (size_t i = imagesStart; i < pendingImages_.size(); ++i)
    played.images.emplace_back(pendingImages_[i], pendingImages_[i]->nativeHandle());
  played.usedIn = flushes_;
  if (playedBytes_ + played.size() > kPlayedBytes) {
    played_.erase(at);
    return;
  }
  played.captured = true;
  playedBytes_ += played.size();
}

bool RasterCanvas::replayPicture(PlayedPicture& played) {
  // An image sent again under another handle is encoded again.
  for (const auto& [image, handle] : played.images)
    if (image->nativeHandle() != handle) return false;
  if (played.ops > 0) generation_ = 0;
  bytes_.insert(bytes_.end(), played.bytes.begin(), played.bytes.end());
  opCount_ += played.ops;
  skipped_ += played.skipped;
  for (const auto& entry : played.images) pendingImages_.push_back(entry.first);
  matrixSent_ = played.matrixSentAfter;
  sentMatrix_ = played.sentAfter;
  playing_ = {};
  played.usedIn = flushes_;
  return true;
}

void RasterCanvas::syncMatrix() {
  Matrix m = getTotalMatrix();
  if (matrixSent_ && m == sentMatrix_) return;
  size_t at = begin(cmd::Op::kSetMatrix);
  writeMatrix(w_, m);
  end(at);
  sentMatrix_ = m;
  matrixSent_ = true;
}

bool RasterCanvas::encodable(const Paint& paint, bool mapped) {
  if (!finitePaint(paint) || (mapped && !finiteMatrix(getTotalMatrix()))) {
    ++skipped_;
    return false;
  }
  // Shaders and colour filters are checked by encoding them into a scratch buffer.
  std::vector<uint8_t> scratch;
  ByteWriter w(scratch);
  bool ok = (!paint.blender() || paint.blender()->encode(w)) &&
            (!paint.shader() || paint.shader()->encode(w, imageHandles())) &&
            (!paint.colorFilter() || paint.colorFilter()->encode(w, imageHandles())) &&
            (!paint.maskFilter() || paint.maskFilter()->encode(w)) &&
            (!paint.imageFilter() || paint.imageFilter()->encode(w, imageHandles()));
  if (paint.pathEffect()) ok = ok && paint.pathEffect()->asDash(nullptr, nullptr);
  if (!ok) ++skipped_;
  return ok;
}

bool RasterCanvas::rejects(const Rect& local, const Paint& paint) const {
  return quickReject(paint.computeFastBounds(local));
}

void RasterCanvas::writePaint(const Paint& paint) { writeCommandPaint(w_, paint, imageHandles()); }

ImageHandleFn RasterCanvas::imageHandles() {
  return [this](const Image& image) -> uint32_t {
    uint32_t handle = image.nativeHandle();
    if (!handle && sink_) {
      handle = sink_->uploadImage(image);
      image.setNativeHandle(handle);
    }
    if (handle) pendingImages_.push_back(Ref<Image>::retain(const_cast<Image*>(&image)));
    return handle;
  };
}

void RasterCanvas::willSave() {
  levels_.push_back({});
  end(begin(cmd::Op::kSave));
}

Canvas::SaveLayerStrategy RasterCanvas::getSaveLayerStrategy(const SaveLayerRec& rec) {
  // Under a matrix that is not finite the layer opens unbounded.
  const bool finiteTransform = finiteMatrix(getTotalMatrix());
  if (finiteTransform) syncMatrix();
  const bool bounded = rec.bounds && rec.bounds->isFinite() && finiteTransform;
  Paint plain;
  const Paint* paint = rec.paint;
  // A backdrop filter the rasteriser cannot run is left out (and counted).
  bool backdrop = false;
  if (rec.backdrop) {
    std::vector<uint8_t> scratch;
    ByteWriter w(scratch);
    backdrop = rec.backdrop->encode(w, imageHandles());
    if (!backdrop) ++skipped_;
  }
  if (paint && !encodable(*paint)) {
    // The layer still opens so the save stack stays balanced; only its effect is lost.
    plain.setAlphaf(finite(paint->alphaf()) ? paint->alphaf() : 1.f);
    plain.setBlendMode(paint->blendMode());
    paint = &plain;
  }
  size_t at = begin(cmd::Op::kSaveLayer);
  w_.u32((bounded ? 1u : 0u) | (paint ? 2u : 0u) | (backdrop ? 4u : 0u));
  w_.u32(rec.flags);
  if (bounded) writeRect(w_, *rec.bounds);
  if (paint) writePaint(*paint);
  if (backdrop) rec.backdrop->encode(w_, imageHandles());
  end(at);
  levels_.push_back({true, {}, 0});
  return SaveLayerStrategy::kFullLayer;
}

void RasterCanvas::willRestore() {
  if (levels_.size() > 1) levels_.pop_back();
  end(begin(cmd::Op::kRestore));
  // The rasteriser's restore brings back the matrix of the outer level, which may differ
  // from the one sent last: the next draw sends its matrix again.
  matrixSent_ = false;
}

void RasterCanvas::encodeClip(cmd::Op op, const std::function<void()>& geometry, ClipOp clipOp, bool aa) {
  // The clip and the matrix it was made under are kept for replay after a flush.
  size_t start = bytes_.size();
  uint32_t opsBefore = opCount_;
  matrixSent_ = false;
  syncMatrix();
  size_t at = begin(op);
  geometry();
  w_.u32(uint32_t(clipOp));
  w_.u32(aa ? 1u : 0u);
  end(at);
  Level& l = levels_.back();
  l.clipBytes.insert(l.clipBytes.end(), bytes_.begin() + start, bytes_.end());
  l.clipOps += opCount_ - opsBefore;
}

void RasterCanvas::onClipRect(const Rect& r, ClipOp op, bool aa) {
  if (!r.isFinite() || !finiteMatrix(getTotalMatrix())) {
    clipToNothing(op);
    Canvas::onClipRect(r, op, aa);
    return;
  }
  encodeClip(
      cmd::Op::kClipRect, [&] { writeRect(w_, r); }, op, aa);
  Canvas::onClipRect(r, op, aa);
}

void RasterCanvas::onClipRRect(const RRect& rr, ClipOp op, bool aa) {
  if (!rr.rect().isFinite() || !finiteMatrix(getTotalMatrix())) {
    clipToNothing(op);
    Canvas::onClipRRect(rr, op, aa);
    return;
  }
  encodeClip(
      cmd::Op::kClipRRect, [&] { writeRRect(w_, rr); }, op, aa);
  Canvas::onClipRRect(rr, op, aa);
}

void RasterCanvas::onClipPath(const Path& p, ClipOp op, bool aa) {
  if (!finitePoints(p.points()) || !finiteMatrix(getTotalMatrix())) {
    clipToNothing(op);
    Canvas::onClipPath(p, op, aa);
    return;
  }
  encodeClip(
      cmd::Op::kClipPath, [&] { writePath(w_, p); }, op, aa);
  Canvas::onClipPath(p, op, aa);
}

void RasterCanvas::clipToNothing(ClipOp op) {
  if (op != ClipOp::kIntersect) return;
  // An empty clip under the identity (the current matrix may be what is not finite), kept for
  // replay like any clip; the next draw sends its own matrix again.
  size_t start = bytes_.size();
  uint32_t opsBefore = opCount_;
  size_t m = begin(cmd::Op::kSetMatrix);
  writeMatrix(w_, Matrix());
  end(m);
  matrixSent_ = false;
  size_t at = begin(cmd::Op::kClipRect);
  writeRect(w_, Rect::makeEmpty());
  w_.u32(uint32_t(ClipOp::kIntersect));
  w_.u32(0);
  end(at);
  Level& l = levels_.back();
  l.clipBytes.insert(l.clipBytes.end(), bytes_.begin() + start, bytes_.end());
  l.clipOps += opCount_ - opsBefore;
}

void RasterCanvas::onDrawPaint(const Paint& paint) {
  // A paint covers the clip whatever the matrix: only a shader or a filter is mapped by it.
  const bool mapped = paint.shader() || paint.maskFilter() || paint.imageFilter();
  if (isClipEmpty() || !encodable(paint, mapped)) return;
  size_t at = begin(cmd::Op::kDrawPaint);
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawRect(const Rect& r, const Paint& paint) {
  if (!r.isFinite() || rejects(r, paint) || !encodable(paint)) return;
  syncMatrix();
  identifyDraw();
  size_t at = begin(cmd::Op::kDrawRect);
  writeRect(w_, r);
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawRRect(const RRect& rr, const Paint& paint) {
  if (!rr.rect().isFinite() || rejects(rr.rect(), paint) || !encodable(paint)) return;
  syncMatrix();
  identifyDraw();
  size_t at = begin(cmd::Op::kDrawRRect);
  writeRRect(w_, rr);
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawDRRect(const RRect& outer, const RRect& inner, const Paint& paint) {
  if (!outer.rect().isFinite() || !inner.rect().isFinite() || rejects(outer.rect(), paint) || !encodable(paint)) return;
  syncMatrix();
  identifyDraw();
  size_t at = begin(cmd::Op::kDrawDRRect);
  writeRRect(w_, outer);
  writeRRect(w_, inner);
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawOval(const Rect& r, const Paint& paint) {
  if (!r.isFinite() || rejects(r, paint) || !encodable(paint)) return;
  syncMatrix();
  identifyDraw();
  size_t at = begin(cmd::Op::kDrawOval);
  writeRect(w_, r);
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawArc(const Rect& r, float start, float sweep, bool useCenter, const Paint& paint) {
  if (!r.isFinite() || !finite(start) || !finite(sweep) || rejects(r, paint) || !encodable(paint)) return;
  syncMatrix();
  identifyDraw();
  size_t at = begin(cmd::Op::kDrawArc);
  writeRect(w_, r);
  w_.f32(start);
  w_.f32(sweep);
  w_.u32(useCenter ? 1u : 0u);
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawPath(const Path& p, const Paint& paint) {
  if (!finitePoints(p.points()) || (!p.isInverseFillType() && rejects(p.getBounds(), paint)) || !encodable(paint))
    return;
  syncMatrix();
  identifyDraw();
  size_t at = begin(cmd::Op::kDrawPath);
  writePath(w_, p);
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawVertices(const Vertices* v, BlendMode mode, const Paint& paint) {
  if (!finitePoints(v->positions()) || rejects(v->bounds(), paint) || !encodable(paint)) return;
  syncMatrix();
  size_t at = begin(cmd::Op::kDrawVertices);
  w_.u32(uint32_t(v->mode()));
  w_.u32(uint32_t(v->positions().size()));
  w_.u32(uint32_t(v->indices().size()));
  w_.u32((v->texCoords().empty() ? 0u : 1u) | (v->colors().empty() ? 0u : 2u));
  w_.u32(uint32_t(mode));
  w_.floats(reinterpret_cast<const float*>(v->positions().data()), v->positions().size() * 2);
  if (!v->texCoords().empty())
    w_.floats(reinterpret_cast<const float*>(v->texCoords().data()), v->texCoords().size() * 2);
  for (Color c : v->colors()) w_.u32(c);
  const auto& indices = v->indices();
  w_.bytes(indices.data(), indices.size() * 2);  // padded to 4 bytes
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawGlyphRun(const GlyphRun& run, Point origin, const Paint& paint) {
  if (!finite(origin.x) || !finite(origin.y) || rejects(run.conservativeBounds(origin.x, origin.y), paint) ||
      !encodable(paint))
    return;
  syncMatrix();
  size_t at = begin(cmd::Op::kDrawGlyphRun);
  writeGlyphRun(w_, run, origin);
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawPoints(PointMode mode, const Point* pts, int count, const Paint& paint) {
  for (int i = 0; i < count; ++i)
    if (!finite(pts[i].x) || !finite(pts[i].y)) return;
  if (!encodable(paint)) return;
  syncMatrix();
  identifyDraw();
  size_t at = begin(cmd::Op::kDrawPoints);
  w_.u32(uint32_t(mode));
  w_.u32(uint32_t(count));
  w_.floats(reinterpret_cast<const float*>(pts), size_t(count) * 2);
  writePaint(paint);
  end(at);
}

void RasterCanvas::onDrawImageRect(const Image* image, const Rect& src, const Rect& dst, const SamplingOptions& s,
                                   const Paint* paint, SrcRectConstraint constraint) {
  Paint defaults;
  if (!finiteMatrix(getTotalMatrix()) || rejects(dst, paint ? *paint : defaults)) return;
  if (paint && !encodable(*paint)) return;
  uint32_t handle = imageHandles()(*image);
  if (!handle) {
    ++skipped_;
    return;
  }
  syncMatrix();
  size_t at = begin(cmd::Op::kDrawImageRect);
  w_.u32(handle);
  writeRect(w_, src);
  writeRect(w_, dst);
  w_.u32(uint32_t(s.filter));
  w_.u32(uint32_t(s.mipmap));
  w_.u32(s.useCubic ? 1u : 0u);
  w_.f32(s.cubicB);
  w_.f32(s.cubicC);
  w_.u32(uint32_t(constraint));
  w_.u32(paint ? 1u : 0u);
  if (paint) writePaint(*paint);
  end(at);
}

}  // namespace tarvo::gfx
