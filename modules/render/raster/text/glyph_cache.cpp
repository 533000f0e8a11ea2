#include "text/glyph_cache.h"

#include <freetype/ftbitmap.h>
#include <freetype/ftglyph.h>
#include <freetype/ftmm.h>
#include <freetype/ftoutln.h>

#include <algorithm>

#include <cmath>
#include <cstring>

namespace tarvo::render::text {

const GlyphMask* GlyphCache::mask(const std::shared_ptr<Typeface>& typeface, float size, uint32_t glyph, int phase,
                                  const std::vector<FontVariation>& variations, const GlyphLook& look) {
  std::vector<std::pair<uint32_t, float>> coordinates;
  for (const auto& v : variations) {
    if (v.axis.size() == 4) coordinates.emplace_back(FT_MAKE_TAG(v.axis[0], v.axis[1], v.axis[2], v.axis[3]), v.value);
  }
  return mask(typeface, size, glyph, phase, coordinates, look);
}

bool GlyphCache::hasColorStrikes(const Typeface& typeface) {
  FT_Face face = typeface.ftFace();
  return face && FT_HAS_COLOR(face) && face->num_fixed_sizes > 0;
}

const GlyphMask* GlyphCache::mask(const std::shared_ptr<Typeface>& typeface, float size, uint32_t glyph, int phase,
                                  const std::vector<std::pair<uint32_t, float>>& coordinates,
                                  const GlyphLook& look) {
  GlyphTransform upright;
  upright.sizeX = upright.sizeY = size;
  return mask(typeface, upright, glyph, phase, 0, coordinates, look);
}

const GlyphMask* GlyphCache::mask(const std::shared_ptr<Typeface>& typeface, const GlyphTransform& transform,
                                  uint32_t glyph, int phaseX, int phaseY,
                                  const std::vector<std::pair<uint32_t, float>>& coordinates, const GlyphLook& look) {
  if (!typeface) return nullptr;
  std::array<uint32_t, 6> bits{};
  const float fields[6] = {transform.sizeX, transform.sizeY, transform.xx, transform.xy, transform.yx, transform.yy};
  std::memcpy(bits.data(), fields, sizeof fields);
  // Hinting and the phase down belong to glyphs on the axes and off them respectively.
  GlyphLook used = look;
  if (!transform.axisAligned()) used.hinting = used.normalHinting = false;
  if (transform.axisAligned()) phaseY = 0;
  if (!used.hinting) used.normalHinting = false;
  const Key key{typeface.get(), bits, glyph, phaseX + kPhases * phaseY, coordinates, used};
  if (auto it = entries_.find(key); it != entries_.end()) {
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return it->second.mask.get();
  }
  auto rendered = render(*typeface, transform, glyph, phaseX, phaseY, coordinates, used);
  if (!rendered) return nullptr;
  bytes_ += rendered->pixels.size();
  uses_.push_front(key);
  auto& entry = entries_[key];
  entry.typeface = typeface;
  entry.mask = std::move(rendered);
  entry.use = uses_.begin();
  const GlyphMask* result = entry.mask.get();
  // Evict the least recently used, never the one just made.
  evict(1);
  return result;
}

void GlyphCache::setByteLimit(size_t maxBytes) {
  maxBytes_ = maxBytes;
  evict(0);
}

void GlyphCache::evict(size_t keep) {
  while (bytes_ > maxBytes_ && uses_.size() > keep) {
    auto last = std::prev(uses_.end());
    auto victim = entries_.find(*last);
    bytes_ -= victim->second.mask->pixels.size();
    entries_.erase(victim);
    uses_.erase(last);
  }
}

std::unique_ptr<GlyphMask> GlyphCache::render(const Typeface& typeface, const GlyphTransform& transform,
                                              uint32_t glyph, int phaseX, int phaseY,
                                              const std::vector<std::pair<uint32_t, float>>& variations,
                                              const GlyphLook& look) const {
  FT_Face face = typeface.ftFace();
  const float size = transform.sizeY;
  if (!face || !(size > 0) || !(transform.sizeX > 0)) return nullptr;
  // The face is shared: set its variation coordinates for this glyph, the default instance
  // when the style names none.
  if (FT_HAS_MULTIPLE_MASTERS(face)) {
    FT_MM_Var* axes = nullptr;
    if (FT_Get_MM_Var(face, &axes) == 0) {
      std::vector<FT_Fixed> coords(axes->num_axis);
      for (FT_UInt a = 0; a < axes->num_axis; ++a) {
        coords[a] = axes->axis[a].def;
        for (const auto& [tag, value] : variations) {
          if (axes->axis[a].tag == tag) {
            coords[a] = std::clamp(FT_Fixed(value * 65536.0f), axes->axis[a].minimum, axes->axis[a].maximum);
          }
        }
      }
      FT_Set_Var_Design_Coordinates(face, axes->num_axis, coords.data());
      FT_Done_MM_Var(typeface.library(), axes);
    }
  }
  float scale = 1;
  FT_Int32 flags = !look.hinting ? FT_LOAD_NO_HINTING : look.normalHinting ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_LIGHT;
  if (FT_HAS_COLOR(face) && face->num_fixed_sizes > 0) {
    // Colour bitmap strikes: the strike nearest above the size, drawn scaled.
    int best = 0;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
      const float ppem = float(face->available_sizes[i].y_ppem) / 64.0f;
      const float bestPpem = float(face->available_sizes[best].y_ppem) / 64.0f;
      if ((ppem >= size && (bestPpem < size || ppem < bestPpem)) || (bestPpem < size && ppem > bestPpem)) best = i;
    }
    if (FT_Select_Size(face, best) != 0) return nullptr;
    scale = size / (float(face->available_sizes[best].y_ppem) / 64.0f);
    flags = FT_LOAD_COLOR;
    FT_Set_Transform(face, nullptr, nullptr);
  } else {
    // Sizes in 26.6 and the matrix in 16.16 are cut, not rounded, as Skia hands them over.
    if (FT_Set_Char_Size(face, FT_F26Dot6(double(transform.sizeX) * 64), FT_F26Dot6(double(size) * 64), 72, 72) != 0)
      return nullptr;
    // FreeType's y runs up: the matrix's skews change sign, and so does the phase down.
    FT_Vector delta{FT_Pos(phaseX * 64 / kPhases), FT_Pos(-phaseY * 64 / kPhases)};
    auto fixed = [](float v) { return FT_Fixed(double(v) * 65536.0); };
    FT_Matrix matrix{fixed(transform.xx), fixed(-transform.xy), fixed(-transform.yx), fixed(transform.yy)};
    // A synthetic italic slants x by a quarter of y before the outline is turned.
    FT_Matrix oblique{0x10000, 0x4000, 0, 0x10000};
    if (look.oblique) FT_Matrix_Multiply(&matrix, &oblique);
    FT_Set_Transform(face, look.oblique ? &oblique : &matrix, &delta);
    flags |= FT_LOAD_NO_BITMAP;
  }
  if (FT_Load_Glyph(face, glyph, flags) != 0) return nullptr;
  FT_GlyphSlot slot = face->glyph;
  if (look.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // A 64th of the size: the growth that matches the reference's synthetic bold best.
    FT_Outline_Embolden(&slot->outline, FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 64);
  }
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return nullptr;
  const FT_Bitmap& bitmap = slot->bitmap;
  auto mask = std::make_unique<GlyphMask>();
  mask->left = slot->bitmap_left;
  mask->top = -slot->bitmap_top;
  mask->width = int(bitmap.width);
  mask->height = int(bitmap.rows);
  mask->scale = scale;
  if (mask->width == 0 || mask->height == 0) return mask;
  if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
    // FreeType's colour bitmaps are premultiplied BGRA; keep them as premultiplied RGBA.
    mask->color = true;
    mask->pixels.resize(size_t(mask->width) * size_t(mask->height) * 4);
    for (int y = 0; y < mask->height; ++y) {
      const uint8_t* src = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
      uint8_t* dst = mask->pixels.data() + size_t(y) * size_t(mask->width) * 4;
      for (int x = 0; x < mask->width; ++x) {
        dst[4 * x + 0] = src[4 * x + 2];
        dst[4 * x + 1] = src[4 * x + 1];
        dst[4 * x + 2] = src[4 * x + 0];
        dst[4 * x + 3] = src[4 * x + 3];
      }
    }
    return mask;
  }
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return nullptr;
  mask->pixels.resize(size_t(mask->width) * size_t(mask->height));
  for (int y = 0; y < mask->height; ++y) {
    std::memcpy(mask->pixels.data() + size_t(y) * size_t(mask->width), bitmap.buffer + ptrdiff_t(y) * bitmap.pitch,
                size_t(mask->width));
  }
  return mask;
}

