// One canvas: its R,G,B,A premultiplied pixels and the cairo context that draws into them.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "app/CairoPtr.h"

namespace tarvo::realm::canvas {

// A device-space pixel rectangle, half-open.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  PixelBox unite(const PixelBox& other) const;
  PixelBox intersect(const PixelBox& other) const;
};

// The device box covering a user-space rectangle of `cr`, grown by `pad` pixels.
PixelBox deviceBox(cairo_t* cr, double x0, double y0, double x1, double y1, double pad);

// Width and height of a new canvas from script numbers: NaN and negatives give 0, huge
// values are clamped before any unsigned conversion. Nothing when the byte count
// overflows or cairo cannot address that many pixels.
struct CanvasSize {
  uint32_t width = 0, height = 0;
  uint64_t bytes = 0;  // width × height × 4
};
std::optional<CanvasSize> canvasSizeOf(double width, double height);

class CanvasSurface {
 public:
  // Zero-filled pixels of the given size (a 1 × 1 drawing target of its own when either
  // side is 0). Nothing when the memory cannot be had.
  static std::shared_ptr<CanvasSurface> create(const CanvasSize& size);
  ~CanvasSurface();
  CanvasSurface(const CanvasSurface&) = delete;
  CanvasSurface& operator=(const CanvasSurface&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // The bytes script sees (empty when a side is 0).
  std::span<std::byte> pixels() const { return {reinterpret_cast<std::byte*>(storage_), scriptBytes_}; }
  cairo_t* context() const { return context_.get(); }
  cairo_surface_t* target() const { return surface_.get(); }
  PixelBox bounds() const { return {0, 0, int(surfaceWidth_), int(surfaceHeight_)}; }
  // The device box the canvas's clip allows, kept from when the clip last changed (a drawing's
  // own clips within it only narrow what it touches, so the kept box still holds all of it).
  PixelBox clipBox() const { return clipBox_; }
  // Whether the clip is exactly clipBox (no clip, or one rectangle of whole pixels), so that
  // a drawing within it needs no coverage of cairo's.
  bool clipIsBox() const { return clipIsBox_; }
  // After a clip at the canvas's level (not within a drawing's saved state).
  void clipChanged();

  // Sets every pixel of `box` (within the canvas) to `rgba`, the four R,G,B,A bytes as they
  // lie in memory, without cairo; cairo is told the pixels changed.
  void fillPixels(const PixelBox& box, uint32_t rgba);

  // Brings `box` into cairo's B,G,R,A order before drawing into it; `finishDrawing` puts
  // it back in R,G,B,A. Between native calls the whole buffer is R,G,B,A, because script
  // reads and writes the array directly. `scriptOrder`: the drawing treats the colour
  // channels alike and its source has red and blue exchanged already, so the box stays as it
  // is.
  void beginDrawing(const PixelBox& box, bool scriptOrder = false);
  void finishDrawing();

  // The state stack as script sees it: unbalanced restores are ignored (cairo would
  // otherwise put the context in a permanent error state).
  void save();
  void restore();

 private:
  CanvasSurface() = default;
  void recoverIfBroken();

  uint8_t* storage_ = nullptr;
  size_t scriptBytes_ = 0;
  uint32_t width_ = 0, height_ = 0;
  uint32_t surfaceWidth_ = 0, surfaceHeight_ = 0;
  app::CairoPtr<cairo_surface_t> surface_;
  app::CairoPtr<cairo_t> context_;
  int saveDepth_ = 0;
  PixelBox drawing_;
  bool drawingSwapped_ = false;
  PixelBox clipBox_;
  bool clipIsBox_ = false;
};

// The canvas's context saved for one draw and restored as the draw ends. It keeps its own
// reference to the context it saved: a draw that breaks the context has it replaced
// (finishDrawing starts a fresh one), and the restore then goes to the broken context, which
// is let go after it, never to a context already destroyed or to the fresh one.
class SavedContext {
 public:
  explicit SavedContext(CanvasSurface& canvas) : cr_(app::CairoPtr<cairo_t>::adopt(cairo_reference(canvas.context()))) {
    cairo_save(cr_.get());
  }
  ~SavedContext() { cairo_restore(cr_.get()); }
  SavedContext(const SavedContext&) = delete;
  SavedContext& operator=(const SavedContext&) = delete;
  cairo_t* get() const { return cr_.get(); }

 private:
  app::CairoPtr<cairo_t> cr_;
};

}  // namespace tarvo::realm::canvas
