/*
 * Turns a serialized command buffer into a list of checked draw operations. The main
 * decodeCommandBuffer checks the header, then walks the ops one by one, giving each a reader
 * limited to its own payload. Shapes become paths on the way, and readPaint handles the paint
 * fields that the draw ops share. Everything gathers in a local buffer that is moved to the caller
 * only after the last check, so a failure leaves the caller's buffer as it was.
 */
#include "command_decoder.h"

#include "gfx/byte_stream.h"
#include "gfx/geometry_codec.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace tarvo::raster {

namespace {

using gfx::cmd::Op;

bool finite(const gfx::Rect& r) { return r.isFinite(); }

// Reads one paint in the order it was written: colour, modes, stroke, dash, then the optional
// effects. Values are checked before they are cast to enums or used as sizes. When the reader
// simply runs out, it can return false with the error still empty, and the caller supplies the
// text.
bool readPaint(gfx::ByteReader& r, DecodedPaint* p, const ImageLookup& images, std::string* error) {
  float c[4];
  r.floats(c, 4);
  uint32_t modes = r.u32(), flags = r.u32();
  p->strokeWidth = r.f32();
  p->miter = r.f32();
  uint32_t dashCount = r.u32();
  if (!r.ok()) return false;
  for (float v : c)
    if (!std::isfinite(v)) {
      *error = "paint colour is not finite";
      return false;
    }
  // Four bytes share one word, lowest first: 0x01020103 gives blend 3, style 1, cap 2, join 1.
  uint32_t blend = modes & 0xff, style = (modes >> 8) & 0xff, cap = (modes >> 16) & 0xff, join = modes >> 24;
  if (blend >= uint32_t(gfx::kBlendModeCount) || style > 2 || cap > 2 || join > 2 || flags > 1) {
    *error = "paint has an unknown mode";
    return false;
  }
  // A width of 0 is accepted; negative, infinite and NaN values are not.
  if (!std::isfinite(p->strokeWidth) || p->strokeWidth < 0 || !std::isfinite(p->miter) || p->miter < 0) {
    *error = "paint has a bad stroke width or miter";
    return false;
  }
  // Intervals come in pairs, so an odd count is refused, and the upper limit holds before the list
  // is resized. A count of 0 means no dash, and then no phase follows in the stream.
  if (dashCount > gfx::cmd::kMaxDashIntervals || dashCount % 2) {
    *error = "paint has a bad dash";
    return false;
  }
  // Colour arrives unpremultiplied and is stored premultiplied: (1, 0.5, 0, 0.5) becomes (0.5,
  // 0.25, 0, 0.5).
  float a = std::clamp(c[3], 0.f, 1.f);
  p->color = {std::clamp(c[0], 0.f, 1.f) * a, std::clamp(c[1], 0.f, 1.f) * a, std::clamp(c[2], 0.f, 1.f) * a, a};
  p->blend = gfx::BlendMode(blend);
  p->style = gfx::PaintStyle(style);
  p->cap = gfx::StrokeCap(cap);
  p->join = gfx::StrokeJoin(join);
  p->antiAlias = flags & 1;
  p->dash.clear();
  if (dashCount) {
    p->dash.resize(dashCount);
    r.floats(p->dash.data(), dashCount);
    p->dashPhase = r.f32();
    double sum = 0;
    for (float v : p->dash) {
      // Written as a negated comparison so that NaN fails it too.
      if (!(v >= 0) || !std::isfinite(v)) {
        *error = "paint has a bad dash";
        return false;
      }
      sum += v;
    }
    // Intervals that are all zero have no period to reduce the phase by, so they are refused
    // before the fmod below.
    if (!(sum > 0) || !std::isfinite(sum) || !std::isfinite(p->dashPhase)) {
      *error = "paint has a bad dash";
      return false;
    }
    // Within one period: the dasher walks the phase interval by interval.
    double phase = std::fmod(double(p->dashPhase), sum);
    // fmod keeps the sign of the phase, so a negative one is moved up by a period. With intervals
    // 4 and 2, phase 7 becomes 1 and phase -1 becomes 5.
    p->dashPhase = float(phase < 0 ? phase + sum : phase);
    // Narrowing to float can round a phase just under the period up to the period itself, which is
    // the same place as 0.
    if (!(p->dashPhase < float(sum))) p->dashPhase = 0;
  }
  uint32_t effects = r.u32();
  if (!r.ok()) return false;
  // An unknown bit would mean a block that cannot be read here, and the fields after it would be
  // misread.
  if (effects & ~uint32_t(gfx::cmd::kPaintShader | gfx::cmd::kPaintColorFilter | gfx::cmd::kPaintMaskFilter |
                          gfx::cmd::kPaintImageFilter | gfx::cmd::kPaintBlender)) {
    *error = "paint has unknown effects";
    return false;
  }
  // The blocks follow one another in this fixed order with nothing between them to name them, so
  // these reads must keep the order of the writer.
  if ((effects & gfx::cmd::kPaintShader) && !readShader(r, images, &p->shader, error)) return false;
  if ((effects & gfx::cmd::kPaintColorFilter) && !readColorFilter(r, images, &p->colorFilter, error)) return false;
  p->hasMaskFilter = effects & gfx::cmd::kPaintMaskFilter;
  if (p->hasMaskFilter && !readMaskFilter(r, &p->maskFilter, error)) return false;
  if ((effects & gfx::cmd::kPaintImageFilter) && !readImageFilter(r, images, &p->imageFilter, error)) return false;
  if ((effects & gfx::cmd::kPaintBlender) && !readEffectBlock(r, true, &p->blender, &p->blenderUniforms, error))
    return false;
  return r.ok();
}

// Builds the path for a point list. Separate points become closed shapes to fill, while lines and
// polylines stay open contours to stroke, which is why the caller sets style and forceStroke by
// mode.
gfx::Path pointsPath(uint32_t mode, const std::vector<gfx::Point>& pts, const DecodedPaint& paint) {
  gfx::Path path;
  if (mode == uint32_t(gfx::PointMode::kPoints)) {
    // A stroker drops zero-length segments, so each point is its cap's shape.
    float r = std::max(paint.strokeWidth, 1.f) / 2;
    // Widths below 1 count as 1, so a hairline point at (5, 5) covers 4.5 to 5.5 both ways. Butt
    // and square caps both give the square.
    for (auto p : pts) {
      gfx::Rect box = gfx::Rect::makeLTRB(p.x - r, p.y - r, p.x + r, p.y + r);
      if (paint.cap == gfx::StrokeCap::kRound) path.addOval(box);
      else path.addRect(box);
    }
  } else if (mode == uint32_t(gfx::PointMode::kLines)) {
    // Points are taken in pairs, and an odd one at the end is ignored.
    for (size_t i = 0; i + 1 < pts.size(); i += 2) path.moveTo(pts[i].x, pts[i].y).lineTo(pts[i + 1].x, pts[i + 1].y);
  } else {
    // The last argument leaves the polyline open, so its ends get caps and not a joining segment.
    path.addPoly(pts.data(), int(pts.size()), false);
  }
  return path;
}

}  // namespace

