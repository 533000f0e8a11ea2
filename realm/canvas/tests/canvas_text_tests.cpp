#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>
#include <jpeglib.h>

#include <gtest/gtest.h>

#include "realm/canvas/tests/canvas_fixture.h"
#include "realm/canvas/text_drawing.h"

namespace tarvo::realm::canvas {
namespace {

// The file fontconfig picks for a family, as the text layout would.
std::string fontFileOf(const char* family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcChar8* file = nullptr;
  std::string path;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) path = reinterpret_cast<char*>(file);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return path;
}

TEST(CanvasMeasureTextTest, SplitsTheSizeByTheFontsTypographicMetrics) {
  const std::string file = fontFileOf("DejaVu Sans");
  ASSERT_NE(file.find("DejaVuSans.ttf"), std::string::npos) << file;
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  ASSERT_TRUE(os2);
  const double a = os2->sTypoAscender, d = -double(os2->sTypoDescender);
  const double units = face->units_per_EM, hheaAscent = face->ascender, hheaDescent = -double(face->descender);
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  const auto m = measureText("Hg", CanvasFont{"DejaVu Sans", 20, 400, false});
  EXPECT_NEAR(m[7], a * 20 / (a + d), 1e-9);
  EXPECT_NEAR(m[8], d * 20 / (a + d), 1e-9);
  EXPECT_NEAR(m[1], hheaAscent * 20 / units, 0.05);
  EXPECT_NEAR(m[2], hheaDescent * 20 / units, 0.05);
  EXPECT_GT(m[0], 20);  // two glyphs of a 20 px font
  EXPECT_GT(m[5], 13);  // "H" stands about a cap height above the baseline
  EXPECT_GT(m[6], 3);   // "g" hangs below it
  EXPECT_NEAR(m[3] + m[4], m[4] - -m[3], 1e-9);

  const auto empty = measureText("", CanvasFont{"DejaVu Sans", 20, 400, false});
  for (size_t i : {0, 3, 4, 5, 6}) EXPECT_EQ(empty[i], 0) << i;
}

// Lines laid out once are kept by text and by every part of the font: a kept line answers as a
// fresh one does, and a line differing in text or any part of its font is laid out anew.
TEST(CanvasTextLinesTest, KeepsLinesByTextAndFont) {
  TextLines lines;
  const CanvasFont base{"DejaVu Sans", 20, 400, false};
  const auto fresh = measureText("Hg", base);
  EXPECT_EQ(measureText(lines, "Hg", base), fresh);
  EXPECT_EQ(measureText(lines, "Hg", base), fresh);  // now from the kept line
  const CanvasFont others[] = {{"DejaVu Serif", 20, 400, false},
                               {"DejaVu Sans", 10, 400, false},
                               {"DejaVu Sans", 20, 700, false},
                               {"DejaVu Sans", 20, 400, true}};
  for (const CanvasFont& font : others) {
    SCOPED_TRACE(font.family + " " + std::to_string(font.size) + " " + std::to_string(font.weight) + " " +
                 std::to_string(font.italic));
    const auto other = measureText(lines, "Hg", font);
    EXPECT_EQ(other, measureText("Hg", font));
    EXPECT_NE(other[0] * 1000 + other[5] * 10 + other[4], fresh[0] * 1000 + fresh[5] * 10 + fresh[4]);
  }
  EXPECT_NE(measureText(lines, "Hgg", base)[0], fresh[0]);
  // Past the lines it keeps, the least recently used go; what they answer does not change.
  for (int i = 0; i < 600; ++i) measureText(lines, "label " + std::to_string(i), base);
  EXPECT_EQ(measureText(lines, "Hg", base), fresh);
}

class CanvasTextRealmTest : public CanvasRealmTest {};

TEST_F(CanvasTextRealmTest, MaxWidthSqueezesTheLine) {
  // The painted columns of "Wide text" drawn at its natural width, and at half of it.
  const std::string measure =
      "const font = {family: 'DejaVu Sans', size: 20, weight: 400, italic: false};"
      "const w = C.measureText('Wide text', font)[0];"
      "const span = (maxWidth) => { const px = C.canvas2d(200, 40);"
      " C.c2dText(px, 'fill', 'Wide text', font, 10, 30, maxWidth, S({}));"
      " let lo = 200, hi = -1; for (let y = 0; y < 40; y++) for (let x = 0; x < 200; x++)"
      "  if (px[(y * 200 + x) * 4 + 3]) { lo = Math.min(lo, x); hi = Math.max(hi, x); }"
      " return hi - lo + 1; };";
  const double natural = std::stod(run(measure + "return span(undefined);"));
  const double squeezed = std::stod(run(measure + "return span(w / 2);"));
  EXPECT_GT(natural, 80);
  EXPECT_NEAR(squeezed, natural / 2, 2);
  for (const char* bad : {"0", "-5", "Infinity", "NaN"})
    EXPECT_EQ(run(measure + "const px = C.canvas2d(50, 40); C.c2dText(px, 'fill', 'x', font, 5, 30, " + bad +
                  ", S({})); return px.every(v => v === 0);"),
              "true")
        << bad;
}

TEST_F(CanvasTextRealmTest, EncodesJpegAndFallsBackToPng) {
  const std::string draw =
      "const px = C.canvas2d(32, 16);"
      "C.c2dPath(px, 'fill', path(rect(0, 0, 32, 16)), 'nonzero', S({fillStyle: {color: [40, 160, 220, 1]}}));";
  EXPECT_EQ(run(draw + "return C.c2dEncode(px, 0, 0, 'image/jpeg', 0.8)[0];"), "image/jpeg");
  auto jpeg = bytes(draw + "return C.b64encode(C.c2dEncode(px, 0, 0, 'image/jpeg', 0.8)[1]);");
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  EXPECT_EQ(info.output_width, 32u);
  EXPECT_EQ(info.output_height, 16u);
  std::vector<uint8_t> row(info.output_width * 3);
  JSAMPROW rows[] = {row.data()};
  while (info.output_scanline < info.output_height) jpeg_read_scanlines(&info, rows, 1);
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  EXPECT_NEAR(row[0], 40, 6);
  EXPECT_NEAR(row[1], 160, 6);
  EXPECT_NEAR(row[2], 220, 6);

  EXPECT_EQ(run(draw + "const [mime, data] = C.c2dEncode(px, 0, 0, 'image/x-foo');"
                       "return mime + ' ' + Array.from(data.slice(0, 4)).join(',');"),
            "image/png 137,80,78,71");
}

}  // namespace
}  // namespace tarvo::realm::canvas
