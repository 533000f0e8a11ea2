// Glyph outlines as drawing-layer paths, for glyphs drawn at sizes or under matrices that
// masks do not serve (rotation, skew, perspective, strokes, blurs, very large sizes).
#pragma once

#include "text/typeface.h"

#include "gfx/path.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tarvo::render::text {

// Sets the face's variation coordinates: each axis named in coordinates (tag, value) is held
// to its range, the others take their defaults. Nothing for faces without variations.
void applyVariations(const Typeface& typeface, const std::vector<std::pair<uint32_t, float>>& coordinates);

// Appends the glyph's outline, unhinted, at size (pixels per em) with its pen at (x, y) and
// y down, grown (embolden) and slanted (oblique) as the glyph cache draws synthetic styles.
// False when the glyph has no outline (a bitmap glyph, a bad id).
bool appendGlyphOutline(const Typeface& typeface, float size, uint32_t glyph,
                        const std::vector<std::pair<uint32_t, float>>& coordinates, float x, float y, gfx::Path* path,
                        bool embolden = false, bool oblique = false);

}  // namespace tarvo::render::text
