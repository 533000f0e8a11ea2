/*
 * Finds glyph masks and renders missing ones with FreeType, within a byte budget. A lookup first
 * resolves a strike, then goes through entry() to that strike's recent slots, its mask table and
 * finally render(). Strikes own their entries, but one order of use links the entries of all
 * strikes, so making a mask in one strike can evict from another. Strikes emptied that way stay
 * until a new strike is made or the byte limit is set, which keeps a caller's strike pointer good
 * across evictions.
 */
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
  return mask(typeface, size, glyph, phase, variationCoordinates(variations), look);
}

// The order of the list is kept and is part of the strike key, so the same axes listed in another
// order name another strike. The name "wght" packs to 0x77676874, first character highest, which
// is how FreeType numbers its axis tags.
std::vector<std::pair<uint32_t, float>> variationCoordinates(const std::vector<FontVariation>& variations) {
  std::vector<std::pair<uint32_t, float>> coordinates;
  for (const auto& v : variations) {
    if (v.axis.size() == 4) coordinates.emplace_back(FT_MAKE_TAG(v.axis[0], v.axis[1], v.axis[2], v.axis[3]), v.value);
  }
  return coordinates;
}

// The same test picks the colour branch in render(), so the two must change together.
bool GlyphCache::hasColorStrikes(const Typeface& typeface) {
  FT_Face face = typeface.ftFace();
  return face && FT_HAS_COLOR(face) && face->num_fixed_sizes > 0;
}

const GlyphMask* GlyphCache::mask(const std::shared_ptr<Typeface>& typeface, float size, uint32_t glyph, int phase,
                                  const std::vector<std::pair<uint32_t, float>>& coordinates, const GlyphLook& look) {
  Strike* found = strike(typeface, size, coordinates, look);
  return found ? mask(*found, glyph, phase, 0) : nullptr;
}

const GlyphMask* GlyphCache::mask(const std::shared_ptr<Typeface>& typeface, const GlyphTransform& transform,
                                  uint32_t glyph, int phaseX, int phaseY,
                                  const std::vector<std::pair<uint32_t, float>>& coordinates, const GlyphLook& look) {
  Strike* found = strike(typeface, transform, coordinates, look);
  return found ? mask(*found, glyph, phaseX, phaseY) : nullptr;
}

// GlyphLook has no equality of its own: two looks are equal when neither sorts before the other.
bool GlyphCache::StrikeKey::operator==(const StrikeKey& o) const {
  return typeface == o.typeface && transform == o.transform && coordinates == o.coordinates && !(look < o.look) &&
         !(o.look < look);
}

size_t GlyphCache::StrikeKeyHash::operator()(const StrikeKey& k) const {
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(k.typeface));
  auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001b3ull + (h >> 29); };
  for (uint32_t bits : k.transform) mix(bits);
  for (const auto& [tag, value] : k.coordinates) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    mix(uint64_t(tag) << 32 | bits);
  }
  // The four flags take bits 0 to 3, so each combination mixes in a different value.
  mix(uint64_t(k.look.hinting) | uint64_t(k.look.normalHinting) << 1 | uint64_t(k.look.embolden) << 2 |
      uint64_t(k.look.oblique) << 3);
  return size_t(h);
}

// The matrix stays the identity, so this shares its strikes with callers that pass an upright
// transform of the same size.
GlyphCache::Strike* GlyphCache::strike(const std::shared_ptr<Typeface>& typeface, float size,
                                       const std::vector<std::pair<uint32_t, float>>& coordinates,
                                       const GlyphLook& look) {
  GlyphTransform upright;
  upright.sizeX = upright.sizeY = size;
  return strike(typeface, upright, coordinates, look);
}

