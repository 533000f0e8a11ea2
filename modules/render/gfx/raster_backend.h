#pragma once

#include "geometry.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::gfx {

class Image;

// Pixel layouts of surfaces, as the native side names them.
enum class ColorType : uint32_t { kRGBA8888, kBGRA8888, kAlpha8, kRGBAF16 };

// The native rasteriser as the module sees it: the gfx_* imports. Handles are the native
// side's; 0 means failure.
class RasterBackend {
 public:
  virtual ~RasterBackend() = default;
  virtual uint32_t createSurface(int width, int height, ColorType type) = 0;
  // A surface over a realm surface buffer (premultiplied BGRA) named by its key; 0 when the
  // buffer is unknown or of another size. Backends without realm buffers have none.
  virtual uint32_t wrapSurface(uint32_t /*bufferKey*/, int /*width*/, int /*height*/) { return 0; }
  virtual bool execute(uint32_t surface, const uint8_t* commands, size_t size) = 0;
  // Creates the native copy of an image made in the module (premultiplied RGBA).
  virtual uint32_t uploadImage(const Image& image) = 0;
  virtual uint32_t snapshot(uint32_t surface, const IRect& area) = 0;
  virtual bool readPixels(uint32_t surface, const IRect& area, ColorType type, void* dst, size_t rowBytes) = 0;
  virtual void release(uint32_t handle) = 0;
  // Sets the byte limit of the native glyph cache (purged down to it at once).
  virtual void setGlyphCacheLimit(uint32_t /*bytes*/) {}
};

}  // namespace tarvo::gfx
