/*
 * Plays a recorded list of drawing ops onto a canvas, and keeps such a list together with an
 * optional spatial index over the ops' bounds. Each op is a byte record: a header with its code
 * and total size, then operands, some of which refer to the list's objects by index.
 * playDisplayList walks the records in order, uses the index to pass over those outside the clip,
 * and hands the others to playOp, which decodes one record and makes the matching canvas call. A
 * malformed record ends the walk, and the canvas is taken back to its starting save count either
 * way.
 */
#include "picture.h"

#include "canvas.h"
#include "geometry_codec.h"

#include <algorithm>

namespace tarvo::gfx {

namespace {

// Looks up an operand's object, giving null when the index is out of range or the entry is of
// another kind. The kind check is what makes the static_cast valid, so T must be the class that
// belongs to the kind passed in. The list keeps ownership of the object.
template <typename T>
T* objectAt(const DisplayList& list, int32_t index, ObjectKind kind) {
  if (index < 0 || size_t(index) >= list.objects.size() || list.objects[index].kind != kind) return nullptr;
  return static_cast<T*>(list.objects[index].object.get());
}

// Plays op i; false when the op is malformed (only possible for deserialised data).
bool playOp(const DisplayList& list, size_t i, Canvas* c, const M44& initial) {
  size_t at = list.opOffsets[i];
  ByteReader header(list.ops.data() + at, list.ops.size() - at);
  DisplayOp op = DisplayOp(header.u32());
  uint32_t size = header.u32();
  // The size counts the eight header bytes too: a size of 20 leaves 12 bytes of operands. A size
  // below 8 must be refused here, since the unsigned size - 8 would wrap to a huge length for the
  // reader below.
  if (!header.ok() || size < 8 || size > list.ops.size() - at) return false;
  ByteReader r(list.ops.data() + at + 8, size - 8);
  Paint paint;
  // Operands are read strictly in stream order, so each case has to call this exactly where the
  // paint sits among its other operands.
  auto readPaint = [&] { return readDisplayPaint(r, list.objects, &paint); };
  switch (op) {
    case DisplayOp::kSave: c->save(); break;
    case DisplayOp::kSaveLayer: {
      // A bit mask of the optional parts, which follow the flags in the order bounds, paint,
      // backdrop. With has = 5, bounds and a backdrop index are read and no paint. rec only points
      // at the locals bounds and paint, so both must live until saveLayer returns.
      uint32_t has = r.u32();
      SaveLayerRec rec;
      rec.flags = r.u32();
      Rect bounds;
      if (has & 1) {
        bounds = readRect(r);
        rec.bounds = &bounds;
      }
      if (has & 2) {
        if (!readPaint()) return false;
        rec.paint = &paint;
      }
      if (has & 4) {
        rec.backdrop = objectAt<ImageFilter>(list, r.i32(), ObjectKind::kImageFilter);
        if (!rec.backdrop) return false;
      }
      if (!r.ok()) return false;
      c->saveLayer(rec);
      break;
    }
    case DisplayOp::kRestore: c->restore(); break;
    case DisplayOp::kConcat44: {
      M44 m = readM44(r);
      // A short read skips the call and falls through to the final check, which reports the op as
      // malformed.
      if (r.ok()) c->concat(m);
      break;
    }
    case DisplayOp::kSetM44: {
      M44 m = readM44(r);
      // Relative to the matrix the playback started under.
      if (r.ok()) c->setMatrix(M44::concat(initial, m));
      break;
    }
    case DisplayOp::kTranslate: {
      float dx = r.f32(), dy = r.f32();
      if (r.ok()) c->translate(dx, dy);
      break;
    }
    case DisplayOp::kScale: {
      float sx = r.f32(), sy = r.f32();
      if (r.ok()) c->scale(sx, sy);
      break;
    }
    case DisplayOp::kClipRect: {
      Rect rect = readRect(r);
      uint32_t clipOp = r.u32(), aa = r.u32();
      // Values are range-checked as plain integers before they are cast to an enum or flag.
      if (clipOp > 1 || aa > 1) return false;
      if (r.ok()) c->clipRect(rect, ClipOp(clipOp), aa);
      break;
    }
    case DisplayOp::kClipRRect: {
      RRect rr = readRRect(r);
      uint32_t clipOp = r.u32(), aa = r.u32();
      if (clipOp > 1 || aa > 1) return false;
      if (r.ok()) c->clipRRect(rr, ClipOp(clipOp), aa);
      break;
    }
    case DisplayOp::kClipPath: {
      Path p = readPath(r);
      uint32_t clipOp = r.u32(), aa = r.u32();
      if (clipOp > 1 || aa > 1) return false;
      if (r.ok()) c->clipPath(p, ClipOp(clipOp), aa);
      break;
    }
    case DisplayOp::kDrawPaint:
      if (!readPaint()) return false;
      c->drawPaint(paint);
      break;
    case DisplayOp::kDrawRect: {
      Rect rect = readRect(r);
      if (!readPaint()) return false;
      c->drawRect(rect, paint);
      break;
    }
    case DisplayOp::kDrawRRect: {
      RRect rr = readRRect(r);
      if (!readPaint()) return false;
      c->drawRRect(rr, paint);
      break;
    }
    case DisplayOp::kDrawDRRect: {
      RRect outer = readRRect(r);
      RRect inner = readRRect(r);
      if (!readPaint()) return false;
      c->drawDRRect(outer, inner, paint);
      break;
    }
    case DisplayOp::kDrawOval: {
      Rect rect = readRect(r);
      if (!readPaint()) return false;
      c->drawOval(rect, paint);
      break;
    }
    case DisplayOp::kDrawArc: {
      Rect rect = readRect(r);
      float start = r.f32(), sweep = r.f32();
      uint32_t useCenter = r.u32();
      if (!readPaint()) return false;
      c->drawArc(rect, start, sweep, useCenter != 0, paint);
      break;
    }
    case DisplayOp::kDrawPath: {
      Path p = readPath(r);
      if (!r.ok() || !readPaint()) return false;
      c->drawPath(p, paint);
      break;
    }
    case DisplayOp::kDrawGlyphRun: {
      GlyphRun run;
      Point origin;
      if (!readGlyphRun(r, &run, &origin) || !readPaint()) return false;
      c->drawGlyphRun(run, origin.x, origin.y, paint);
      break;
    }
    case DisplayOp::kDrawPoints: {
      uint32_t mode = r.u32(), count = r.u32();
      // A point takes two floats, eight bytes, so the count is held to what the remaining bytes
      // could contain before memory is allocated for it: with 80 bytes left, a count above 10 is
      // refused.
      if (mode > 2 || count > r.remaining() / 8) return false;
      std::vector<Point> pts(count);
      r.floats(reinterpret_cast<float*>(pts.data()), size_t(count) * 2);
      if (!readPaint()) return false;
      c->drawPoints(PointMode(mode), pts.data(), int(count), paint);
      break;
    }
    case DisplayOp::kDrawImageRect: {
      const Image* image = objectAt<Image>(list, r.i32(), ObjectKind::kImage);
      Rect src = readRect(r), dst = readRect(r);
      SamplingOptions s;
      uint32_t filter = r.u32(), mip = r.u32(), cubic = r.u32();
      s.cubicB = r.f32();
      s.cubicC = r.f32();
      uint32_t constraint = r.u32(), hasPaint = r.u32();
      if (!image || filter > 1 || mip > 2 || cubic > 1 || constraint > 1 || hasPaint > 1) return false;
      s.filter = FilterMode(filter);
      s.mipmap = MipmapMode(mip);
      s.useCubic = cubic;
      if (hasPaint && !readPaint()) return false;
      if (!r.ok()) return false;
      c->drawImageRect(image, src, dst, s, hasPaint ? &paint : nullptr, SrcRectConstraint(constraint));
      break;
    }
    case DisplayOp::kDrawPicture: {
      const Picture* pic = objectAt<Picture>(list, r.i32(), ObjectKind::kPicture);
      Matrix m;
      uint32_t hasMatrix = r.u32();
      if (hasMatrix) m = readMatrix(r);
      uint32_t hasPaint = r.u32();
      if (!pic || hasMatrix > 1 || hasPaint > 1) return false;
      if (hasPaint && !readPaint()) return false;
      if (!r.ok()) return false;
      c->drawPicture(pic, hasMatrix ? &m : nullptr, hasPaint ? &paint : nullptr);
      break;
    }
    case DisplayOp::kDrawDrawable: {
      Drawable* d = objectAt<Drawable>(list, r.i32(), ObjectKind::kDrawable);
      Matrix m;
      uint32_t hasMatrix = r.u32();
      if (hasMatrix) m = readMatrix(r);
      if (!d || hasMatrix > 1 || !r.ok()) return false;
      c->drawDrawable(d, hasMatrix ? &m : nullptr);
      break;
    }
    default: return false;
  }
  // An op must use up its operands exactly, so leftover bytes count as malformed too. This is
  // checked after the canvas call: a translate with 12 operand bytes instead of 8 has already
  // moved the matrix when false is returned.
  return r.ok() && r.atEnd();
}

}  // namespace

Picture::Picture(Rect cull, DisplayList list, bool withIndex)
    : cull_(cull), id_(nextUniqueId()), list_(std::move(list)) {
  // Built from list_, because the parameter list has been moved from by now. Without an index,
  // playback culls nothing.
  if (withIndex) index_ = std::make_unique<BBoxIndex>(list_.opBounds);
}

size_t Picture::approximateBytesUsed() const {
  return sizeof(*this) + list_.approximateBytes() + (index_ ? index_->approximateBytes() : 0);
}

bool playDisplayList(const DisplayList& list, const BBoxIndex* index, Canvas* canvas, uint32_t pictureId);

void Picture::playback(Canvas* canvas) const { playDisplayList(list_, index_.get(), canvas, id_); }

// Shared by playback and by validation of deserialised pictures (false = malformed); the ops
// are named to the canvas as the picture's of pictureId (0: of no picture).
bool playDisplayList(const DisplayList& list, const BBoxIndex* index, Canvas* canvas, uint32_t pictureId) {
  int saveCount = canvas->getSaveCount();
  M44 initial = canvas->getLocalToDevice();
  std::vector<uint8_t> visible;
  if (index) {
    visible.assign(list.opCount(), 0);
    // Searched once, with the clip in force at the start; later clips made by the picture do not
    // narrow the set.
    for (uint32_t i : index->search(canvas->getLocalClipBounds())) visible[i] = 1;
  }
  const auto opAt = [&](size_t i) {
    // Takes the code from the low two bytes of the record, low byte first, without setting up a
    // reader.
    return DisplayOp(list.ops[list.opOffsets[i]] | list.ops[list.opOffsets[i] + 1] << 8);
  };
  // The op that closes the save or layer op i opens.
  const auto restoreOf = [&](size_t i) {
    // Nested saves are counted: for save, save, restore, restore from the first op, depth goes 1,
    // 2, 1, 0 and the last op is returned. If nothing closes the save, the result is opCount(),
    // which also ends the main loop.
    int depth = 0;
    for (; i < list.opCount(); ++i) {
      DisplayOp o = opAt(i);
      if (o == DisplayOp::kSave || o == DisplayOp::kSaveLayer) ++depth;
      if (o == DisplayOp::kRestore && --depth == 0) break;
    }
    return i;
  };
  // A layer whose filter reads outside the clip to fill it (an offset, a shadow, a blur)
  // widens the clip its draws see: those the wider clip meets are played too, found in the
  // index by that clip in the picture's space.
  const auto widenForLayer = [&](size_t i, const IRect& clipBefore) {
    const IRect clip = canvas->getDeviceClipBounds();
    // A clip that stayed within the old one can show nothing the first search did not cover.
    if (clip.isEmpty() || clipBefore.contains(clip)) return;
    const size_t end = restoreOf(i);
    const auto toPicture = initial.asM33().invert();
    // The device clip is grown by one pixel on each side before mapping, so 10..20 is searched as
    // 9..21. When the matrix has no inverse or the result is not finite, every op inside the layer
    // is marked instead.
    const Rect searched = toPicture ? toPicture->mapRect(clip.toRect().makeOutset(1, 1)) : Rect::makeEmpty();
    if (!toPicture || !searched.isFinite()) {
      for (size_t j = i + 1; j < end; ++j) visible[j] = 1;
      return;
    }
    for (uint32_t j : index->search(searched))
      if (j > i && j < end) visible[j] = 1;
  };
  bool ok = true;
  // The picture's own transforms and clips end with it: the first one made outside any save of
  // the picture's gets a save of its own first (undone by the restore below). Pictures that
  // change no state play without one.
  int depth = 0;
  bool guarded = false;
  for (size_t i = 0; i < list.opCount() && ok; ++i) {
    // Ops with empty recorded bounds are played even when the search did not find them.
    bool isDraw = !list.opBounds[i].isEmpty();
    if (index && !visible[i]) {
      DisplayOp op = DisplayOp(list.ops[list.opOffsets[i]] | list.ops[list.opOffsets[i] + 1] << 8);
      if (op == DisplayOp::kSaveLayer && isDraw) {
        // A layer that cannot be seen is skipped with everything up to its restore.
        i = restoreOf(i);
        continue;
      }
      if (isDraw && op != DisplayOp::kSaveLayer) continue;
    }
    const DisplayOp op = opAt(i);
    if (op == DisplayOp::kSave || op == DisplayOp::kSaveLayer) {
      ++depth;
    } else if (op == DisplayOp::kRestore) {
      depth = std::max(depth - 1, 0);
    } else if (depth == 0 && !guarded && op >= DisplayOp::kConcat44 && op <= DisplayOp::kClipPath) {
      // The range test depends on the transform and clip ops lying together in the enum, from
      // kConcat44 to kClipPath. This save is not counted in depth, which follows the picture's own
      // saves only.
      canvas->save();
      guarded = true;
    }
    const bool mayWiden = index && op == DisplayOp::kSaveLayer;
    // Has to be taken before the layer op is played, because widenForLayer compares it with the
    // clip found afterwards.
    const IRect clipBefore = mayWiden ? canvas->getDeviceClipBounds() : IRect{};
    canvas->willPlayPictureOp(pictureId, uint32_t(i));
    ok = playOp(list, i, canvas, initial);
    if (ok && mayWiden) widenForLayer(i, clipBefore);
  }
  // Reached after a failed op as well, since failure only ends the loop: later drawing is then not
  // attributed to this picture, and saves left open are undone.
  canvas->willPlayPictureOp(0, 0);
  canvas->restoreToCount(saveCount);
  return ok;
}

}  // namespace tarvo::gfx