std::optional<GlyphTransform> splitGlyphMatrix(float a, float b, float c, float d) {
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return std::nullopt;
  constexpr float kNearlyZero = 1.0f / 4096;
  GlyphTransform t;
  if (b != 0 || c != 0 || a < 0 || d < 0) {
    // The turn G with G·(a, c) on the positive x axis; G·A keeps the sizes on its diagonal.
    const float h = std::hypot(a, c);
    if (!(h > kNearlyZero)) return std::nullopt;
    const float cosine = a / h, sine = -c / h;
    t.sizeX = std::fabs(cosine * a - sine * c);
    t.sizeY = std::fabs(sine * b + cosine * d);
    if (!(t.sizeX > kNearlyZero) || !(t.sizeY > kNearlyZero)) return std::nullopt;
    t.xx = a / t.sizeX;
    t.xy = b / t.sizeY;
    t.yx = c / t.sizeX;
    t.yy = d / t.sizeY;
  } else {
    if (!(a > kNearlyZero) || !(d > kNearlyZero)) return std::nullopt;
    t.sizeX = a;
    t.sizeY = d;
  }
  return t;
}

GlyphPlacement placeOnPhase(double penX) {
  const long quarters = std::lround(penX * GlyphCache::kPhases);
  const long whole = quarters >= 0 ? quarters / GlyphCache::kPhases
                                   : -((-quarters + GlyphCache::kPhases - 1) / GlyphCache::kPhases);
  return {whole, int(quarters - whole * GlyphCache::kPhases)};
}

}  // namespace tarvo::render::text
