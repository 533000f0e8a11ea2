// The native drawing layer as the module imports it (wasm32 only). Addresses are module
// addresses; handles are the native side's, 0 meaning failure. A stale or foreign handle, or
// a span outside memory, traps with a message instead of returning.
#pragma once

#include <cstdint>

#define TARVO_GFX_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))

extern "C" {

// textMask (0 or 1) picks the surface property set the surface is made with: the text-mask set
// (glyph masks as rasterised) or the default set (glyph coverage under text gamma 1.4).
TARVO_GFX_IMPORT(gfx_surface_create)
uint32_t gfx_surface_create(int32_t width, int32_t height, uint32_t colorType, uint32_t textMask);
// Draws into a realm surface buffer named by its key; 0 unless the buffer has this size.
TARVO_GFX_IMPORT(gfx_surface_wrap)
uint32_t gfx_surface_wrap(uint32_t bufferKey, int32_t width, int32_t height, uint32_t textMask);
// Runs the command buffer at [commands, commands + size) into the surface; 1 when done.
TARVO_GFX_IMPORT(gfx_execute) uint32_t gfx_execute(uint32_t surface, uint32_t commands, uint32_t size);
// A native image of an area of the surface; 0 when the area misses it.
TARVO_GFX_IMPORT(gfx_snapshot)
uint32_t gfx_snapshot(uint32_t surface, int32_t x, int32_t y, int32_t width, int32_t height);
// Copies an area of the surface into module memory; 1 when done, 0 when the area misses it.
TARVO_GFX_IMPORT(gfx_read_pixels)
uint32_t gfx_read_pixels(uint32_t surface, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colorType,
                         uint32_t dst, uint32_t rowBytes);
// A native copy of premultiplied RGBA pixels in module memory.
TARVO_GFX_IMPORT(gfx_image_from_pixels)
uint32_t gfx_image_from_pixels(int32_t width, int32_t height, uint32_t pixels, uint32_t rowBytes);
TARVO_GFX_IMPORT(gfx_release) void gfx_release(uint32_t handle);
// Sets the byte limit of the instance's glyph cache, which purges down to it at once.
TARVO_GFX_IMPORT(gfx_glyph_cache_limit) void gfx_glyph_cache_limit(uint32_t bytes);
}

#undef TARVO_GFX_IMPORT
