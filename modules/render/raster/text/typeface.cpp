/*
 * Opens one block of font bytes as both a FreeType face and a HarfBuzz face, then answers glyph
 * and metric queries from them. Loading from a path reads the whole file and joins the in-memory
 * route, where open() must succeed before a typeface is handed out. The sized HarfBuzz fonts used
 * for shaping are built separately on the shared HarfBuzz face.
 */
#include "text/typeface.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <freetype/ftsnames.h>
#include <freetype/tttables.h>
#include <hb-ot.h>

#include <fstream>
#include <iterator>

namespace tarvo::render::text {

namespace {

// Takes the OS/2 weight only within 1 to 1000; a missing table or a value such as 0 falls back to
// the bold flag, giving 700 or 400.
int weightFromOs2(const TT_OS2* os2, FT_Face face) {
  if (os2 && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) return os2->usWeightClass;
  return (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
}

}  // namespace

std::shared_ptr<Typeface> Typeface::fromBytes(FT_Library library, std::vector<uint8_t> bytes, int index) {
  if (bytes.empty()) return nullptr;
  std::shared_ptr<Typeface> typeface(new Typeface());
  typeface->bytes_ = std::move(bytes);
  if (!typeface->open(library, index)) return nullptr;
  return typeface;
}

std::shared_ptr<Typeface> Typeface::fromFile(FT_Library library, const std::string& path, int index) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return fromBytes(library, std::move(bytes), index);
}

bool Typeface::open(FT_Library library, int index) {
  FT_Face face = nullptr;
  library_ = library;
  // FreeType reads from bytes_ without copying, as does the HarfBuzz blob below, so the buffer
  // must stay unchanged while either face lives. Its declaration ahead of both faces makes it the
  // last of the three to be destroyed.
  if (FT_New_Memory_Face(library, bytes_.data(), FT_Long(bytes_.size()), index, &face) != 0) return false;
  face_.reset(face);
  // A face with neither outlines nor colour glyphs is refused; face_ already owns it, so the early
  // return releases it.
  if (!FT_IS_SCALABLE(face) && !FT_HAS_COLOR(face)) return false;
  app::TextUniquePtr<hb_blob_t> blob(hb_blob_create(reinterpret_cast<const char*>(bytes_.data()),
                                                    unsigned(bytes_.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                                    nullptr));
  // The HarfBuzz face keeps its own reference to the blob, so the local one can go at the end of
  // this function.
  hbFace_.reset(hb_face_create(blob.get(), unsigned(index)));
  unitsPerEm_ = face->units_per_EM ? face->units_per_EM : int(hb_face_get_upem(hbFace_.get()));
  family_ = face->family_name ? face->family_name : "";
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  style_.weight = weightFromOs2(os2, face);
  style_.width = (os2 && os2->usWidthClass >= 1 && os2->usWidthClass <= 9) ? os2->usWidthClass : 5;
  style_.slant = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? FontSlant::Italic : FontSlant::Upright;
  return true;
}

// Returns 0, the missing-glyph index, when the font does not map the code point.
uint32_t Typeface::glyphFor(uint32_t codePoint) const {
  hb_codepoint_t glyph = 0;
  app::TextUniquePtr<hb_font_t> font(hb_font_create(hbFace_.get()));
  return hb_font_get_nominal_glyph(font.get(), codePoint, &glyph) ? glyph : 0;
}

FontMetrics Typeface::metrics(float size) const {
  // The vertical metrics of the horizontal header, or the OS/2 typographic ones when the font
  // asks for them; bitmap-only faces scale their strike's metrics.
  FT_Face face = face_.get();
  FontMetrics m;
  const float upem = float(unitsPerEm_);
  float ascender = face->ascender, descender = face->descender, height = face->height;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // Bit 7 of fsSelection is the font's request for typographic metrics; version 0xFFFF is how
  // FreeType marks an absent OS/2 table.
  if (os2 && os2->version != 0xFFFF && (os2->fsSelection & (1 << 7))) {
    ascender = os2->sTypoAscender;
    descender = os2->sTypoDescender;
    height = float(os2->sTypoAscender - os2->sTypoDescender + os2->sTypoLineGap);
  }
  if (ascender == 0 && descender == 0 && os2 && os2->version != 0xFFFF) {
    ascender = os2->usWinAscent;
    // usWinDescent counts downwards as positive, so it is negated to match the other descenders.
    // The height then equals ascent plus descent, which leaves no leading.
    descender = -float(os2->usWinDescent);
    height = ascender - descender;
  }
  const float scale = size / upem;
  // Font units point up and the result points down, hence the sign changes. With 1000 units per
  // em, size 20, ascender 800, descender -200 and height 1200, ascent is -16, descent 4 and
  // leading 4.
  m.ascent = -ascender * scale;
  m.descent = -descender * scale;
  m.leading = (height - (ascender - descender)) * scale;
  if (face->underline_thickness > 0) {
    m.underlinePosition = -float(face->underline_position) * scale;
    m.underlineThickness = float(face->underline_thickness) * scale;
  } else {
    // Without a usable thickness the underline follows the size alone: at size 18 it sits 2 pixels
    // below the baseline and is 1 pixel thick.
    m.underlinePosition = size / 9;
    m.underlineThickness = size / 18;
  }
  if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    m.strikeoutPosition = -float(os2->yStrikeoutPosition) * scale;
    m.strikeoutThickness = float(os2->yStrikeoutSize) * scale;
  } else {
    m.strikeoutPosition = m.ascent * 0.35f;
    m.strikeoutThickness = m.underlineThickness;
  }
  return m;
}

app::TextUniquePtr<hb_font_t> makeHbFont(const Typeface& typeface, float size,
                                         const std::vector<FontVariation>& variations) {
  return makeHbFont(typeface, size, variations, kHbUnitsPerPixel, 0);
}

app::TextUniquePtr<hb_font_t> makeHbFont(const Typeface& typeface, float size,
                                         const std::vector<FontVariation>& variations, float unitsPerPixel,
                                         unsigned ppem) {
  // The font reaches the typeface's bytes through this face, so the typeface must outlive it.
  app::TextUniquePtr<hb_font_t> font(hb_font_create(typeface.hbFace()));
  const double scaled = std::round(double(size) * double(unitsPerPixel));
  // Clamping comes before the cast because converting an out-of-range double to int is undefined.
  // At 65,536 units per pixel, size 32,000 gives 2,097,152,000, which still fits, while 32,768
  // would not.
  const int scale =
      int(std::clamp(scaled, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
  hb_font_set_scale(font.get(), scale, scale);
  if (ppem > 0) hb_font_set_ppem(font.get(), ppem, ppem);
  if (!variations.empty()) {
    std::vector<hb_variation_t> values;
    for (const auto& v : variations) {
      // A tag is built from exactly four characters, so an axis name of another length is skipped
      // and the remaining variations still apply.
      if (v.axis.size() != 4) continue;
      values.push_back({HB_TAG(v.axis[0], v.axis[1], v.axis[2], v.axis[3]), v.value});
    }
    hb_font_set_variations(font.get(), values.data(), unsigned(values.size()));
  }
  return font;
}

}  // namespace tarvo::render::text
