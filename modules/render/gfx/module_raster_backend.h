// The RasterBackend of the module build: every call is one gfx_* import.
#pragma once

#include "raster_backend.h"

namespace tarvo::gfx {

class ModuleRasterBackend final : public RasterBackend {
 public:
  // Surfaces made from now on take the text-mask property set (true) or the default set;
  // surfaces made before keep theirs.
  void setTextMask(bool on) { textMask_ = on; }
  bool textMask() const { return textMask_; }
  uint32_t createSurface(int width, int height, ColorType type) override;
  uint32_t wrapSurface(uint32_t bufferKey, int width, int height) override;
  bool execute(uint32_t surface, const uint8_t* commands, size_t size) override;
  uint32_t uploadImage(const Image& image) override;
  uint32_t snapshot(uint32_t surface, const IRect& area) override;
  bool readPixels(uint32_t surface, const IRect& area, ColorType type, void* dst, size_t rowBytes) override;
  void release(uint32_t handle) override;
  void setGlyphCacheLimit(uint32_t bytes) override;

 private:
  bool textMask_ = false;
};

}  // namespace tarvo::gfx
