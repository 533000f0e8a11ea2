#pragma once

#include "byte_stream.h"
#include "drawable.h"
#include "effects.h"
#include "image.h"
#include "paint.h"

#include <vector>

namespace tarvo::gfx {

class Picture;

// A recording: a flat stream of operations and a table of the objects they name
// (images, pictures, drawables, effect objects), each op with its bounds in the
// recording's coordinates for the bounding-box index.
enum class DisplayOp : uint16_t {
  kSave = 1,
  kSaveLayer,
  kRestore,
  kConcat44,
  kSetM44,
  kTranslate,
  kScale,
  kClipRect,
  kClipRRect,
  kClipPath,
  kDrawPaint,
  kDrawRect,
  kDrawRRect,
  kDrawDRRect,
  kDrawOval,
  kDrawArc,
  kDrawPath,
  kDrawPoints,
  kDrawImageRect,
  kDrawPicture,
  kDrawDrawable,
  kDrawGlyphRun,
};
inline constexpr uint16_t kDisplayOpLast = uint16_t(DisplayOp::kDrawGlyphRun);

enum class ObjectKind : uint8_t {
  kImage,
  kPicture,
  kDrawable,
  kShader,
  kColorFilter,
  kImageFilter,
  kMaskFilter,
  kPathEffect,
  kBlender
};

struct DisplayObject {
  ObjectKind kind;
  Ref<RefCounted> object;
};

struct DisplayList {
  std::vector<uint8_t> ops;         // [u16 op, u16 0, u32 size incl. header, payload]
  std::vector<uint32_t> opOffsets;  // start of each op in ops
  std::vector<Rect> opBounds;       // per op; empty for state ops; largest rect when unbounded
  std::vector<DisplayObject> objects;

  size_t opCount() const { return opOffsets.size(); }
  size_t approximateBytes() const;
};

// Flattened paint: colour, modes, stroke, and the effect slots as object-table indices.
void writeDisplayPaint(ByteWriter& w, const Paint& p, std::vector<DisplayObject>& objects);
// False when an index is out of range or names the wrong kind of object.
bool readDisplayPaint(ByteReader& r, const std::vector<DisplayObject>& objects, Paint* out);

}  // namespace tarvo::gfx
