/*
 * Flattens a paint into a byte stream and restores it, with effect objects replaced by indices
 * into a table that travels alongside. The writer fills the table as it goes, and the reader
 * resolves the indices against it, checking range and kind. Both functions must handle the same
 * fields in the same order and width, so a change to one needs the matching change in the other.
 */
#include "display_list.h"

#include "picture.h"

namespace tarvo::gfx {

namespace {
// Objects are matched by identity, so a shader used by two paints takes one entry and both store
// its index. Null becomes −1 and takes no entry. New entries hold a reference, keeping the object
// alive as long as the table.
int32_t indexOf(std::vector<DisplayObject>& objects, ObjectKind kind, RefCounted* o) {
  if (!o) return -1;
  for (size_t i = 0; i < objects.size(); ++i)
    if (objects[i].object.get() == o) return int32_t(i);
  objects.push_back({kind, Ref<RefCounted>::retain(o)});
  return int32_t(objects.size() - 1);
}

template <typename T>
bool lookup(const std::vector<DisplayObject>& objects, int32_t index, ObjectKind kind, Ref<T>* out) {
  if (index == -1) {
    *out = nullptr;
    return true;
  }
  // The kind must match because the static_cast below relies on it alone.
  if (index < 0 || size_t(index) >= objects.size() || objects[index].kind != kind) return false;
  *out = Ref<T>::retain(static_cast<T*>(objects[index].object.get()));
  return true;
}
}  // namespace

size_t DisplayList::approximateBytes() const {
  // Capacities, not sizes, are counted, so reserved memory is included. Effect objects add only
  // their table entry; pictures, drawables and images also add their own content.
  size_t bytes = sizeof(*this) + ops.capacity() + opOffsets.capacity() * 4 + opBounds.capacity() * sizeof(Rect) +
                 objects.capacity() * sizeof(DisplayObject);
  for (auto& o : objects) {
    if (o.kind == ObjectKind::kPicture) bytes += static_cast<const Picture*>(o.object.get())->approximateBytesUsed();
    if (o.kind == ObjectKind::kDrawable) bytes += static_cast<Drawable*>(o.object.get())->approximateBytesUsed();
    if (o.kind == ObjectKind::kImage) bytes += static_cast<const Image*>(o.object.get())->pixels().size();
  }
  return bytes;
}

void writeDisplayPaint(ByteWriter& w, const Paint& p, std::vector<DisplayObject>& objects) {
  Color4f c = p.color4f();
  const float color[4] = {c.r, c.g, c.b, c.a};
  w.floats(color, 4);
  // One byte per mode, lowest first: blend 3, style 1, cap 2 and join 0 pack to 0x00020103.
  w.u32(uint32_t(p.blendMode()) | uint32_t(p.style()) << 8 | uint32_t(p.strokeCap()) << 16 |
        uint32_t(p.strokeJoin()) << 24);
  w.u32((p.isAntiAlias() ? 1u : 0u) | (p.isDither() ? 2u : 0u));
  w.f32(p.strokeWidth());
  w.f32(p.strokeMiter());
  // These six indices are read back by position, so their order must match the lookups in
  // readDisplayPaint.
  w.i32(indexOf(objects, ObjectKind::kShader, p.shader().get()));
  w.i32(indexOf(objects, ObjectKind::kColorFilter, p.colorFilter().get()));
  w.i32(indexOf(objects, ObjectKind::kImageFilter, p.imageFilter().get()));
  w.i32(indexOf(objects, ObjectKind::kMaskFilter, p.maskFilter().get()));
  w.i32(indexOf(objects, ObjectKind::kPathEffect, p.pathEffect().get()));
  w.i32(indexOf(objects, ObjectKind::kBlender, p.blender().get()));
}

bool readDisplayPaint(ByteReader& r, const std::vector<DisplayObject>& objects, Paint* out) {
  Paint p;
  float color[4];
  r.floats(color, 4);
  p.setColor(Color4f{color[0], color[1], color[2], color[3]});
  uint32_t modes = r.u32();
  uint32_t flags = r.u32();
  float width = r.f32(), miter = r.f32();
  int32_t idx[6];
  for (auto& i : idx) i = r.i32();
  if (!r.ok()) return false;
  uint32_t blend = modes & 0xff, style = (modes >> 8) & 0xff, cap = (modes >> 16) & 0xff, join = modes >> 24;
  // Values are checked before they are cast to enums. A flags value above 3 has bits set that the
  // writer does not produce.
  if (blend >= uint32_t(kBlendModeCount) || style > 2 || cap > 2 || join > 2 || flags > 3) return false;
  p.setBlendMode(BlendMode(blend));
  p.setStyle(PaintStyle(style));
  p.setStrokeCap(StrokeCap(cap));
  p.setStrokeJoin(StrokeJoin(join));
  p.setAntiAlias(flags & 1);
  p.setDither(flags & 2);
  p.setStrokeWidth(width);
  p.setStrokeMiter(miter);
  Ref<Shader> shader;
  Ref<ColorFilter> cf;
  Ref<ImageFilter> imf;
  Ref<MaskFilter> mf;
  Ref<PathEffect> pe;
  Ref<Blender> bl;
  if (!lookup(objects, idx[0], ObjectKind::kShader, &shader) ||
      !lookup(objects, idx[1], ObjectKind::kColorFilter, &cf) ||
      !lookup(objects, idx[2], ObjectKind::kImageFilter, &imf) ||
      !lookup(objects, idx[3], ObjectKind::kMaskFilter, &mf) ||
      !lookup(objects, idx[4], ObjectKind::kPathEffect, &pe) || !lookup(objects, idx[5], ObjectKind::kBlender, &bl))
    return false;
  // Everything has been resolved by now; the earlier failures return with out untouched.
  p.setShader(shader);
  p.setColorFilter(cf);
  p.setImageFilter(imf);
  p.setMaskFilter(mf);
  p.setPathEffect(pe);
  p.setBlender(bl);
  *out = std::move(p);
  return true;
}

}  // namespace tarvo::gfx