GlyphCache::Strike* GlyphCache::strike(const std::shared_ptr<Typeface>& typeface, const GlyphTransform& transform,
                                       const std::vector<std::pair<uint32_t, float>>& coordinates,
                                       const GlyphLook& look) {
  if (!typeface) return nullptr;
  StrikeKey key{typeface.get(), {}, coordinates, look};
  const float fields[6] = {transform.sizeX, transform.sizeY, transform.xx, transform.xy, transform.yx, transform.yy};
  // The transform is keyed by its float bits, so sizes that differ in the last bit get separate
  // strikes.
  std::memcpy(key.transform.data(), fields, sizeof fields);
  // Hinting belongs to glyphs on the axes.
  if (!transform.axisAligned()) key.look.hinting = key.look.normalHinting = false;
  // render() ignores normalHinting when hinting is off; clearing it lets both settings share one
  // strike.
  if (!key.look.hinting) key.look.normalHinting = false;
  if (auto it = strikes_.find(key); it != strikes_.end()) return it->second.get();
  auto made = std::make_unique<Strike>();
  made->typeface_ = typeface;
  made->transform_ = transform;
  made->coordinates_ = coordinates;
  // The adjusted look, not the caller's: render() reads its hinting from here and must agree with
  // the key.
  made->look_ = key.look;
  Strike* result = made.get();
  strikes_.emplace(std::move(key), std::move(made));
  // The new strike has no masks yet, so it would be swept away itself were it not passed as the
  // one to keep.
  dropEmptyStrikes(result);
  return result;
}

const GlyphMask* GlyphCache::mask(Strike& strike, uint32_t glyph, int phaseX, int phaseY) {
  Strike::Entry* found = entry(strike, glyph, phaseX, phaseY);
  return found ? found->mask.get() : nullptr;
}

std::shared_ptr<const GlyphMask> GlyphCache::sharedMask(Strike& strike, uint32_t glyph, int phaseX, int phaseY) {
  Strike::Entry* found = entry(strike, glyph, phaseX, phaseY);
  return found ? found->mask : nullptr;
}

// Reached from entry() when the recent slot holds another key. The table decides what is cached;
// the slot is just a shortcut and is overwritten on both successful paths.
GlyphCache::Strike::Entry* GlyphCache::findOrMake(Strike& strike, uint64_t key, uint32_t glyph, int phaseX,
                                                  int phaseY) {
  Strike::Recent& recent = strike.recent_[Strike::recentSlot(key)];
  if (auto it = strike.masks_.find(key); it != strike.masks_.end()) {
    touch(it->second);
    recent = {key, &it->second};
    return &it->second;
  }
  auto rendered = render(strike, glyph, phaseX, phaseY);
  // A failed render leaves no entry, so the next lookup of this glyph tries again.
  if (!rendered) return nullptr;
  bytes_ += rendered->pixels.size();
  // An unordered_map keeps its elements in place when it rehashes, so the recent slots, the order
  // links and place.owner can point into the entry until it is erased.
  Strike::Entry& made = strike.masks_[key];
  made.mask = std::move(rendered);
  const GlyphMask& m = *made.mask;
  made.place = {&made.mask, m.left, m.top, m.width, m.height, m.color, m.pixels.data()};
  made.strike = &strike;
  made.key = key;
  linkNewest(made);
  ++entries_;
  recent = {key, &made};
  // Evict the least recently used, never the one just made (other entries' erasure leaves
  // this one where it is).
  evict(1);
  return &made;
}

void GlyphCache::setByteLimit(size_t maxBytes) {
  maxBytes_ = maxBytes;
  evict(0);
  // With nothing to keep, strike pointers obtained earlier may dangle after this call.
  dropEmptyStrikes(nullptr);
}

// With keep at 1, a mask larger than the whole limit survives its own making: under a limit of 100
// bytes a 300-byte mask stays until the next one is made, then goes as the oldest.
void GlyphCache::evict(size_t keep) {
  while (bytes_ > maxBytes_ && entries_ > keep) {
    Strike::Entry& victim = *oldest_;
    // The strike and key are copied out because the erase below destroys the victim that holds
    // them.
    Strike* strike = victim.strike;
    const uint64_t key = victim.key;
    // The slot is cleared if it still names this key, or entry() would hand out a pointer to the
    // erased entry. Another key may have taken the slot since, and that one must stay.
    if (Strike::Recent& recent = strike->recent_[Strike::recentSlot(key)]; recent.key == key) recent = {};
    bytes_ -= victim.mask->pixels.size();
    unlink(victim);
    strike->masks_.erase(key);
    --entries_;
    ++evictions_;
  }
}

void GlyphCache::dropEmptyStrikes(const Strike* keep) {
  for (auto it = strikes_.begin(); it != strikes_.end();) {
    if (it->second->masks_.empty() && it->second.get() != keep) it = strikes_.erase(it);
    else ++it;
  }
}

