// The native typefaces as the module imports them (wasm32 only): faces opened from font bytes
// or the system's default, family names, glyph ids, glyph advances and bounds, font metrics and
// the device handle glyph runs draw a face by. A stale handle or a span outside memory traps.
#pragma once

#include <cstdint>

#define TARVO_TYPEFACE_IMPORT(name) __attribute__((import_module("env"), import_name(#name)))

extern "C" {
// A face from font bytes (copied); 0 when they are not a font.
TARVO_TYPEFACE_IMPORT(gfx_typeface_make) uint32_t gfx_typeface_make(uint32_t bytes, uint32_t length);
// The system's default face; 0 when the system has none.
TARVO_TYPEFACE_IMPORT(gfx_typeface_default) uint32_t gfx_typeface_default();
// The family name (UTF-8) to take with gfx_codec_take; into infoOut 4 u32: its length, the
// face's weight, width and slant.
TARVO_TYPEFACE_IMPORT(gfx_typeface_family) uint32_t gfx_typeface_family(uint32_t typeface, uint32_t infoOut);
// count code points (u32) → count glyph ids (u16, 0 where the face has none); returns count.
TARVO_TYPEFACE_IMPORT(gfx_typeface_glyphs)
uint32_t gfx_typeface_glyphs(uint32_t typeface, uint32_t codePoints, uint32_t count, uint32_t glyphsOut);
// Advances (f32 each, unless widthsOut is 0; the outlines' own, not rounded) and ink bounds
// (4 f32 each from the pen, whole pixels up to size 256; unless boundsOut is 0) of count u16
// glyph ids at a size and horizontal scale (a skew does not change them), grown as a synthetic
// bold with embolden; 0
// for a size that is not a positive number or a scale or skew that is not finite.
TARVO_TYPEFACE_IMPORT(gfx_typeface_measure)
uint32_t gfx_typeface_measure(uint32_t typeface, double size, double scaleX, double skewX, uint32_t embolden,
                              uint32_t glyphs, uint32_t count, uint32_t widthsOut, uint32_t boundsOut);
// 11 f32: ascent, descent, leading, underline thickness and position, strikeout thickness and
// position, the face's bounds (left, top, right, bottom); 0 as above.
TARVO_TYPEFACE_IMPORT(gfx_typeface_metrics) uint32_t gfx_typeface_metrics(uint32_t typeface, double size, uint32_t out);
// (left, right) f32 pairs of where each glyph's outline crosses the band between top and bottom
// (y down, from the baseline), pens at positions (x, y f32 each), glyphs without ink there giving
// none; the bytes wait for gfx_codec_take, their length into lengthOut; 0 for an unusable font.
TARVO_TYPEFACE_IMPORT(gfx_typeface_intercepts)
uint32_t gfx_typeface_intercepts(uint32_t typeface, double size, double scaleX, double skewX, uint32_t glyphs,
                                 uint32_t count, uint32_t positions, double top, double bottom, uint32_t lengthOut);
TARVO_TYPEFACE_IMPORT(gfx_typeface_device) uint32_t gfx_typeface_device(uint32_t typeface);
TARVO_TYPEFACE_IMPORT(gfx_typeface_release) void gfx_typeface_release(uint32_t typeface);
}

#undef TARVO_TYPEFACE_IMPORT
