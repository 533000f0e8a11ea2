/*
 * Turns a FreeType glyph into segments of a gfx::Path. The face is first put at the wanted
 * variation coordinates, the glyph is loaded into the face's slot in font units, synthetic bold
 * and slant change that slot's outline in place, and FreeType then walks it through four callbacks
 * that write to the path by way of a Sink. The typeface's face is changed along the way:
 * coordinates, transform and slot stay as the last call left them.
 */
#include "text/glyph_outline.h"

#include <freetype/ftmm.h>
#include <freetype/ftoutln.h>

#include <algorithm>
#include <cmath>

namespace tarvo::render::text {

void applyVariations(const Typeface& typeface, const std::vector<std::pair<uint32_t, float>>& coordinates) {
  FT_Face face = typeface.ftFace();
  if (!face || !FT_HAS_MULTIPLE_MASTERS(face)) return;
  FT_MM_Var* axes = nullptr;
  if (FT_Get_MM_Var(face, &axes) != 0) return;
  std::vector<FT_Fixed> coords(axes->num_axis);
  for (FT_UInt a = 0; a < axes->num_axis; ++a) {
    coords[a] = axes->axis[a].def;
    for (const auto& [tag, value] : coordinates) {
      if (axes->axis[a].tag == tag) {
        // Design coordinates are 16.16 fixed point, so 650 becomes 42598400. The inner loop does
        // not stop at a match: of two entries with the same tag, the later one wins.
        coords[a] = std::clamp(FT_Fixed(value * 65536.0f), axes->axis[a].minimum, axes->axis[a].maximum);
      }
    }
  }
  FT_Set_Var_Design_Coordinates(face, axes->num_axis, coords.data());
  FT_Done_MM_Var(typeface.library(), axes);
}

namespace {

struct Sink {
  gfx::Path* path;
  float scale, x, y;
  bool open = false;
  // Font units have y up and the path y down, so y is subtracted. At 16 pixels on a 1000-unit em
  // the scale is 0.016, and a point 500 units up from a pen at y = 20 lands at 12.
  float px(const FT_Vector* v) const { return x + float(v->x) * scale; }
  float py(const FT_Vector* v) const { return y - float(v->y) * scale; }
};

int moveTo(const FT_Vector* to, void* user) {
  auto* s = static_cast<Sink*>(user);
  // FreeType reports where a contour starts but not where it ends, so the next start closes the
  // one before, and appendGlyphOutline closes the last.
  if (s->open) s->path->close();
  s->path->moveTo(s->px(to), s->py(to));
  s->open = true;
  return 0;
}
int lineTo(const FT_Vector* to, void* user) {
  auto* s = static_cast<Sink*>(user);
  s->path->lineTo(s->px(to), s->py(to));
  return 0;
}
int conicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* s = static_cast<Sink*>(user);
  s->path->quadTo(s->px(c), s->py(c), s->px(to), s->py(to));
  return 0;
}
int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<Sink*>(user);
  s->path->cubicTo(s->px(c1), s->py(c1), s->px(c2), s->py(c2), s->px(to), s->py(to));
  return 0;
}

}  // namespace

bool appendGlyphOutline(const Typeface& typeface, float size, uint32_t glyph,
                        const std::vector<std::pair<uint32_t, float>>& coordinates, float x, float y, gfx::Path* path,
                        bool embolden, bool oblique) {
  FT_Face face = typeface.ftFace();
  // Written as a negation so that a NaN size is refused too.
  if (!face || !(size > 0) || !std::isfinite(size) || typeface.unitsPerEm() <= 0) return false;
  applyVariations(typeface, coordinates);
  // Outlines in font units, scaled here: exact at any size, and no hinting. The face is
  // shared with the glyph cache, whose sub-pixel phase shift must not move them.
  FT_Set_Transform(face, nullptr, nullptr);
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return false;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  // In font units: a 64th of the em (as the glyph cache), and x slanted by a quarter of y (y up).
  if (embolden) FT_Outline_Embolden(&face->glyph->outline, FT_Pos(typeface.unitsPerEm() / 64));
  if (oblique) {
    FT_Matrix shear{0x10000, 0x4000, 0, 0x10000};
    FT_Outline_Transform(&face->glyph->outline, &shear);
  }
  static const FT_Outline_Funcs funcs{moveTo, lineTo, conicTo, cubicTo, 0, 0};
  Sink sink{path, size / float(typeface.unitsPerEm()), x, y};
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink) != 0) return false;
  if (sink.open) path->close();
  return true;
}

}  // namespace tarvo::render::text
