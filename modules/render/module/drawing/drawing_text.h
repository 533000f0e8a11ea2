// The drawing vocabulary's text for realm scripts: typefaces held natively (opened from font
// bytes or the system's default), fonts (a typeface at a size, scale, skew and rasterising
// choices), text blobs (glyphs placed once, drawn many times) and the canvas's text and glyph
// draws through the drawing layer's glyph runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bind/ref_counted.h"
#include "gfx/canvas.h"
#include "gfx/glyph_run.h"
#include "gfx/ref_counted.h"

namespace tarvo::render::drawing {

enum class FontEdging : std::int32_t { kAlias = 0, kAntiAlias = 1, kSubpixelAntiAlias = 2 };
enum class FontHinting : std::int32_t { kNone = 0, kSlight = 1, kNormal = 2, kFull = 3 };

// A native face; releases it when the last reference goes.
class Typeface : public gfx::RefCounted {
 public:
  explicit Typeface(std::uint32_t handle) : handle_(handle) {}
  ~Typeface() override;
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;

  std::uint32_t handle() const { return handle_; }
  // The handle glyph runs name the face by.
  std::uint32_t device();
  // The face's family name and style (weight 100 … 900, width 1 … 9, slant 0 upright, 1
  // italic, 2 oblique).
  struct Description {
    std::string family;
    std::int32_t weight = 400, width = 5, slant = 0;
  };
  Description describe() const;
  std::string familyName() const { return describe().family; }
  // Glyph ids of code points (0 where the face has none).
  std::vector<std::uint16_t> glyphs(const std::vector<std::uint32_t>& codePoints) const;

  // A face from font bytes; null when they are not a font.
  static gfx::Ref<Typeface> fromBytes(const std::uint8_t* bytes, std::uint32_t length);
  // The system's default face, made once; null when the system has no font.
  static gfx::Ref<Typeface> systemDefault();

 private:
  std::uint32_t handle_;
  std::uint32_t device_ = 0;
};

// The script class Font.
class Font {
 public:
  Font() = default;
  explicit Font(Typeface* typeface) : typeface_(gfx::Ref<Typeface>::retain(typeface)) {}
  Font(Typeface* typeface, float size) : typeface_(gfx::Ref<Typeface>::retain(typeface)) { setSize(size); }
  Font(Typeface* typeface, float size, float scaleX, float skewX)
      : typeface_(gfx::Ref<Typeface>::retain(typeface)), scaleX_(scaleX), skewX_(skewX) {
    setSize(size);
  }

  // The face glyphs come from: the font's own, or the system's default without one.
  Typeface* face() const { return typeface_ ? typeface_.get() : Typeface::systemDefault().get(); }
  const gfx::Ref<Typeface>& typeface() const { return typeface_; }
  void setTypeface(Typeface* typeface) { typeface_ = gfx::Ref<Typeface>::retain(typeface); }
  float size() const { return size_; }
  // A size below zero, or not a number, is zero (a font that draws and measures nothing).
  void setSize(float size) { size_ = size > 0 ? size : 0; }
  float scaleX() const { return scaleX_; }
  void setScaleX(float scaleX) { scaleX_ = scaleX; }
  float skewX() const { return skewX_; }
  void setSkewX(float skewX) { skewX_ = skewX; }
  bool embolden() const { return embolden_; }
  void setEmbolden(bool embolden) { embolden_ = embolden; }
  void setSubpixel(bool subpixel) { subpixel_ = subpixel; }
  void setLinearMetrics(bool linear) { linearMetrics_ = linear; }
  void setEmbeddedBitmaps(bool embedded) { embeddedBitmaps_ = embedded; }
  void setEdging(FontEdging edging) { edging_ = edging; }
  void setHinting(FontHinting hinting) { hinting_ = hinting; }

  // Advances of glyphs: whole pixels when outlines are hinted in both directions and metrics
  // are not linear, as they are for a hinted face.
  std::vector<float> advances(const std::vector<std::uint16_t>& glyphs) const;
  // The glyph run of this font, positions relative to the origin (before the font's scale and
  // skew, which drawGlyphs applies).
  gfx::Font runFont();
  // Pens at the sum of the advances before each glyph.
  std::vector<gfx::Point> penPositions(const std::vector<std::uint16_t>& glyphs) const;

 private:
  gfx::Ref<Typeface> typeface_;
  float size_ = 12;
  float scaleX_ = 1;
  float skewX_ = 0;
  bool embolden_ = false;
  bool subpixel_ = false;
  bool linearMetrics_ = false;
  bool embeddedBitmaps_ = false;
  FontEdging edging_ = FontEdging::kAntiAlias;
  FontHinting hinting_ = FontHinting::kNormal;
};

// The code points of UTF-8 text; none when the bytes are not UTF-8.
std::optional<std::vector<std::uint32_t>> codePointsOfUtf8(const std::uint8_t* text, std::uint32_t length);

// Draws glyphs of the font with their pens at (x, y) + positions (one transform per glyph
// instead when xforms is not empty: scos, ssin, tx, ty each), the font's scale and skew applied
// around each pen.
void drawGlyphs(gfx::Canvas& canvas, Font& font, const std::vector<std::uint16_t>& glyphs,
                const std::vector<gfx::Point>& positions, const std::vector<float>& xforms, float x, float y,
                const gfx::Paint& paint);

// The script class FontMgr: faces under family names (their own, or the names they were
// registered under), matched by family and style.
class FontMgr : public bind::RefCounted {
 public:
  // Adds a face under a family name (the face's own when empty).
  void add(gfx::Ref<Typeface> face, std::string family = {});
  std::int32_t countFamilies() const { return std::int32_t(families_.size()); }
  // Empty for an index out of range.
  std::string familyName(std::int32_t index) const;
  // The face of the family (case does not matter) closest to the style: the slant first, then
  // the width, then the weight as CSS orders them; null when the family has no face here.
  gfx::Ref<Typeface> match(const std::string& family, std::int32_t weight, std::int32_t width,
                           std::int32_t slant) const;

 private:
  struct Face {
    gfx::Ref<Typeface> typeface;
    std::string family;
    Typeface::Description style;
  };
  std::vector<Face> faces_;
  std::vector<std::string> families_;
};

void registerTextBindings();

}  // namespace tarvo::render::drawing
