/*
 * Turns a finished picture into one flat byte stream and back. Picture::serialize and
 * Picture::deserialize set up the buffer and the error string, then hand over to
 * PictureSerializer. Its write() puts down a header, the op stream, the offset and bounds of the
 * ops and the object table; read() takes the same fields in the same order. Both recurse for
 * nested pictures and for snapshots of drawables, counting depth as they go. The layout is
 * positional, so a change to one function needs the matching change in the other.
 */
#include "canvas.h"
#include "geometry_codec.h"
#include "image_filters.h"
#include "picture.h"

namespace tarvo::gfx {

namespace {
constexpr uint32_t kMagic = 0x43504754;  // "TGPC"
constexpr uint32_t kVersion = 2;
// Shared by write() and read(), so a picture that was written is not refused for depth on the way
// back. The outermost picture has depth 0, so 33 levels pass.
constexpr int kMaxNesting = 32;

// A drawable read back from a serialised picture: it draws its stored snapshot.
class SnapshotDrawable final : public Drawable {
 public:
  SnapshotDrawable(Rect bounds, Ref<Picture> picture) : bounds_(bounds), picture_(std::move(picture)) {}

 protected:
  // The bounds are those the original drawable reported when it was written, not the snapshot's
  // cull rectangle, as the two may differ.
  Rect onGetBounds() override { return bounds_; }
  void onDraw(Canvas* canvas) override { picture_->playback(canvas); }
  size_t onApproximateBytesUsed() override { return picture_->approximateBytesUsed(); }
  Ref<Picture> onMakePictureSnapshot() override { return picture_; }

