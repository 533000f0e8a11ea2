// Home-screen style labels at scale 3 (12 pt labels laid out at 36 device pixels), painted with
// the pixel-grid switches off (top row) and on (bottom row), against a golden looked at when
// written.
#include "text/paragraph_paint.h"

#include "raster/surface.h"
#include "raster_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tarvo::render::text {
namespace {

TEST(ParagraphPixels, LabelsOnThePixelGridAtScaleThree) {
  auto fonts = std::make_shared<FontCollection>();
  fonts->setUseSystemFonts(false);
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(fonts->registerTypeface(std::move(bytes), "DejaVu Sans"));
  const char16_t* labels[] = {u"Messages", u"Photos", u"Camera", u"Settings"};
  const int w = 4 * 200, h = 2 * 60;
  auto surface = raster::Surface::make(w, h, raster::PixelFormat::kRGBA8888);
  ASSERT_TRUE(surface);
  std::fill(surface->pixels(), surface->pixels() + surface->rowBytes() * size_t(h), uint8_t(255));
  PixelTarget target{surface->pixels(), w, h, surface->rowBytes()};
  GlyphCache glyphs;
  for (int row = 0; row < 2; ++row) {
    ParagraphStyle style;
    style.textStyle.fontFamilies = {"DejaVu Sans"};
    style.textStyle.fontSize = 36;
    style.textAlign = TextAlign::Center;
    if (row == 1) {
      style.coreTextGlyphs = true;
      style.advanceRoundingScale = 1;
    }
    for (int k = 0; k < 4; ++k) {
      ParagraphBuilder builder(style, fonts);
      builder.addText(std::u16string(labels[k]));
      auto p = builder.build();
      p->layout(190);
      // Fractional origins, as labels centred under tiles get.
      paintParagraph(*p, target, 200.f * float(k) + 5.3f, 60.f * float(row) + 8.4f, glyphs, 1);
    }
  }
  raster::testing::expectMatchesGolden(*surface, "grid_labels_scale3", 3, 0);
}

}  // namespace
}  // namespace tarvo::render::text
