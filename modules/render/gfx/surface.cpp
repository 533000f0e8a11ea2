/*
 * Ties a native surface handle to the canvas that draws on it. The canvas encodes commands and
 * hands them to the sink, which runs them on the backend under that handle. Both factories end in
 * adopt, which turns a handle of 0 into null. Snapshots and read-backs flush first and fail when
 * the flush does.
 */
#include "surface.h"

namespace tarvo::gfx {

class Surface::Sink final : public CommandSink {
 public:
  Sink(RasterBackend* backend, uint32_t surface) : backend_(backend), surface_(surface) {}
  bool submit(const uint8_t* data, size_t size) override { return backend_->execute(surface_, data, size); }
  uint32_t uploadImage(const Image& image) override {
    uint32_t handle = backend_->uploadImage(image);
    if (handle) image.adoptNativeHandle(handle, backend_);
    return handle;
  }

 private:
  RasterBackend* backend_;
  uint32_t surface_;
};

Ref<Surface> Surface::makeRaster(RasterBackend* backend, int width, int height, ColorType type) {
  if (!backend || width <= 0 || height <= 0) return nullptr;
  return adopt(backend, backend->createSurface(width, height, type), width, height, type);
}

Ref<Surface> Surface::makeWrapped(RasterBackend* backend, uint32_t bufferKey, int width, int height) {
  if (!backend || width <= 0 || height <= 0) return nullptr;
  return adopt(backend, backend->wrapSurface(bufferKey, width, height), width, height, ColorType::kBGRA8888);
}

Ref<Surface> Surface::adopt(RasterBackend* backend, uint32_t handle, int width, int height, ColorType type) {
  if (!backend || handle == 0 || width <= 0 || height <= 0) return nullptr;
  return Ref<Surface>::adopt(new Surface(backend, handle, width, height, type));
}

// Members are built in declaration order, so sink_ must stay declared before canvas_, which keeps
// a raw pointer to it.
Surface::Surface(RasterBackend* backend, uint32_t handle, int w, int h, ColorType type)
    : backend_(backend),
      handle_(handle),
      width_(w),
      height_(h),
      type_(type),
      sink_(std::make_unique<Sink>(backend, handle)),
      canvas_(std::make_unique<RasterCanvas>(w, h, sink_.get())) {
  canvas_->surface_ = this;
}

Surface::~Surface() {
  // The canvas goes while its sink still exists and before the handle they both draw to is
  // released.
  canvas_.reset();
  backend_->release(handle_);
}

bool Surface::flush() { return canvas_->flush(); }

Ref<Image> Surface::makeImageSnapshot(const IRect& area) {
  if (!flush()) return nullptr;
  IRect r = area;
  // The image covers only the overlap: asking for x 90 to 120 of a surface 100 wide gives one 10
  // wide.
  if (!r.intersect(IRect::makeWH(width_, height_))) return nullptr;
  uint32_t image = backend_->snapshot(handle_, r);
  if (!image) return nullptr;
  Ref<Image> out = Image::makeNative(r.width(), r.height(), image);
  if (out) out->adoptNativeHandle(image, backend_);
  return out;
}

bool Surface::readPixels(const IRect& area, ColorType type, void* dst, size_t rowBytes) {
  return flush() && backend_->readPixels(handle_, area, type, dst, rowBytes);
}

}  // namespace tarvo::gfx
