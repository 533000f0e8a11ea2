/*
 * Owns a canvas's pixel memory and keeps it consistent between script, which sees R,G,B,A, and
 * cairo, which draws in B,G,R,A. A drawing runs between beginDrawing and finishDrawing, which swap
 * the same remembered box there and back; fillPixels writes directly and needs no swap. The clip's
 * box is cached, so whatever changes the clip has to end in clipChanged. A context left in error
 * by a drawing is replaced in finishDrawing.
 */
#include "realm/canvas/canvas_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "realm/canvas/channel_order.h"

namespace tarvo::realm::canvas {
namespace {

// cairo's image surfaces address at most this many pixels per side.
constexpr double kMaxSide = 32767;

// Clamps before converting, since a double out of range has no defined unsigned value. 3.9 gives
// 3; infinity gives the largest uint32_t, which canvasSizeOf then turns down.
uint32_t clampedSide(double value) {
  if (!(value > 0)) return 0;  // NaN and negatives
  return uint32_t(std::min(std::trunc(value), 4294967295.0));
}

bool wholePixels(const cairo_rectangle_t& r) {
  return std::trunc(r.x) == r.x && std::trunc(r.y) == r.y && std::trunc(r.width) == r.width &&
         std::trunc(r.height) == r.height;
}

}  // namespace

PixelBox PixelBox::unite(const PixelBox& other) const {
  // An empty box must not stretch the result: the default box united with {5, 5, 9, 9} would
  // otherwise start at 0, 0.
  if (empty()) return other;
  if (other.empty()) return *this;
  return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1), std::max(y1, other.y1)};
}

PixelBox PixelBox::intersect(const PixelBox& other) const {
  PixelBox box{std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1), std::min(y1, other.y1)};
  // Boxes that do not meet give inverted edges; they become the plain zero box.
  return box.empty() ? PixelBox{} : box;
}

PixelBox deviceBox(cairo_t* cr, double x0, double y0, double x1, double y1, double pad) {
  // All four corners are mapped, because under a rotation or skew any of them may be the
  // outermost.
  double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr, &xs[i], &ys[i]);
    minX = std::min(minX, xs[i]), maxX = std::max(maxX, xs[i]);
    minY = std::min(minY, ys[i]), maxY = std::max(maxY, ys[i]);
  }
  // NaN loses the comparisons in min and max, so if no corner gave a number the limits are still
  // inverted and the box is empty.
  if (!(minX <= maxX) || !(minY <= maxY)) return {};
  // Keeps the conversion to int within range; 1e9 still fits.
  auto clampInt = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
  return {clampInt(std::floor(minX - pad)), clampInt(std::floor(minY - pad)), clampInt(std::ceil(maxX + pad)),
          clampInt(std::ceil(maxY + pad))};
}

std::optional<CanvasSize> canvasSizeOf(double width, double height) {
  CanvasSize size{clampedSide(width), clampedSide(height)};
  if (size.width > kMaxSide || size.height > kMaxSide) return std::nullopt;
  // `bytes` holds the pixel count first and then four times that: 300 × 150 gives 45,000, then
  // 180,000.
  if (__builtin_mul_overflow(uint64_t(size.width), uint64_t(size.height), &size.bytes) ||
      __builtin_mul_overflow(size.bytes, uint64_t(4), &size.bytes) || size.bytes > SIZE_MAX)
    return std::nullopt;
  return size;
}

