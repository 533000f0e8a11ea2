// A band's run of ops: dispatch, saves, and the steps the executor runs between bands' stops.
#include "band_renderer.h"

#include "image_filter.h"

#include <cstring>

namespace tarvo::raster::detail {

// The base target spans the full surface width, with its pointer at the band's first row, so the
// band itself limits drawing only through clip.bounds. fullClip starts as the whole surface, which
// keeps areas derived from it the same in every band.
BandRenderer::BandRenderer(const DecodedBuffer& buffer, Surface& surface, const IRect& band, BandRows rows,
                           SharedWork& shared, WorkerPool* pool)
    : buffer_(buffer),
      shared_(shared),
      pool_(pool),
      rows_(rows),
      surfaceArea_(IRect::makeWH(surface.width(), surface.height())) {
  base_.base = surface.row(band.top);
  base_.rowBytes = surface.rowBytes();
  base_.format = surface.format();
  base_.area = {0, band.top, surface.width(), band.bottom};
  State s;
  s.clip.bounds = band;
  s.fullClip = IRect::makeWH(surface.width(), surface.height());
  stack_.push_back(std::move(s));
}

void BandRenderer::runOps(size_t from, size_t to) {
  // Bounds are indexed by op, so they are used only when there is one entry for each op.
  const bool culled = shared_.drawBounds.size() == buffer_.ops.size();
  for (size_t i = from; i < to; ++i) {
    // An entry without a value means the op cannot be skipped, so it runs whatever the clip.
    const DecodedOp& op = buffer_.ops[i];
    // Draws paint nothing outside the clip's bounds.
    if (culled && shared_.drawBounds[i] && !shared_.drawBounds[i]->intersects(top().clip.bounds)) continue;
    // drawBlurred looks up its shared mask by this index, so it has to be set before dispatch.
    current_ = i;
    blender_ = op.hasPaint && op.paint.blender ? &op.paint : nullptr;
    if (!shared_.shaded.empty())
      if (auto it = shared_.shaded.find(i); it != shared_.shaded.end()) shaded_ = &it->second;
    dispatch(op);
    // Both pointers describe this op alone; left set, they would colour whatever is dispatched
    // next.
    blender_ = nullptr;
    shaded_ = nullptr;
  }
}

IRect BandRenderer::shadedArea(size_t index) const {
  const std::optional<IRect>& bounds =
      shared_.drawBounds.size() == buffer_.ops.size() ? shared_.drawBounds[index] : std::optional<IRect>{};
  IRect area = current().clip.bounds;
  if (!bounds || !area.intersect(*bounds)) return {};
  return area;
}

std::optional<ShaderContext> BandRenderer::shaderContext(size_t index) const {
  const DecodedPaint& p = buffer_.ops[index].paint;
  if (!p.shader) return std::nullopt;
  return ShaderContext::make(*p.shader, current().matrix, p.color, keepsRange());
}

std::optional<ShadedInputs> BandRenderer::shadedInputs(size_t index, const IRect& area) const {
  const DecodedPaint& p = buffer_.ops[index].paint;
  if (!p.shader) return std::nullopt;
  return ShadedInputs(*p.shader, current().matrix, p.color, keepsRange(), area);
}

// The paint is split so that nothing applies twice: the layer takes the blend mode and the filter,
// and the copy is drawn source-over without them. The layer's own paint is opaque, leaving the
// draw's alpha to the copy. The layer stays open on return, for restoreOne to close.
void BandRenderer::beginFilteredDraw(size_t index) {
  const DecodedOp& op = buffer_.ops[index];
  current_ = index;
  DecodedOp layer;
  layer.op = gfx::cmd::Op::kSaveLayer;
  layer.hasPaint = true;
  layer.paint.color = {0, 0, 0, 1};
  layer.paint.blend = op.paint.blend;
  layer.paint.imageFilter = op.paint.imageFilter;
  std::optional<IRect> bounds = opDeviceBounds(op, current().matrix, false, 0);
  saveLayer(layer, index, bounds ? &*bounds : nullptr);
  DecodedOp plain = op;
  plain.paint.imageFilter = nullptr;
  plain.paint.blend = gfx::BlendMode::kSrcOver;
  dispatch(plain);
}

// Plain saves hold no layer and are passed over; the innermost layer's area over all bands wins.
IRect BandRenderer::deviceBounds() const {
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
    if (it->layer) return it->layer->fullArea;
  return surfaceArea_;
}

IRect BandRenderer::layerArea(const DecodedOp& op) const {
  IRect area = current().fullClip;
  if (op.hasBounds && !area.intersect(current().matrix.mapRect(op.rect).roundOut())) area = {};
  return area;
}

void BandRenderer::openBackdropLayer(size_t index, const Backdrop& backdrop) {
  current_ = index;
  // The layer has to be pushed first, since top() below must be the new entry.
  saveLayer(buffer_.ops[index], index);
  const Layer& layer = *top().layer;
  IRect r = backdrop.bounds();
  if (!r.intersect(layer.target.area) || !r.intersect(top().clip.bounds)) return;
  if (!backdrop.inBytes) {
    const FilterImage& f = backdrop.floats;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) storePixel(layer.target.format, layer.target.at(x, y), f.at(x, y));
    return;
  }
  const FilterBytes& b = backdrop.bytes;
  const size_t rowBytes = size_t(b.bounds.width()) * 4;
  for (int y = r.top; y < r.bottom; ++y) {
    // Rows are tightly packed at four bytes a pixel: with bounds at left 10, top 20 and width 100,
    // pixel (12, 23) starts at 3 * 400 + 2 * 4 = 1208.
    const uint8_t* in = b.bytes.data() + size_t(y - b.bounds.top) * rowBytes + size_t(r.left - b.bounds.left) * 4;
    if (layer.target.format == backdrop.byteFormat) {
      std::memcpy(layer.target.at(r.left, y), in, size_t(r.width()) * 4);
      continue;
    }
    for (int x = r.left; x < r.right; ++x, in += 4)
      storePixel(layer.target.format, layer.target.at(x, y), loadPixel(backdrop.byteFormat, in));
  }
}

// The buffer's own op is passed, not a copy, because drawBlurred takes the shared mask only when
// the op's address matches the one at current_.
void BandRenderer::drawSharedMask(size_t index) {
  current_ = index;
  dispatch(buffer_.ops[index]);
}

void BandRenderer::dispatch(const DecodedOp& op) {
  {
    switch (op.op) {
      case gfx::cmd::Op::kSave: save(); break;
      case gfx::cmd::Op::kSaveLayer: saveLayer(op, current_); break;
      case gfx::cmd::Op::kRestore: restore(); break;
      // The matrix replaces the current one rather than multiplying it.
      case gfx::cmd::Op::kSetMatrix: stack_.back().matrix = op.matrix; break;
      case gfx::cmd::Op::kClipRect:
      case gfx::cmd::Op::kClipRRect:
      case gfx::cmd::Op::kClipPath: clip(op); break;
      case gfx::cmd::Op::kDrawImageRect: drawImage(op); break;
      case gfx::cmd::Op::kDrawVertices: drawVertices(op); break;
      case gfx::cmd::Op::kDrawGlyphRun: drawGlyphMask(op); break;
      default: drawShape(op); break;
    }
  }
}

// The layer is not carried over, so target() walks past this entry to the enclosing layer or the
// base.
void BandRenderer::save() {
  State s;
  s.matrix = top().matrix;
  s.clip = top().clip;
  s.fullClip = top().fullClip;
  stack_.push_back(std::move(s));
}

}  // namespace tarvo::raster::detail
