// The native paragraph engine as the module imports it (wasm32 only): font collections,
// paragraphs built from the byte form of raster/text/paragraph_wire.h, layout, queries and the
// paragraph's drawing as a serialised picture. Results wait natively until the module copies
// them with gfx_codec_take. A stale handle, a span outside memory or malformed paragraph data
// traps with a message.
#pragma once

#include <cstdint>

#define TARVO_PARAGRAPH_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))

extern "C" {
// A font collection; with systemFonts, families not registered are found among the system's.
TARVO_PARAGRAPH_IMPORT(gfx_fonts_create) uint32_t gfx_fonts_create(uint32_t systemFonts);
// Registers font bytes under a family (the font's own name when empty); 0 when not a font.
TARVO_PARAGRAPH_IMPORT(gfx_fonts_register)
uint32_t gfx_fonts_register(uint32_t fonts, uint32_t bytes, uint32_t length, uint32_t family, uint32_t familyLength);
TARVO_PARAGRAPH_IMPORT(gfx_fonts_register_face)
uint32_t gfx_fonts_register_face(uint32_t fonts, uint32_t typeface, uint32_t family, uint32_t familyLength);
TARVO_PARAGRAPH_IMPORT(gfx_fonts_fallback) uint32_t gfx_fonts_fallback(uint32_t fonts, uint32_t enabled);
TARVO_PARAGRAPH_IMPORT(gfx_paragraph_build)
uint32_t gfx_paragraph_build(uint32_t fonts, uint32_t data, uint32_t length);
TARVO_PARAGRAPH_IMPORT(gfx_paragraph_layout) uint32_t gfx_paragraph_layout(uint32_t paragraph, double width);
// A query's result bytes: their length into lengthOut, the handle to take them by as result.
TARVO_PARAGRAPH_IMPORT(gfx_paragraph_query)
uint32_t gfx_paragraph_query(uint32_t paragraph, uint32_t kind, double x, double y, uint32_t i, uint32_t j,
                             uint32_t lengthOut);
// The paragraph's draws at (x, y) as a serialised picture, taken as a query's result; 0 when
// they cannot be serialised.
TARVO_PARAGRAPH_IMPORT(gfx_paragraph_picture)
uint32_t gfx_paragraph_picture(uint32_t paragraph, double x, double y, double pixelScale, uint32_t lengthOut);
// Releases a paragraph or a font collection.
TARVO_PARAGRAPH_IMPORT(gfx_paragraph_release) void gfx_paragraph_release(uint32_t handle);
}

#undef TARVO_PARAGRAPH_IMPORT