std::shared_ptr<CanvasSurface> CanvasSurface::create(const CanvasSize& size) {
  std::shared_ptr<CanvasSurface> canvas(new CanvasSurface);
  // The script's own sizes are kept, but cairo gets at least one pixel, so an empty canvas still
  // has a working context while script sees no bytes. `size` should come from canvasSizeOf, as its
  // byte count must match its sides.
  const bool empty = size.width == 0 || size.height == 0;
  canvas->width_ = size.width;
  canvas->height_ = size.height;
  canvas->surfaceWidth_ = empty ? 1 : size.width;
  canvas->surfaceHeight_ = empty ? 1 : size.height;
  canvas->scriptBytes_ = empty ? 0 : size_t(size.bytes);
  canvas->storage_ = static_cast<uint8_t*>(std::calloc(empty ? 4 : size_t(size.bytes), 1));
  if (!canvas->storage_) return nullptr;
  canvas->surface_ = app::CairoPtr<cairo_surface_t>::adopt(
      cairo_image_surface_create_for_data(canvas->storage_, CAIRO_FORMAT_ARGB32, int(canvas->surfaceWidth_),
                                          int(canvas->surfaceHeight_), int(canvas->surfaceWidth_) * 4));
  if (cairo_surface_status(canvas->surface_.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  canvas->context_ = app::CairoPtr<cairo_t>::adopt(cairo_create(canvas->surface_.get()));
  if (cairo_status(canvas->context_.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  canvas->clipChanged();
  return canvas;
}

CanvasSurface::~CanvasSurface() {
  // cairo does not own the pixels it was given, so the context and surface go before the memory.
  context_ = {};
  surface_ = {};
  std::free(storage_);
}

void CanvasSurface::clipChanged() {
  double x0, y0, x1, y1;
  cairo_t* cr = context_.get();
  cairo_save(cr);
  // cairo reports clips in user space; under the identity matrix that is device space.
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  // cairo lists a clip as rectangles only when it is made of whole pixels; one rectangle (or
  // none, nothing drawable) is then exactly the box.
  const app::CairoRectangleList rectangles(cairo_copy_clip_rectangle_list(cr));
  cairo_restore(cr);
  // Rounded outwards, so partly covered edge pixels stay inside the box.
  clipBox_ =
      PixelBox{int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1)), int(std::ceil(y1))}.intersect(bounds());
  const cairo_rectangle_list_t* list = rectangles.get();
  clipIsBox_ = list != nullptr && list->status == CAIRO_STATUS_SUCCESS &&
               (list->num_rectangles == 0 || (list->num_rectangles == 1 && wholePixels(list->rectangles[0])));
}

void CanvasSurface::fillPixels(const PixelBox& box, uint32_t rgba) {
  const PixelBox within = box.intersect(bounds());
  if (within.empty()) return;
  // Completes pending cairo drawing first, so that it cannot land on top of the pixels written
  // here.
  cairo_surface_flush(surface_.get());
  auto* words = reinterpret_cast<uint32_t*>(storage_);
  const size_t width = size_t(within.x1 - within.x0);
  // Whole rows lie one after another: one span for all of them.
  const bool wholeRows = width == surfaceWidth_;
  // On a canvas 300 wide, ten whole rows make one span of 3,000 pixels and the loop runs once.
  const size_t span = wholeRows ? width * size_t(within.y1 - within.y0) : width;
  for (int y = within.y0; y < (wholeRows ? within.y0 + 1 : within.y1); ++y) {
    uint32_t* start = words + size_t(y) * surfaceWidth_ + size_t(within.x0);
    if (rgba == 0) std::memset(start, 0, span * sizeof(uint32_t));
    else std::fill_n(start, span, rgba);
  }
  // cairo may hold a copy of these pixels (a snapshot of the surface used as a source).
  cairo_surface_mark_dirty_rectangle(surface_.get(), within.x0, within.y0, within.x1 - within.x0,
                                     within.y1 - within.y0);
}

void CanvasSurface::beginDrawing(const PixelBox& box, bool scriptOrder) {
  drawing_ = box.intersect(bounds());
  drawingSwapped_ = !scriptOrder;
  if (drawing_.empty()) return;
  if (drawingSwapped_) swapRedBlue(storage_, surfaceWidth_ * 4, drawing_.x0, drawing_.y0, drawing_.x1, drawing_.y1);
  // Needed even without a swap, since script may have written to the pixels since cairo last
  // looked.
  cairo_surface_mark_dirty_rectangle(surface_.get(), drawing_.x0, drawing_.y0, drawing_.x1 - drawing_.x0,
                                     drawing_.y1 - drawing_.y0);
}

void CanvasSurface::finishDrawing() {
  // cairo must be done with the pixels before they are swapped back.
  cairo_surface_flush(surface_.get());
  if (!drawing_.empty() && drawingSwapped_)
    swapRedBlue(storage_, surfaceWidth_ * 4, drawing_.x0, drawing_.y0, drawing_.x1, drawing_.y1);
  // With the box cleared, a further call without beginDrawing swaps nothing.
  drawing_ = {};
  drawingSwapped_ = false;
  recoverIfBroken();
}

void CanvasSurface::save() {
  cairo_save(context_.get());
  ++saveDepth_;
}

void CanvasSurface::restore() {
  if (saveDepth_ == 0) return;
  cairo_restore(context_.get());
  --saveDepth_;
  // The restored state may have a wider clip than the cached box; save leaves the clip alone and
  // needs no such call.
  clipChanged();
}

// A cairo context in an error state ignores all later drawing; start a fresh one so one
// bad call does not end the canvas (its clip and saved states are lost with it).
void CanvasSurface::recoverIfBroken() {
  const cairo_status_t status = cairo_status(context_.get());
  if (status == CAIRO_STATUS_SUCCESS) return;
  std::fprintf(stderr, "[canvas] drawing context reset after: %s\n", cairo_status_to_string(status));
  // The new context draws into the same surface, so the pixels survive. Depth goes back to 0
  // because the new context has no saved states to restore.
  context_ = app::CairoPtr<cairo_t>::adopt(cairo_create(surface_.get()));
  saveDepth_ = 0;
  clipChanged();
}

}  // namespace tarvo::realm::canvas
