// One font file (or font bytes a script registered) opened with FreeType and HarfBuzz, and
// the metrics of that face at a size. Typefaces are shared by the paragraphs of a collection.
#pragma once

#include "text/text_style.h"

#include "app/TextPtr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::render::text {

// Font metrics at a size, in pixels, y down (ascent negative), as the layout uses them.
struct FontMetrics {
  float ascent = 0, descent = 0, leading = 0;
  float underlinePosition = 0, underlineThickness = 0;
  float strikeoutPosition = 0, strikeoutThickness = 0;
};

class Typeface {
 public:
  // nullptr when the bytes are not a font FreeType can open.
  static std::shared_ptr<Typeface> fromBytes(FT_Library library, std::vector<uint8_t> bytes, int index = 0);
  static std::shared_ptr<Typeface> fromFile(FT_Library library, const std::string& path, int index = 0);

  const std::string& familyName() const { return family_; }
  const FontStyle& style() const { return style_; }
  FT_Face ftFace() const { return face_.get(); }
  FT_Library library() const { return library_; }
  hb_face_t* hbFace() const { return hbFace_.get(); }
  int unitsPerEm() const { return unitsPerEm_; }
  uint32_t glyphFor(uint32_t codePoint) const;
  FontMetrics metrics(float size) const;

 private:
  Typeface() = default;
  bool open(FT_Library library, int index);

  std::vector<uint8_t> bytes_;
  FT_Library library_ = nullptr;
  app::TextUniquePtr<FT_FaceRec_> face_;
  app::TextUniquePtr<hb_face_t> hbFace_;
  std::string family_;
  FontStyle style_;
  int unitsPerEm_ = 1000;
};

// A HarfBuzz font of a typeface at a size with the style's variations, scaled so that one
// pixel is 65,536 HarfBuzz units.
app::TextUniquePtr<hb_font_t> makeHbFont(const Typeface& typeface, float size,
                                         const std::vector<FontVariation>& variations);
// The same with `unitsPerPixel` HarfBuzz units per pixel; `ppem` > 0 also sets the font's ppem.
app::TextUniquePtr<hb_font_t> makeHbFont(const Typeface& typeface, float size,
                                         const std::vector<FontVariation>& variations, float unitsPerPixel,
                                         unsigned ppem);

constexpr float kHbUnitsPerPixel = 65536.0f;
// The largest font size whose HarfBuzz scale fits a 32-bit integer.
constexpr float kMaxFontSize = 32000.0f;

}  // namespace tarvo::render::text
