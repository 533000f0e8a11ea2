// Glyph runs of a decoded buffer made drawable before the bands run.
#pragma once

#include "command_decoder.h"

#include "text/glyph_cache.h"
#include "text/glyph_gamma.h"

namespace tarvo::raster {

// Device sizes above this draw glyphs from their outlines, as masks of that size would be
// large and rarely reused.
inline constexpr float kMaxMaskGlyphSize = 256;

// Replaces every glyph run of the buffer, on one thread (faces and the cache are not shared
// between threads), with what the bands draw: a run under a matrix that keeps glyphs upright
// at one scale, filled without a mask filter, keeps its op with its coverage in device pixels
// from the glyph cache (glyph masks at quarter-pixel phases, composited glyph over glyph);
// any other run becomes a path of the glyphs' outlines. Glyphs of colour bitmap strikes become
// image draws of their bitmaps at the paint's alpha. Device coverage is kept within limit.
// With a gamma (the surface's text gamma), each glyph's coverage is corrected by the table of
// the paint colour's luminance before the glyphs are composited.
void prepareGlyphRuns(DecodedBuffer& buffer, render::text::GlyphCache& cache, const gfx::IRect& limit,
                      const render::text::GlyphMaskGamma* gamma = nullptr);

// Whether the buffer still holds glyph runs without their device coverage.
bool hasUnpreparedGlyphRuns(const DecodedBuffer& buffer);

}  // namespace tarvo::raster