std::unique_ptr<GlyphMask> GlyphCache::render(const Strike& strike, uint32_t glyph, int phaseX, int phaseY) const {
  const Typeface& typeface = *strike.typeface_;
  const GlyphTransform& transform = strike.transform_;
  const std::vector<std::pair<uint32_t, float>>& variations = strike.coordinates_;
  const GlyphLook& look = strike.look_;
  FT_Face face = typeface.ftFace();
  const float size = transform.sizeY;
  // Written as negated comparisons so that a NaN size is refused too.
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
            // Design coordinates are 16.16, so a weight of 650 becomes 42598400 before it is held
            // to the axis's range. When a tag is listed twice, the later value wins.
            coords[a] = std::clamp(FT_Fixed(value * 65536.0f), axes->axis[a].minimum, axes->axis[a].maximum);
          }
        }
      }
      FT_Set_Var_Design_Coordinates(face, axes->num_axis, coords.data());
      FT_Done_MM_Var(typeface.library(), axes);
    }
  }
  float scale = 1;
  FT_Int32 flags = !look.hinting        ? FT_LOAD_NO_HINTING
                   : look.normalHinting ? FT_LOAD_TARGET_NORMAL
                                        : FT_LOAD_TARGET_LIGHT;
  if (FT_HAS_COLOR(face) && face->num_fixed_sizes > 0) {
    // Colour bitmap strikes: the strike nearest above the size, drawn scaled.
    int best = 0;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
      const float ppem = float(face->available_sizes[i].y_ppem) / 64.0f;
      const float bestPpem = float(face->available_sizes[best].y_ppem) / 64.0f;
      // For strikes of 20, 64 and 128 pixels, size 40 takes 64 and is drawn at scale 0.625; size
      // 200 has none above it, takes the largest, 128, and is drawn at 1.5625.
      if ((ppem >= size && (bestPpem < size || ppem < bestPpem)) || (bestPpem < size && ppem > bestPpem)) best = i;
    }
    if (FT_Select_Size(face, best) != 0) return nullptr;
    scale = size / (float(face->available_sizes[best].y_ppem) / 64.0f);
    flags = FT_LOAD_COLOR;
    // Clears the matrix and phase an earlier outline glyph may have left on the shared face.
    // Neither is applied to colour glyphs here.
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
    // FreeType leaves the product in the second matrix, so oblique now holds the slant followed by
    // the turn.
    if (look.oblique) FT_Matrix_Multiply(&matrix, &oblique);
    // FreeType adds delta after the matrix, so phase 1 moves the outline 16/64 of a pixel along
    // the device axis however the glyph is turned.
    FT_Set_Transform(face, look.oblique ? &oblique : &matrix, &delta);
    flags |= FT_LOAD_NO_BITMAP;
  }
  if (FT_Load_Glyph(face, glyph, flags) != 0) return nullptr;
  FT_GlyphSlot slot = face->glyph;
  // Must come before FT_Render_Glyph, which replaces the outline with a bitmap. At 32 pixels the
  // size is 2048 in 26.6 units, so the strength is 32, half a pixel.
  if (look.embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // A 64th of the size: the growth that matches Skia's synthetic bold best.
    FT_Outline_Embolden(&slot->outline, FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 64);
  }
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return nullptr;
  const FT_Bitmap& bitmap = slot->bitmap;
  auto mask = std::make_unique<GlyphMask>();
  mask->left = slot->bitmap_left;
  // FreeType counts the top row upward from the baseline and the mask downward: 10 becomes -10.
  mask->top = -slot->bitmap_top;
  mask->width = int(bitmap.width);
  mask->height = int(bitmap.rows);
  mask->scale = scale;
  // A blank glyph such as a space gives a mask without pixels rather than nullptr, so it is cached
  // at a cost of 0 bytes and not rendered again.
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
    // Copied row by row because FreeType's rows may be padded to a longer pitch, while the mask's
    // are packed.
    std::memcpy(mask->pixels.data() + size_t(y) * size_t(mask->width), bitmap.buffer + ptrdiff_t(y) * bitmap.pitch,
                size_t(mask->width));
  }
  return mask;
}

// A quarter turn at size 12 (a 0, b -12, c 12, d 0) gives h 12, cosine 0 and sine -1, hence both
// sizes 12 and the matrix 0, -1, 1, 0.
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
    // sizeY is the determinant's magnitude over h, so a matrix that flattens glyphs to a line is
    // refused here, before the divisions.
    if (!(t.sizeX > kNearlyZero) || !(t.sizeY > kNearlyZero)) return std::nullopt;
    // Each column is divided by its own size, so scaling by the sizes and then applying this
    // matrix gives back the whole one, mirroring included.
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

}  // namespace tarvo::render::text
