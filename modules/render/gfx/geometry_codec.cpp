/*
 * Writes geometry to a flat byte stream and reads it back, each reader taking its values in the
 * order its writer put them. The readers return a value even when they fail: a short or malformed
 * stream shows in the ByteReader's ok(), which the caller must check before using the result.
 */
#include "geometry_codec.h"

namespace tarvo::gfx {

void writeRect(ByteWriter& w, const Rect& r) {
  const float v[4] = {r.left, r.top, r.right, r.bottom};
  w.floats(v, 4);
}

Rect readRect(ByteReader& r) {
  float v[4];
  r.floats(v, 4);
  return {v[0], v[1], v[2], v[3]};
}

void writeRRect(ByteWriter& w, const RRect& rr) {
  writeRect(w, rr.rect());
  for (auto& p : rr.allRadii()) {
    w.f32(p.x);
    w.f32(p.y);
  }
}

RRect readRRect(ByteReader& r) {
  Rect rect = readRect(r);
  std::array<Point, 4> radii;
  for (auto& p : radii) {
    p.x = r.f32();
    p.y = r.f32();
  }
  return RRect::makeRectRadii(rect, radii);
}

void writeMatrix(ByteWriter& w, const Matrix& m) { w.floats(m.values().data(), 9); }

Matrix readMatrix(ByteReader& r) {
  float v[9];
  r.floats(v, 9);
  return Matrix::makeAll(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

void writeM44(ByteWriter& w, const M44& m) {
  // Column by column, so row 0 of column 3 is the thirteenth value; readM44() must nest its loops
  // the same way.
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) w.f32(m.rc(row, c));
}

M44 readM44(ByteReader& r) {
  M44 m;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) m.setRC(row, c, r.f32());
  return m;
}

void writePath(ByteWriter& w, const Path& p) {
  w.u32(uint32_t(p.fillType()));
  w.u32(uint32_t(p.verbs().size()));
  w.u32(uint32_t(p.points().size()));
  w.bytes(p.verbs().data(), p.verbs().size());
  // Relies on Point being exactly two floats, x then y; another field there would break this.
  w.floats(reinterpret_cast<const float*>(p.points().data()), p.points().size() * 2);
  w.u32(uint32_t(p.conicTags().size()));
  for (const Path::ConicTag& t : p.conicTags()) {
    w.u32(t.verb);
    w.f32(t.weight);
  }
}

Path readPath(ByteReader& r) {
  uint32_t fill = r.u32();
  uint32_t verbCount = r.u32();
  uint32_t pointCount = r.u32();
  Path path;
  // The counts are checked against the bytes left before they size any allocation: with 80 bytes
  // remaining, 11 points at 8 bytes each are refused.
  if (!r.ok() || fill > 3 || verbCount > r.remaining() || pointCount > r.remaining() / 8) {
    r.fail();
    return path;
  }
  const uint8_t* verbBytes = r.bytes(verbCount);
  if (!verbBytes) return path;
  std::vector<PathVerb> verbs(verbCount);
  for (uint32_t i = 0; i < verbCount; ++i) {
    // Checked before the cast, and kClose must stay the highest verb for this to hold.
    if (verbBytes[i] > uint8_t(PathVerb::kClose)) {
      r.fail();
      return path;
    }
    verbs[i] = PathVerb(verbBytes[i]);
  }
  std::vector<Point> points(pointCount);
  for (auto& pt : points) {
    pt.x = r.f32();
    pt.y = r.f32();
  }
  if (!r.ok() || !path.setRaw(std::move(verbs), std::move(points), PathFillType(fill))) {
    r.fail();
    return path;
  }
  const uint32_t conicCount = r.u32();
  // More tags than verbs is refused, which also bounds the vector below.
  if (!r.ok() || conicCount > verbCount) {
    r.fail();
    return path;
  }
  std::vector<Path::ConicTag> tags(conicCount);
  for (auto& t : tags) {
    t.verb = r.u32();
    t.weight = r.f32();
  }
  // Verb indices name the verbs as written (replaying merges repeated moves, which a
  // written path never has): a tag on anything but a cubic fails the stream.
  if (!r.ok() || (conicCount && path.countVerbs() != int(verbCount)) || !path.setConicTags(std::move(tags))) r.fail();
  // Also reached when the tags fail, with the verbs and points already set in path.
  return path;
}

}  // namespace tarvo::gfx
