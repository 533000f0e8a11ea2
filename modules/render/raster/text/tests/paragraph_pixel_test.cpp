// Paragraphs painted by our engine: each against its golden PNG (looked at when written),
// and against CanvasKit's raster of the same paragraph on the same fonts.
#include "case_builder.h"
#include "reference_pixels.h"
#include "text/paragraph_paint.h"

#include "raster/png_writer.h"
#include "raster/surface.h"
#include "raster/surface_properties.h"
#include "raster_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tarvo::render::text {
namespace {

using nlohmann::json;

// Each case is laid out at its first width, painted on white and compared twice: with its golden,
// which catches a change in our own output, and with CanvasKit's raster, which catches a drift
// from the reference that a rewritten golden would hide.
TEST(ParagraphPixels, MatchGoldensAndTheReference) {
  json cases = readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/pixel_cases.json");
  // Set before the fonts are loaded and the oracle runs, so that both engines draw with the font
  // table of the fidelity cases.
  cases["fonts"] = readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/fidelity_cases.json")["fonts"];
  bool registered = false;
  auto fonts = fontsFrom(cases["fonts"], &registered);
  ASSERT_TRUE(registered) << "a font file of the table is missing (tools/apt-packages.txt)";
  const json expected = runOracle(cases);
  ASSERT_TRUE(expected.is_array()) << "the CanvasKit oracle did not run (node and tools/setup's canvaskit-wasm)";
  // One cache serves all the cases, so a paragraph's pixels must not depend on what was painted
  // before it.
  GlyphCache glyphs;
  for (size_t i = 0; i < cases["paragraphs"].size(); ++i) {
    const json& p = cases["paragraphs"][i];
    const std::string name = p["name"];
    SCOPED_TRACE(name);
    const int w = p["raster"][0], h = p["raster"][1];
    auto paragraph = buildParagraph(p, fonts);
    // Only the first width is painted, which is why the reference below is taken from
    // expected[i][0].
    paragraph->layout(p["widths"][0].get<float>());
    auto surface = raster::Surface::make(w, h, raster::PixelFormat::kRGBA8888);
    ASSERT_TRUE(surface);
    // Fills by rowBytes, not by w * 4, so that padding at the end of a row is covered too. 255 in
    // all four channels is opaque white.
    std::fill(surface->pixels(), surface->pixels() + surface->rowBytes() * size_t(h), uint8_t(255));
    PixelTarget target{surface->pixels(), w, h, surface->rowBytes()};
    paintParagraph(*paragraph, target, 0, 0, glyphs);

    std::string golden = "paragraph_" + name;
    for (auto& c : golden) c = c == ' ' ? '_' : c;
    raster::testing::expectMatchesGolden(*surface, golden, 3, 0);

    const auto reference = decodeBase64(expected[i][0]["pixels"].get<std::string>());
    // The reference has no row padding: a 200 by 50 raster is 40000 bytes. The comparison and the
    // row copy below rely on that size.
    ASSERT_EQ(reference.size(), size_t(w) * size_t(h) * 4);
    const ReferenceDifference difference =
        compareWithReference(surface->pixels(), surface->rowBytes(), reference, w, h);
    const double mean = difference.mean, farFraction = difference.far;
    EXPECT_LE(mean, kMeanTolerance) << "mean channel difference from CanvasKit";
    EXPECT_LE(farFraction, kFarFraction) << "share of pixels far from CanvasKit";
    // Setting the variable is enough; its value is not looked at.
    if (std::getenv("TARVO_TEXT_PIXEL_REPORT")) {
      std::printf("%-24s mean %.2f far %.4f\n", name.c_str(), mean, farFraction);
      // CanvasKit's raster beside ours, for a person comparing them.
      auto ref = raster::Surface::make(w, h, raster::PixelFormat::kRGBA8888);
      // Copied row by row, since the surface's rows may be longer than the packed w * 4 bytes of
      // the reference.
      for (int y = 0; y < h; ++y) std::copy_n(reference.data() + size_t(y) * size_t(w) * 4, size_t(w) * 4, ref->row(y));
      std::string error;
      raster::writePng(*ref, std::string(TARVO_BUILD_DIR) + "/" + golden + ".reference.png", &error);
    }
  }
}

// A text run on each of the two surface property sets: the text-mask set keeps glyph
// coverage as rasterised (gamma 1), the default set's gamma 1.4 thins the dark text.
TEST(ParagraphPixels, TextRunOnEachSurfacePropertySet) {
  json cases = readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/pixel_cases.json");
  cases["fonts"] = readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/fidelity_cases.json")["fonts"];
  bool registered = false;
  auto fonts = fontsFrom(cases["fonts"], &registered);
  ASSERT_TRUE(registered) << "a font file of the table is missing (tools/apt-packages.txt)";
  const json& p = cases["paragraphs"][0];
  const int w = p["raster"][0], h = p["raster"][1];
  auto paragraph = buildParagraph(p, fonts);
  paragraph->layout(p["widths"][0].get<float>());
  // Shared by both passes, so glyphs cached under the first set's gamma must not alter the second.
  GlyphCache glyphs;
  // Index 0 is the text-mask set, index 1 the default set.
  double ink[2] = {0, 0};
  for (bool textMask : {true, false}) {
    const auto& set = raster::selectPropertySet(textMask);
    auto surface = raster::Surface::make(w, h, raster::PixelFormat::kRGBA8888);
    ASSERT_TRUE(surface);
    std::fill(surface->pixels(), surface->pixels() + surface->rowBytes() * size_t(h), uint8_t(255));
    // The gamma is the only input that differs between the two passes.
    PixelTarget target{surface->pixels(), w, h, surface->rowBytes(), set.textGamma};
    paintParagraph(*paragraph, target, 0, 0, glyphs);
    raster::testing::expectMatchesGolden(*surface, textMask ? "text_run_text_mask_set" : "text_run_default_set", 3, 0);
    // Sums how far the second channel is below white: an untouched pixel adds 0, a black one 255.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ink[textMask ? 0 : 1] += 255 - surface->row(y)[4 * x + 1];
  }
  // The default set must lose more than 5% of the ink: against 1000 for the text-mask set it has
  // to stay below 950.
  EXPECT_LT(ink[1], ink[0] * 0.95);
}

}  // namespace
}  // namespace tarvo::render::text