bool decodeCommandBuffer(const uint8_t* data, size_t size, const ImageLookup& images, DecodedBuffer* out,
                         std::string* error) {
  return decodeCommandBuffer(data, size, images, TypefaceLookup{}, out, error);
}

bool decodeCommandBuffer(const uint8_t* data, size_t size, const ImageLookup& images, const TypefaceLookup& typefaces,
                         DecodedBuffer* out, std::string* error) {
  std::string scratch;
  // Callers may pass no error string; the scratch one lets the code below write without testing
  // for null.
  if (!error) error = &scratch;
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  // The header must fit before it is read, and the whole buffer is made of 4-byte words.
  if (!data || size < gfx::cmd::kHeaderBytes || size % 4) return fail("command buffer is too short");
  gfx::ByteReader h(data, size);
  if (h.u32() != gfx::cmd::kMagic) return fail("not a command buffer");
  if (h.u32() != gfx::cmd::kVersion) return fail("unsupported command buffer version");
  uint32_t width = h.u32(), height = h.u32(), count = h.u32(), bytes = h.u32();
  if (bytes != size) return fail("command buffer size does not match its header");
  // Each op takes at least 8 bytes for its code and size, so an 80-byte buffer cannot hold more
  // than 10. This limits the reserve below to what the data could really contain.
  if (count > size / 8) return fail("command buffer op count is too large");
  DecodedBuffer buffer;
  // The minimum is taken while the value is still unsigned, so a huge width becomes 32767 and not
  // a negative int.
  buffer.width = int(std::min<uint32_t>(width, 32767));
  buffer.height = int(std::min<uint32_t>(height, 32767));
  buffer.ops.reserve(count);
  size_t at = gfx::cmd::kHeaderBytes;
  // Counts the saves and layers still open, so a restore with nothing to close can be refused.
  int depth = 0;
  // The identity a DrawIdentity gives the op after it.
  RetainedDraw identity;
  for (uint32_t i = 0; i < count; ++i) {
    std::string where = "command " + std::to_string(i) + ": ";
    // The offset never passes size: it starts at a header known to fit and grows by op sizes
    // checked against what is left. The subtraction therefore cannot wrap.
    if (size - at < 8) return fail(where + "truncated");
    gfx::ByteReader head(data + at, 8);
    uint32_t opCode = head.u32(), opSize = head.u32();
    if (opCode == 0 || opCode > gfx::cmd::kLastOp) return fail(where + "unknown op " + std::to_string(opCode));
    // The size includes the 8 bytes of code and size, so anything smaller would make the payload
    // length below wrap around.
    if (opSize < 8 || opSize % 4 || opSize > size - at) return fail(where + "bad size");
    // This reader ends where the op ends, so a bad count inside one op cannot consume the next
    // one's bytes.
    gfx::ByteReader r(data + at + 8, opSize - 8);
    at += opSize;
    // An identity adds nothing to the op list. It waits for the following op, and a second
    // identity in a row replaces the first.
    if (Op(opCode) == Op::kDrawIdentity) {
      identity.picture = r.u32();
      identity.op = r.u32();
      identity.ordinal = r.u32();
      if (!r.ok() || !r.atEnd()) return fail(where + "size does not match its fields");
      continue;
    }
    DecodedOp op;
    op.op = Op(opCode);
    // Taking the identity also resets it, so it marks one op and the next starts again at picture
    // 0.
    op.retained = std::exchange(identity, RetainedDraw{});
    std::string paintError;
    // Reads the op's paint and makes sure a failure has a message, since readPaint may leave none
    // when the data runs out.
    auto paint = [&]() {
      op.hasPaint = true;
      if (!readPaint(r, &op.paint, images, &paintError)) {
        if (paintError.empty()) paintError = "truncated paint";
        return false;
      }
      return true;
    };
    // Reads the two words that end each clip op. It sets no message, so a bad value is reported
    // below as "bad fields".
    auto clipTail = [&]() {
      uint32_t clipOp = r.u32(), aa = r.u32();
      if (clipOp > 1 || aa > 1) return false;
      op.clipIntersect = clipOp == 1;
      op.clipAA = aa == 1;
      return true;
    };
    bool ok = true;
    switch (op.op) {
      case Op::kDrawIdentity: break;  // read above, never an op of its own
      case Op::kSave: ++depth; break;
      case Op::kRestore:
        if (--depth < 0) return fail(where + "restore without save");
        break;
      case Op::kSaveLayer: {
        uint32_t has = r.u32();
        op.layerFlags = r.u32();
        // The low three bits announce bounds (1), a paint (2) and a backdrop filter (4), which
        // follow in that order. A value of 5 means bounds and a backdrop without a paint.
        if (has > 7) return fail(where + "bad layer fields");
        if (has & 1) {
          op.hasBounds = true;
          op.rect = gfx::readRect(r);
          if (!finite(op.rect)) return fail(where + "layer bounds are not finite");
        }
        if ((has & 2) && !paint()) return fail(where + paintError);
        if ((has & 4) && !readImageFilter(r, images, &op.backdrop, &paintError)) return fail(where + paintError);
        // A layer is closed by the same restore op as a plain save, so it counts towards the
        // depth.
        ++depth;
        break;
      }
      case Op::kSetMatrix: {
        op.matrix = gfx::readMatrix(r);
        for (float v : op.matrix.values())
          if (!std::isfinite(v)) return fail(where + "matrix is not finite");
        break;
      }
      case Op::kClipRect:
      case Op::kDrawRect:
      case Op::kDrawOval: {
        // Sorting puts swapped edges in order, so a rect from 10 to 2 becomes one from 2 to 10.
        gfx::Rect rect = gfx::readRect(r).sorted();
        if (!finite(rect)) return fail(where + "rect is not finite");
        op.rect = rect;
        if (op.op == Op::kDrawOval) {
          op.path.addOval(rect);
        } else {
          op.path.addRect(rect);
          op.isRect = true;
        }
        // Clip and draw ops share their shape fields and differ only in what follows them: clip
        // mode and anti-aliasing, or a paint.
        ok = op.op == Op::kClipRect ? clipTail() : paint();
        break;
      }
      case Op::kClipRRect:
      case Op::kDrawRRect: {
        gfx::RRect rr = gfx::readRRect(r);
        if (!finite(rr.rect())) return fail(where + "rounded rect is not finite");
        op.path.addRRect(rr);
        // A rounded rect without rounding is marked as a plain rect, so it can take the same fast
        // paths.
        op.isRect = rr.isRect();
        op.rect = rr.rect();
        ok = op.op == Op::kClipRRect ? clipTail() : paint();
        break;
      }
      case Op::kDrawDRRect: {
        gfx::RRect outer = gfx::readRRect(r), inner = gfx::readRRect(r);
        if (!finite(outer.rect()) || !finite(inner.rect())) return fail(where + "rounded rect is not finite");
        // The two outlines run in opposite directions, so their windings cancel inside the inner
        // one and only the ring is filled.
        op.path.addRRect(outer, gfx::PathDirection::kCW);
        op.path.addRRect(inner, gfx::PathDirection::kCCW);
        ok = paint();
        break;
      }
      case Op::kClipPath:
      case Op::kDrawPath: {
        op.path = gfx::readPath(r);
        // Tested before the points are looked at, so a path cut short is reported as malformed.
        if (!r.ok()) return fail(where + "malformed path");
        for (auto& p : op.path.points())
          if (!std::isfinite(p.x) || !std::isfinite(p.y)) return fail(where + "path is not finite");
        ok = op.op == Op::kClipPath ? clipTail() : paint();
        break;
      }
      case Op::kDrawPaint: ok = paint(); break;
      case Op::kDrawArc: {
        gfx::Rect oval = gfx::readRect(r).sorted();
        float start = r.f32(), sweep = r.f32();
        uint32_t useCenter = r.u32();
        if (!finite(oval) || !std::isfinite(start) || !std::isfinite(sweep) || useCenter > 1)
          return fail(where + "bad arc");
        // The paint is read before the path is built because the style decides below how a full
        // turn is drawn.
        if (!paint()) return fail(where + paintError);
        if (useCenter) {
          // With the centre used, the shape is a wedge: from the centre along the arc and closed
          // back to the centre.
          op.path.moveTo(oval.centerX(), oval.centerY());
          op.path.arcTo(oval, start, std::clamp(sweep, -360.f, 360.f), false);
          op.path.close();
        } else if (std::fabs(sweep) >= 360 && op.paint.style == gfx::PaintStyle::kFill) {
          // A filled sweep of 360 degrees or more is simply the whole oval. Stroked, it stays an
          // arc beginning at its start angle, with the sweep held to one turn.
          op.path.addOval(oval);
        } else {
          op.path.arcTo(oval, start, std::clamp(sweep, -360.f, 360.f), true);
        }
        break;
      }
      case Op::kDrawPoints: {
        uint32_t mode = r.u32(), n = r.u32();
        // A point is two 4-byte floats, so 80 bytes left allow at most 10. The test comes before
        // the vector is allocated.
        if (mode > 2 || n > r.remaining() / 8) return fail(where + "bad points");
        std::vector<gfx::Point> pts(n);
        r.floats(reinterpret_cast<float*>(pts.data()), size_t(n) * 2);
        for (auto& p : pts)
          if (!std::isfinite(p.x) || !std::isfinite(p.y)) return fail(where + "points are not finite");
        if (!paint()) return fail(where + paintError);
        // Needs the paint already read, since stroke width and cap set the size and shape of
        // single points.
        op.path = pointsPath(mode, pts, op.paint);
        op.forceStroke = mode != uint32_t(gfx::PointMode::kPoints);
        // Each point already is its cap's shape: filled whatever the paint's style.
        if (mode == uint32_t(gfx::PointMode::kPoints)) op.paint.style = gfx::PaintStyle::kFill;
        break;
      }
      case Op::kDrawVertices: {
        uint32_t mode = r.u32(), n = r.u32(), m = r.u32(), has = r.u32(), blend = r.u32();
        // At most 65536 vertices are allowed, so each one can be reached by a 16-bit index.
        if (!r.ok() || mode > 2 || n < 3 || n > 65536 || m > 3 * 65536 || has > 3 ||
            blend >= uint32_t(gfx::kBlendModeCount))
          return fail(where + "bad vertices");
        // Adds up positions, optional texture coordinates, optional colours and the indices,
        // padded to a whole word. With n = 4, has = 3 and m = 5 that is 64 + 16 + 12 = 92 bytes,
        // the 10 index bytes being padded to 12. Checking the total first keeps the allocations
        // below within the data.
        size_t need = size_t(n) * 8 * (has & 1 ? 2 : 1) + (has & 2 ? size_t(n) * 4 : 0) + (size_t(m) * 2 + 3) / 4 * 4;
        if (need > r.remaining()) return fail(where + "bad vertices");
        auto v = std::make_shared<DecodedVertices>();
        v->mode = gfx::BlendMode(blend);
        v->positions.resize(n);
        r.floats(reinterpret_cast<float*>(v->positions.data()), size_t(n) * 2);
        if (has & 1) {
          v->texCoords.resize(n);
          r.floats(reinterpret_cast<float*>(v->texCoords.data()), size_t(n) * 2);
        }
        for (const auto* list : {&v->positions, &v->texCoords})
          for (const auto& p : *list)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return fail(where + "vertices are not finite");
        if (has & 2) {
          for (uint32_t i = 0; i < n; ++i) {
            gfx::Color4f c = gfx::Color4f::fromARGB(r.u32());
            // Vertex colours arrive as packed unpremultiplied ARGB and are stored premultiplied,
            // like the paint colour.
            v->colors.push_back({c.r * c.a, c.g * c.a, c.b * c.a, c.a});
          }
        }
        std::vector<uint32_t> order(m);
        const uint8_t* raw = r.bytes((size_t(m) * 2 + 3) / 4 * 4);
        // Must come before the loop, which reads through the raw pointer.
        if (!r.ok()) return fail(where + "bad vertices");
        for (uint32_t i = 0; i < m; ++i) {
          uint16_t index;
          // Copied byte by byte because the byte pointer need not be aligned for a 16-bit read.
          std::memcpy(&index, raw + 2 * i, 2);
          // Later code looks vertices up by these numbers, so one at or beyond n would read past
          // the arrays.
          if (index >= n) return fail(where + "vertex index out of range");
          order[i] = index;
        }
        // A mesh without indices uses its vertices in the order they were given.
        if (m == 0) {
          order.resize(n);
          for (uint32_t i = 0; i < n; ++i) order[i] = i;
        }
        // Strips and fans become triangle lists; a trailing partial triangle is dropped.
        for (size_t i = 0; i + 2 < order.size(); i += mode == 0 ? 3 : 1) {
          // Mode 2 is a fan around the first index, so 0 1 2 3 gives (0, 1, 2) and (0, 2, 3). The
          // else branch serves the strip, where the same list gives (0, 1, 2) and (1, 2, 3), and
          // plain lists, where the loop steps by 3.
          if (mode == 2) v->triangles.insert(v->triangles.end(), {order[0], order[i + 1], order[i + 2]});
          else v->triangles.insert(v->triangles.end(), {order[i], order[i + 1], order[i + 2]});
        }
        if (!paint()) return fail(where + paintError);
        op.vertices = std::move(v);
        break;
      }
      case Op::kDrawGlyphRun: {
        auto glyphs = std::make_shared<DecodedGlyphRun>();
        if (!gfx::readGlyphRun(r, &glyphs->run, &glyphs->origin)) return fail(where + "bad glyph run");
        // The handle is resolved here, so the stored run holds a shared reference and later stages
        // need no lookup.
        glyphs->typeface = typefaces ? typefaces(glyphs->run.font.typeface) : nullptr;
        if (!glyphs->typeface)
          return fail(where + "unknown typeface handle " + std::to_string(glyphs->run.font.typeface));
        if (!paint()) return fail(where + paintError);
        op.glyphs = std::move(glyphs);
        break;
      }
      case Op::kDrawImageRect: {
        uint32_t handle = r.u32();
        op.src = gfx::readRect(r);
        op.rect = gfx::readRect(r);
        uint32_t filter = r.u32(), mip = r.u32(), cubic = r.u32();
        op.sampling.cubicB = r.f32();
        op.sampling.cubicC = r.f32();
        uint32_t constraint = r.u32(), hasPaint = r.u32();
        // The range tests must precede the enum casts below, and the finite tests keep NaN out of
        // the rects and cubic coefficients.
        if (!r.ok() || filter > 1 || mip > 2 || cubic > 1 || constraint > 1 || hasPaint > 1 || !finite(op.src) ||
            !finite(op.rect) || !std::isfinite(op.sampling.cubicB) || !std::isfinite(op.sampling.cubicC))
          return fail(where + "bad image draw");
        op.sampling.filter = gfx::FilterMode(filter);
        op.sampling.mipmap = gfx::MipmapMode(mip);
        op.sampling.useCubic = cubic;
        op.constraint = gfx::SrcRectConstraint(constraint);
        op.image = images ? images(handle) : nullptr;
        if (!op.image) return fail(where + "unknown image handle " + std::to_string(handle));
        if (hasPaint && !paint()) return fail(where + paintError);
        op.hasPaint = hasPaint;
        // The destination is also stored as a rect path, so an image draw carries a shape as the
        // other draws do.
        op.path.addRect(op.rect);
        op.isRect = true;
        // Mipmaps are made here, on one thread, before the bands read them.
        if (!op.sampling.useCubic && op.sampling.mipmap != gfx::MipmapMode::kNone) op.image->levelCount();
        break;
      }
    }
    // Reports the failures of clipTail and of paint calls that only set ok; the other cases have
    // returned with their own message.
    if (!ok) return fail(where + (paintError.empty() ? "bad fields" : paintError));
    // An op must use exactly the bytes it declared: too few means a cut-off field, too many means
    // a layout that was misread.
    if (!r.ok() || !r.atEnd()) return fail(where + "size does not match its fields");
    buffer.ops.push_back(std::move(op));
  }
  // The op count and the byte size must agree, so data left after the counted ops is refused.
  if (at != size) return fail("command buffer has bytes after its last op");
  *out = std::move(buffer);
  return true;
}

}  // namespace tarvo::raster
