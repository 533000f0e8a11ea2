#pragma once

#include "command_encoder.h"
#include "raster_backend.h"

#include <memory>

namespace tarvo::gfx {

// A raster surface: its pixels live natively, its canvas encodes commands here. Snapshots
// and read-backs flush first, so they see everything drawn so far.
class Surface : public RefCounted {
 public:
  // Null when the backend cannot make the surface.
  static Ref<Surface> makeRaster(RasterBackend* backend, int width, int height, ColorType type = ColorType::kRGBA8888);
  // Draws straight into the realm surface buffer with this key (BGRA8888); null when the
  // backend cannot wrap it.
  static Ref<Surface> makeWrapped(RasterBackend* backend, uint32_t bufferKey, int width, int height);
  // A surface over a native surface made elsewhere; it takes over the handle (released with
  // it). Null when the handle is 0.
  static Ref<Surface> adopt(RasterBackend* backend, uint32_t handle, int width, int height, ColorType type);
  ~Surface() override;

  int width() const { return width_; }
  int height() const { return height_; }
  ColorType colorType() const { return type_; }
  uint32_t nativeHandle() const { return handle_; }
  Canvas* getCanvas() { return canvas_.get(); }
  // Changes whenever the surface is drawn to, so a snapshot kept by its generation knows
  // when it is stale; unique across the drawing layer's surfaces.
  uint32_t generationID() const { return canvas_->contentGeneration(); }
  // Hands the pending commands to the native side (the end of a frame).
  bool flush();
  Ref<Image> makeImageSnapshot() { return makeImageSnapshot(IRect::makeWH(width_, height_)); }
  Ref<Image> makeImageSnapshot(const IRect& area);
  bool readPixels(const IRect& area, ColorType type, void* dst, size_t rowBytes);
  // A surface like this one (same backend and colour type), of another size.
  Ref<Surface> makeSurface(int width, int height) { return makeRaster(backend_, width, height, type_); }
  // The native side that holds its pixels (surfaces of one backend can draw each other).
  RasterBackend* backend() const { return backend_; }

 private:
  class Sink;
  Surface(RasterBackend* backend, uint32_t handle, int w, int h, ColorType type);
  RasterBackend* backend_;
  uint32_t handle_;
  int width_, height_;
  ColorType type_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<RasterCanvas> canvas_;
};

}  // namespace tarvo::gfx