 private:
  Rect bounds_;
  Ref<Picture> picture_;
};
}  // namespace

bool playDisplayList(const DisplayList& list, const BBoxIndex* index, Canvas* canvas, uint32_t pictureId);

class PictureSerializer {
 public:
  static bool write(const Picture& pic, ByteWriter& w, std::string* error, int depth);
  static Ref<Picture> read(ByteReader& r, std::string* error, int depth);
};

// Appends to w as it goes and stops at the first object it cannot store, so after a false result
// the buffer holds a partial picture that must be dropped. error must not be null.
bool PictureSerializer::write(const Picture& pic, ByteWriter& w, std::string* error, int depth) {
  if (depth > kMaxNesting) {
    *error = "pictures nest too deeply to serialise";
    return false;
  }
  const DisplayList& list = pic.list_;
  w.u32(kMagic);
  w.u32(kVersion);
  writeRect(w, pic.cull_);
  // Only the fact that there was an index is stored. read() passes the flag to the Picture
  // constructor together with the op bounds written below.
  w.u32(pic.index_ ? 1 : 0);
  w.u32(uint32_t(list.ops.size()));
  // The ops are copied as raw bytes. They name objects by position, so the table further down must
  // keep its order and its length.
  w.bytes(list.ops.data(), list.ops.size());
  w.u32(uint32_t(list.opCount()));
  for (size_t i = 0; i < list.opCount(); ++i) {
    w.u32(list.opOffsets[i]);
    writeRect(w, list.opBounds[i]);
  }
  w.u32(uint32_t(list.objects.size()));
  for (auto& o : list.objects) {
    w.u32(uint32_t(o.kind));
    switch (o.kind) {
      case ObjectKind::kImage: {
        auto* image = static_cast<const Image*>(o.object.get());
        if (!image->hasPixels()) {
          *error = "an image without module pixels cannot be serialised";
          return false;
        }
        w.u32(uint32_t(image->width()));
        w.u32(uint32_t(image->height()));
        w.bytes(image->pixels().data(), image->pixels().size());
        break;
      }
      case ObjectKind::kPicture:
        if (!write(*static_cast<const Picture*>(o.object.get()), w, error, depth + 1)) return false;
        break;
      case ObjectKind::kDrawable: {
        auto* d = static_cast<Drawable*>(o.object.get());
        writeRect(w, d->getBounds());
        Ref<Picture> snapshot = d->makePictureSnapshot();
        if (!snapshot || !write(*snapshot, w, error, depth + 1)) {
          // A nested write() that failed has already set its own message, which says more; only a
          // missing snapshot leaves the string empty here.
          if (error->empty()) *error = "a drawable gave no snapshot to serialise";
          return false;
        }
        break;
      }
      case ObjectKind::kPathEffect: {
        std::vector<float> intervals;
        float phase = 0;
        if (!static_cast<const PathEffect*>(o.object.get())->asDash(&intervals, &phase)) {
          *error = "a path effect other than a dash cannot be serialised";
          return false;
        }
        w.u32(uint32_t(intervals.size()));
        w.floats(intervals.data(), intervals.size());
        w.f32(phase);
        break;
      }
      case ObjectKind::kMaskFilter:
        if (!static_cast<const MaskFilter*>(o.object.get())->encode(w)) {
          *error = "a mask filter other than a blur cannot be serialised";
          return false;
        }
        break;
      default: *error = "shaders, filters and blenders cannot be serialised yet"; return false;
    }
  }
  return true;
}

// Returns null with a message on the first bad field. It consumes just one picture and leaves the
// reader on the byte after it, which lets a nested picture sit in the middle of its parent's
// object table.
Ref<Picture> PictureSerializer::read(ByteReader& r, std::string* error, int depth) {
  auto fail = [&](const char* message) -> Ref<Picture> {
    if (error->empty()) *error = message;
    return nullptr;
  };
  if (depth > kMaxNesting) return fail("serialised pictures nest too deeply");
  if (r.u32() != kMagic) return fail("not a serialised picture");
  if (r.u32() != kVersion) return fail("unsupported serialised picture version");
  Rect cull = readRect(r);
  uint32_t withIndex = r.u32();
  uint32_t opBytes = r.u32();
  DisplayList list;
  const uint8_t* ops = r.bytes(opBytes);
  // This has to come before the assign: ops may be used only if the reader really had opBytes
  // bytes to give.
  if (!r.ok() || withIndex > 1 || opBytes % 4) return fail("truncated serialised picture");
  list.ops.assign(ops, ops + opBytes);
  uint32_t opCount = r.u32();
  // An op takes at least 8 bytes, its code and its size, so a 40-byte stream can hold 5 ops at
  // most.
  if (opCount > opBytes / 8) return fail("serialised picture has a bad op count");
  // The offset the next op must have. Ops have to fill the stream without gaps or overlaps: if the
  // first has size 16, the second must start at 16, and after the last one this must equal
  // opBytes.
  uint32_t expected = 0;
  for (uint32_t i = 0; i < opCount; ++i) {
    uint32_t offset = r.u32();
    Rect bounds = readRect(r);
    if (!r.ok() || offset != expected || size_t(offset) + 8 > opBytes) return fail("serialised picture has bad ops");
    uint32_t op, size;
    std::memcpy(&op, list.ops.data() + offset, 4);
    std::memcpy(&size, list.ops.data() + offset + 4, 4);
    // The subtraction cannot wrap, because the check above made sure offset + 8 fits in opBytes.
    // With opBytes 40 and offset 24, a size of up to 16 is accepted.
    if (op == 0 || op > kDisplayOpLast || size < 8 || size % 4 || size > opBytes - offset)
      return fail("serialised picture has bad ops");
    expected = offset + size;
    list.opOffsets.push_back(offset);
    list.opBounds.push_back(bounds);
  }
  if (expected != opBytes) return fail("serialised picture has bad ops");
  uint32_t objectCount = r.u32();
  // Each object begins with a 4-byte kind word, so a count above a quarter of the remaining bytes
  // cannot be true and is refused before the loop starts.
  if (!r.ok() || objectCount > r.remaining() / 4) return fail("truncated serialised picture");
  for (uint32_t i = 0; i < objectCount; ++i) {
    uint32_t kind = r.u32();
    // (A kind word past the enum's byte would otherwise wrap onto a known kind.)
    if (kind > uint32_t(ObjectKind::kBlender)) return fail("serialised picture holds an object of unknown kind");
    switch (ObjectKind(kind)) {
      case ObjectKind::kImage: {
        uint32_t w = r.u32(), h = r.u32();
        // The product is taken in 64 bits because 65535 * 65535 * 4 is over 17 billion and would
        // wrap in 32. Comparing it with the remaining bytes comes before the pixel copy is
        // allocated.
        if (!r.ok() || w == 0 || h == 0 || w > 65535 || h > 65535 || uint64_t(w) * h * 4 > r.remaining())
          return fail("serialised picture has a bad image");
        const uint8_t* px = r.bytes(size_t(w) * h * 4);
        Ref<Image> image = Image::makeFromRGBA(int(w), int(h), std::vector<uint8_t>(px, px + size_t(w) * h * 4));
        if (!image) return fail("serialised picture has a bad image");
        list.objects.push_back({ObjectKind::kImage, image});
        break;
      }
      case ObjectKind::kPicture: {
        Ref<Picture> nested = read(r, error, depth + 1);
        // The nested read() has already set the message.
        if (!nested) return nullptr;
        list.objects.push_back({ObjectKind::kPicture, nested});
        break;
      }
      case ObjectKind::kDrawable: {
        Rect bounds = readRect(r);
        Ref<Picture> snapshot = read(r, error, depth + 1);
        if (!snapshot) return nullptr;
        list.objects.push_back({ObjectKind::kDrawable, makeRef<SnapshotDrawable>(bounds, snapshot)});
        break;
      }
      case ObjectKind::kPathEffect: {
        uint32_t n = r.u32();
        // Checked before the vector is sized, so a false count cannot ask for more floats than the
        // stream has bytes for.
        if (n > r.remaining() / 4) return fail("serialised picture has a bad dash");
        std::vector<float> intervals(n);
        r.floats(intervals.data(), n);
        float phase = r.f32();
        Ref<PathEffect> dash = DashPathEffect::make(intervals, phase);
        if (!r.ok() || !dash) return fail("serialised picture has a bad dash");
        list.objects.push_back({ObjectKind::kPathEffect, dash});
        break;
      }
      case ObjectKind::kMaskFilter: {
        // A blur: style, sigma, whether it follows the matrix.
        const uint32_t style = r.u32();
        const float sigma = r.f32();
        const uint32_t respectCTM = r.u32();
        // The words are range-checked before the cast, so make() is called only with a style up to
        // kInner and a flag of 0 or 1.
        Ref<MaskFilter> blur = r.ok() && style <= uint32_t(BlurStyle::kInner) && respectCTM <= 1
                                   ? BlurMaskFilter::make(BlurStyle(style), sigma, respectCTM != 0)
                                   : nullptr;
        if (!blur) return fail("serialised picture has a bad mask filter");
        list.objects.push_back({ObjectKind::kMaskFilter, blur});
        break;
      }
      default: return fail("serialised picture holds an object of unknown kind");
    }
  }
  if (!r.ok()) return fail("truncated serialised picture");
  Ref<Picture> pic = Ref<Picture>::adopt(new Picture(cull, std::move(list), withIndex != 0));
  // Every op is decoded once against a canvas that draws nothing, so a malformed op
  // is refused here and never reaches a real canvas.
  Canvas probe(cull.roundOut());
  // No index is passed, so no op is left out of the check for lying outside the probe's clip.
  if (!playDisplayList(pic->list_, nullptr, &probe, 0)) return fail("serialised picture has a malformed op");
  return pic;
}

// out is replaced only on success; on failure it keeps what it held. A null error is allowed and
// goes to a local string.
bool Picture::serialize(std::vector<uint8_t>* out, std::string* error) const {
  std::string ignored;
  if (!error) error = &ignored;
  error->clear();
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  if (!PictureSerializer::write(*this, w, error, 0)) return false;
  *out = std::move(bytes);
  return true;
}

Ref<Picture> Picture::deserialize(const uint8_t* data, size_t size, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  error->clear();
  ByteReader r(data, size);
  Ref<Picture> pic = PictureSerializer::read(r, error, 0);
  // Only the outermost picture has to end where the data ends, so the check is here and not in
  // read(), where a nested picture is normally followed by more of its parent.
  if (pic && !r.atEnd()) {
    *error = "trailing bytes after the serialised picture";
    return nullptr;
  }
  return pic;
}

}  // namespace tarvo::gfx
