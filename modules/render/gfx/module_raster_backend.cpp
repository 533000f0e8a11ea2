/*
 * Passes raster work on to imported gfx functions, with surfaces and images known here only by
 * 32-bit handles. Sizes, colour types and memory addresses are narrowed to 32 bits on the way, and
 * integer results become bool where success is reported. The text mask setting is sent along when
 * a surface is created or wrapped.
 */
#include "module_raster_backend.h"

#include "gfx_imports.h"
#include "image.h"

#include <cstdint>

namespace tarvo::gfx {

namespace {
// Keeps only the low 32 bits, so a pointer survives only where addresses fit in them.
uint32_t address(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

uint32_t ModuleRasterBackend::createSurface(int width, int height, ColorType type) {
  return gfx_surface_create(width, height, uint32_t(type), textMask_ ? 1 : 0);
}

uint32_t ModuleRasterBackend::wrapSurface(uint32_t bufferKey, int width, int height) {
  return gfx_surface_wrap(bufferKey, width, height, textMask_ ? 1 : 0);
}

bool ModuleRasterBackend::execute(uint32_t surface, const uint8_t* commands, size_t size) {
  return gfx_execute(surface, address(commands), uint32_t(size)) != 0;
}

uint32_t ModuleRasterBackend::uploadImage(const Image& image) {
  // An image without pixels in memory returns its existing native handle, and nothing is uploaded.
  if (!image.hasPixels()) return image.nativeHandle();
  // The stride assumes tightly packed rows of four bytes per pixel.
  return gfx_image_from_pixels(image.width(), image.height(), address(image.pixels().data()),
                               uint32_t(image.width()) * 4);
}

uint32_t ModuleRasterBackend::snapshot(uint32_t surface, const IRect& area) {
  return gfx_snapshot(surface, area.left, area.top, area.width(), area.height());
}

bool ModuleRasterBackend::readPixels(uint32_t surface, const IRect& area, ColorType type, void* dst, size_t rowBytes) {
  return gfx_read_pixels(surface, area.left, area.top, area.width(), area.height(), uint32_t(type), address(dst),
                         uint32_t(rowBytes)) != 0;
}

void ModuleRasterBackend::release(uint32_t handle) { gfx_release(handle); }

void ModuleRasterBackend::setGlyphCacheLimit(uint32_t bytes) { gfx_glyph_cache_limit(bytes); }

}  // namespace tarvo::gfx
