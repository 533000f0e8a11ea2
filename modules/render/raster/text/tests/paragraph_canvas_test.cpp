// Paragraphs painted through the drawing layer: glyph runs, rects and strokes on a raster
// canvas, executed by the native rasteriser, against CanvasKit's raster; recorded into a
// picture and played back; glyph runs under matrices that masks do not serve.
#include "case_builder.h"
#include "reference_pixels.h"
#include "text/paragraph_canvas.h"
#include "text/paragraph_paint.h"

#include "gfx/command_encoder.h"
#include "gfx/op_log_canvas.h"
#include "gfx/picture.h"
#include "gfx/picture_recorder.h"
#include "raster/png_writer.h"
#include "raster/raster_device.h"
#include "raster_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>

namespace tarvo::render::text {
namespace {

using nlohmann::json;

// A raster device whose typefaces are registered once each.
class Device {
 public:
  explicit Device(int threads = 1) : device(threads) {}
  raster::RasterDevice device;
  TypefaceHandleFor handles() {
    return [this](const std::shared_ptr<Typeface>& t) {
      auto& h = known_[t.get()];
      if (!h) h = device.addTypeface(t);
      return h;
    };
  }
  // A surface cleared to background (white unless given) with draw(canvas) executed on it,
  // made with the given surface property set (none unless given).
  const raster::Surface& paint(int w, int h, const std::function<void(gfx::Canvas&)>& draw,
                               const raster::SurfacePropertySet* properties = nullptr,
                               uint32_t background = 0xffffffff) {
    const uint32_t surface = device.createSurface(w, h, raster::PixelFormat::kRGBA8888);
    if (properties) device.surface(surface)->setProperties(*properties);
    raster::testing::DeviceSink sink(device, surface);
    gfx::RasterCanvas canvas(w, h, &sink);
    canvas.clear(gfx::Color(background));
    draw(canvas);
    EXPECT_TRUE(canvas.flush());
    EXPECT_EQ(canvas.skippedDraws(), 0);
    return *device.surface(surface);
  }

 private:
  std::map<const Typeface*, uint32_t> known_;
};

int maxDifference(const raster::Surface& a, const raster::Surface& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * 4; ++x) worst = std::max(worst, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
  return worst;
}

// Every pixel case and the decoration cases, drawn through the drawing layer: within
// CanvasKit's raster as the pixel painter is, and the same pixels again from a recorded
// picture, and from that picture serialised and read back.
TEST(ParagraphCanvas, DrawsThroughTheDrawingLayerLikeTheReference) {
  const json fonts = readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/fidelity_cases.json")["fonts"];
  for (const char* file : {"/pixel_cases.json", "/canvas_cases.json"}) {
    json cases = readJson(std::string(TARVO_TEST_SOURCE_DIR) + file);
    cases["fonts"] = fonts;
    bool registered = false;
    auto collection = fontsFrom(cases["fonts"], &registered);
    ASSERT_TRUE(registered) << "a font file of the table is missing (tools/apt-packages.txt)";
    const json expected = runOracle(cases);
    ASSERT_TRUE(expected.is_array()) << "the CanvasKit oracle did not run (node and tools/setup's canvaskit-wasm)";
    const bool goldens = std::string(file) == "/canvas_cases.json";
    Device device;
    for (size_t i = 0; i < cases["paragraphs"].size(); ++i) {
      const json& p = cases["paragraphs"][i];
      const std::string name = p["name"];
      SCOPED_TRACE(name);
      const int w = p["raster"][0], h = p["raster"][1];
      auto paragraph = buildParagraph(p, collection);
      paragraph->layout(p["widths"][0].get<float>());
      const auto handles = device.handles();
      const raster::Surface& live =
          device.paint(w, h, [&](gfx::Canvas& c) { drawParagraph(*paragraph, c, 0, 0, handles); });

      const auto reference = decodeBase64(expected[i][0]["pixels"].get<std::string>());
      ASSERT_EQ(reference.size(), size_t(w) * size_t(h) * 4);
      const ReferenceDifference d = compareWithReference(live.pixels(), live.rowBytes(), reference, w, h);
      EXPECT_LE(d.mean, kMeanTolerance) << "mean channel difference from CanvasKit";
      EXPECT_LE(d.far, kFarFraction) << "share of pixels far from CanvasKit";
      if (std::getenv("TARVO_TEXT_PIXEL_REPORT"))
        std::printf("canvas %-24s mean %.2f far %.4f\n", name.c_str(), d.mean, d.far);
      std::string golden = "paragraph_canvas_" + name;
      for (auto& c : golden) c = c == ' ' ? '_' : c;
      if (std::getenv("TARVO_TEXT_PIXEL_REPORT")) {
        auto ref = raster::Surface::make(w, h, raster::PixelFormat::kRGBA8888);
        for (int y = 0; y < h; ++y)
          std::copy_n(reference.data() + size_t(y) * size_t(w) * 4, size_t(w) * 4, ref->row(y));
        std::string error;
        raster::writePng(*ref, std::string(TARVO_BUILD_DIR) + "/" + golden + ".reference.png", &error);
      }
      if (goldens) raster::testing::expectMatchesGolden(live, golden, 3, 0);
      gfx::PictureRecorder recorder;
      drawParagraph(*paragraph, *recorder.beginRecording(gfx::Rect{0, 0, float(w), float(h)}, true), 0, 0, handles);
      gfx::Ref<gfx::Picture> picture = recorder.finishRecordingAsPicture();
      ASSERT_TRUE(picture);
      const raster::Surface& replayed = device.paint(w, h, [&](gfx::Canvas& c) { c.drawPicture(picture.get()); });
      EXPECT_EQ(maxDifference(live, replayed), 0) << "a recorded paragraph plays back as drawn";
      std::vector<uint8_t> bytes;
      std::string error;
      // Shadows carry their blur as a mask filter, which travels with the picture too.
      ASSERT_TRUE(picture->serialize(&bytes, &error)) << error;
      gfx::Ref<gfx::Picture> read = gfx::Picture::deserialize(bytes.data(), bytes.size(), &error);
      ASSERT_TRUE(read) << error;
      const raster::Surface& again = device.paint(w, h, [&](gfx::Canvas& c) { c.drawPicture(read.get()); });
      EXPECT_EQ(maxDifference(live, again), 0) << "a serialised paragraph plays back as drawn";
    }
  }
}

// Whitespace after a line's text is not drawn. DejaVu Sans has no glyph for a tab, so a tab
// there would show the missing-glyph box; each text must paint as its twin without the tab,
// through the pixel painter and through the drawing layer.
TEST(ParagraphCanvas, TabsAfterALinesTextDrawNothing) {
  const json fonts = readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/fidelity_cases.json")["fonts"];
  bool registered = false;
  auto collection = fontsFrom(fonts, &registered);
  ASSERT_TRUE(registered) << "a font file of the table is missing (tools/apt-packages.txt)";
  const struct {
    const char* withTab;
    const char* twin;
    float width;
  } cases[] = {
      {"Tab at the end\t", "Tab at the end", 300},
      {"Two tabs at the end\t\t", "Two tabs at the end", 300},
      {"first line ends\tsecond line", "first line ends second line", 120},
      {"a tab before a break\t\nand after", "a tab before a break\nand after", 300},
  };
  constexpr int kWidth = 320, kHeight = 60;
  Device device;
  GlyphCache glyphs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.withTab);
    auto painted = [&](const char* text) {
      const json p = {{"style", {{"families", {"DejaVu Sans"}}, {"size", 16}}}, {"spans", {{{"text", text}}}}};
      auto paragraph = buildParagraph(p, collection);
      paragraph->layout(c.width);
      auto pixels = raster::Surface::make(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
      std::fill(pixels->pixels(), pixels->pixels() + pixels->rowBytes() * size_t(kHeight), uint8_t(255));
      PixelTarget target{pixels->pixels(), kWidth, kHeight, pixels->rowBytes()};
      paintParagraph(*paragraph, target, 0, 0, glyphs);
      const auto handles = device.handles();
      const raster::Surface& drawn =
          device.paint(kWidth, kHeight, [&](gfx::Canvas& canvas) { drawParagraph(*paragraph, canvas, 0, 0, handles); });
      auto canvasCopy = raster::Surface::make(kWidth, kHeight, raster::PixelFormat::kRGBA8888);
      for (int y = 0; y < kHeight; ++y) std::copy_n(drawn.row(y), size_t(kWidth) * 4, canvasCopy->row(y));
      return std::pair{std::move(pixels), std::move(canvasCopy)};
    };
    const auto [tabPixels, tabCanvas] = painted(c.withTab);
    const auto [twinPixels, twinCanvas] = painted(c.twin);
    EXPECT_EQ(maxDifference(*tabPixels, *twinPixels), 0) << "the pixel painter";
    EXPECT_EQ(maxDifference(*tabCanvas, *twinCanvas), 0) << "the drawing layer";
  }
}

// Dark pixels of a surface, weighted by how dark.
double ink(const raster::Surface& s) {
  double sum = 0;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) sum += 255 - s.row(y)[4 * x + 1];
  return sum / 255;
}

// The fidelity table's fonts; null when one of its files is missing (tools/apt-packages.txt).
std::shared_ptr<FontCollection> tableFonts() {
  bool registered = false;
  auto collection =
      fontsFrom(readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/fidelity_cases.json")["fonts"], &registered);
  return registered ? collection : nullptr;
}

// One line of DejaVu Sans in the colour given (black by default), laid out 280 wide.
std::unique_ptr<Paragraph> label(const std::shared_ptr<FontCollection>& fonts, const std::string& text, float size,
                                 const std::vector<double>& color = {0, 0, 0, 1}) {
  auto paragraph = buildParagraph(
      {{"style", {{"families", {"DejaVu Sans"}}, {"size", size}, {"color", color}}}, {"spans", {{{"text", text}}}}},
      fonts);
  paragraph->layout(280);
  return paragraph;
}

// Glyph runs rotated, skewed, stroked-free but huge (outlines instead of masks) and blurred
// keep their ink where it belongs; a run clipped to half keeps about half of its ink.
TEST(ParagraphCanvas, GlyphRunsUnderAnyMatrix) {
  const json fonts = readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/fidelity_cases.json")["fonts"];
  bool registered = false;
  auto collection = fontsFrom(fonts, &registered);
  ASSERT_TRUE(registered);
  json p = {{"style", {{"families", {"DejaVu Sans"}}, {"size", 24}}}, {"spans", {{{"text", "Rotate me"}}}}};
  auto paragraph = buildParagraph(p, collection);
  paragraph->layout(400);
  Device device;
  const auto handles = device.handles();
  auto draw = [&](const std::function<void(gfx::Canvas&)>& setup) {
    return ink(device.paint(300, 300, [&](gfx::Canvas& c) {
      setup(c);
      drawParagraph(*paragraph, c, 0, 0, handles);
    }));
  };
  const double upright = draw([](gfx::Canvas& c) { c.translate(40, 40); });
  ASSERT_GT(upright, 100);
  struct Case {
    const char* name;
    std::function<void(gfx::Canvas&)> setup;
    double ratio;  // expected ink over the upright ink
  };
  const Case cases[] = {
      {"rotated 90°",
       [](gfx::Canvas& c) {
         c.translate(150, 20);
         c.rotate(90);
       },
       1.0},
      {"rotated 33°",
       [](gfx::Canvas& c) {
         c.translate(60, 60);
         c.rotate(33);
       },
       1.0},
      {"skewed",
       [](gfx::Canvas& c) {
         c.translate(40, 100);
         c.skew(-0.3f, 0);
       },
       1.0},
      {"scaled 12× (outlines)",
       [](gfx::Canvas& c) {
         c.translate(-100, 0);
         c.scale(12, 12);
       },
       -1},
      {"clipped to the left half",
       [&](gfx::Canvas& c) {
         c.translate(40, 40);
         c.clipRect({0, 0, paragraph->longestLine() / 2, 100});
       },
       0.5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const double got = draw(k.setup);
    if (k.ratio > 0) EXPECT_NEAR(got / upright, k.ratio, 0.12 * std::max(1.0, k.ratio));
    else EXPECT_GT(got, upright * 20) << "a huge run still draws its glyphs";
  }
  // Glyph runs reach the op log and recordings as themselves.
  gfx::OpLogCanvas log(300, 300);
  drawParagraph(*paragraph, log, 5, 7, [](const std::shared_ptr<Typeface>&) { return 9u; });
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("drawGlyphRun typeface=9 size=24 at 5,7 ", 0), 0u) << log.lines()[0];
}

// Lines that cannot reach the clip are not drawn, and leaving them out changes no pixel: a
// scrolled paragraph of many lines against the same paragraph recorded whole and played back.
TEST(ParagraphCanvas, LinesOutsideTheClipAreLeftOut) {
  auto collection = tableFonts();
  ASSERT_TRUE(collection);
  std::string text;
  for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i) + " of a long scrolled paragraph\n";
  json p = {{"style",
             {{"families", {"DejaVu Sans"}},
              {"size", 16},
              {"shadow", {{"color", {0, 0, 0, 0.5}}, {"offset", {2, 30}}, {"blurRadius", 3}}}}},
            {"spans", {{{"text", text}}}}};
  auto paragraph = buildParagraph(p, collection);
  paragraph->layout(280);
  ASSERT_GT(paragraph->lines().size(), 50u);
  gfx::OpLogCanvas log(300, 120);
  drawParagraph(*paragraph, log, 0, -400, [](const std::shared_ptr<Typeface>&) { return 1u; });
  size_t runs = 0;
  for (const auto& line : log.lines()) runs += line.rfind("drawGlyphRun", 0) == 0;
  EXPECT_GT(runs, 4u);
  EXPECT_LT(runs, 30u) << "only the lines near the visible area";

  Device device;
  const auto handles = device.handles();
  const raster::Surface& culled =
      device.paint(300, 120, [&](gfx::Canvas& c) { drawParagraph(*paragraph, c, 0, -400, handles); });
  gfx::PictureRecorder recorder;
  drawParagraph(*paragraph, *recorder.beginRecording(gfx::Rect{-1e5f, -1e5f, 1e5f, 1e5f}), 0, -400, handles);
  gfx::Ref<gfx::Picture> whole = recorder.finishRecordingAsPicture();
  const raster::Surface& all = device.paint(300, 120, [&](gfx::Canvas& c) { c.drawPicture(whole.get()); });
  EXPECT_EQ(maxDifference(culled, all), 0);
  EXPECT_GT(ink(culled), 100);
}

// Text through the drawing layer gives the same bytes on any number of threads: lines that
// cross the bands' edges, opaque black, opaque and translucent colours (each a case of the
// glyph kernel), glyphs close enough to share pieces, and a right-to-left run.
TEST(ParagraphCanvas, TheSameBytesOnAnyNumberOfThreads) {
  auto collection = tableFonts();
  ASSERT_TRUE(collection);
  std::string text;
  for (int i = 0; i < 12; ++i) text += "AVffWW office line " + std::to_string(i) + " of wrapped words, ";
  json p = {
      {"style", {{"families", {"DejaVu Sans"}}, {"size", 15}}},
      {"spans",
       {{{"text", text}},
        {{"text", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd "},
         {"style", {{"families", {"DejaVu Sans"}}, {"size", 15}, {"color", {0.1, 0.5, 0.9, 1}}}}},
        {{"text", text}, {"style", {{"families", {"DejaVu Sans"}}, {"size", 19}, {"color", {0.8, 0.2, 0.1, 0.6}}}}}}}};
  auto paragraph = buildParagraph(p, collection);
  paragraph->layout(260);
  ASSERT_GT(paragraph->lines().size(), 8u);
  std::vector<uint8_t> one;
  for (int threads : {1, 2, 4, 16}) {
    SCOPED_TRACE(threads);
    Device device(threads);
    const auto handles = device.handles();
    const raster::Surface& s =
        device.paint(280, 400, [&](gfx::Canvas& c) { drawParagraph(*paragraph, c, 7.3f, 5.6f, handles); });
    std::vector<uint8_t> bytes(size_t(s.rowBytes()) * size_t(s.height()));
    std::memcpy(bytes.data(), s.pixels(), bytes.size());
    if (threads == 1) {
      one = bytes;
      EXPECT_GT(ink(s), 1000);
    } else {
      EXPECT_EQ(bytes, one);
    }
  }
}

// The device's glyph cache takes a byte limit and purges down to it at once; with no room at
// all every glyph is made again for each draw, and the text still draws the same pixels.
TEST(ParagraphCanvas, TheGlyphCacheLimitPurgesAndTextStillDraws) {
  auto collection = tableFonts();
  ASSERT_TRUE(collection);
  auto paragraph = label(collection, "Glyphs in a cache of no bytes", 18);
  Device device;
  const auto handles = device.handles();
  auto cache = [&] { return &device.device.executor().glyphCache(); };
  const raster::Surface& cached =
      device.paint(300, 40, [&](gfx::Canvas& c) { drawParagraph(*paragraph, c, 4, 4, handles); });
  EXPECT_GT(cache()->entries(), 10u);
  device.device.executor().setGlyphCacheLimit(0);
  EXPECT_EQ(cache()->entries(), 0u);
  EXPECT_EQ(cache()->bytes(), 0u);
  const raster::Surface& uncached =
      device.paint(300, 40, [&](gfx::Canvas& c) { drawParagraph(*paragraph, c, 4, 4, handles); });
  EXPECT_LE(cache()->entries(), 1u);
  EXPECT_EQ(maxDifference(cached, uncached), 0);
  EXPECT_GT(ink(uncached), 50);
}

// A surface's property set decides the glyph coverage of text drawn on it: the text-mask set
// draws masks as rasterised (as a surface without a set does); the default set's text gamma
// thins dark text and thickens light text, each by the table of its paint's luminance.
TEST(ParagraphCanvas, GlyphCoverageFollowsTheSurfacePropertySet) {
  auto collection = tableFonts();
  ASSERT_TRUE(collection);
  Device device;
  const auto handles = device.handles();
  // Coverage of the text: darkness on white, or lightness on black.
  auto coverage = [](const raster::Surface& s, bool light) {
    if (!light) return ink(s);
    double sum = 0;
    for (int y = 0; y < s.height(); ++y)
      for (int x = 0; x < s.width(); ++x) sum += s.row(y)[4 * x + 1];
    return sum / 255;
  };
  struct Case {
    const char* name;
    std::vector<double> color;
    uint32_t background;
    bool light;
  };
  for (const Case& c : {Case{"dark on white", {0, 0, 0, 1}, 0xffffffff, false},
                        Case{"translucent light on black", {1, 1, 1, 0.5}, 0xff000000, true},
                        Case{"light on black", {1, 1, 1, 1}, 0xff000000, true}}) {
    SCOPED_TRACE(c.name);
    auto paragraph = label(collection, "Coverage under a text gamma", 15, c.color);
    auto draw = [&](gfx::Canvas& canvas) { drawParagraph(*paragraph, canvas, 4, 4, handles); };
    const raster::Surface& none = device.paint(300, 30, draw, nullptr, c.background);
    const raster::Surface& mask = device.paint(300, 30, draw, &raster::kTextMaskPropertySet, c.background);
    const raster::Surface& gamma = device.paint(300, 30, draw, &raster::kDefaultPropertySet, c.background);
    EXPECT_EQ(maxDifference(none, mask), 0) << "the text-mask set draws masks as rasterised";
    const double plain = coverage(mask, c.light), corrected = coverage(gamma, c.light);
    EXPECT_GT(plain, 50);
    if (c.light) EXPECT_GT(corrected, plain * 1.05);
    else EXPECT_LT(corrected, plain * 0.95);
  }
}

// A glyph run naming a typeface the device does not hold is refused before anything is drawn.
TEST(ParagraphCanvas, UnknownTypefaceIsRefused) {
  raster::RasterDevice device;
  const uint32_t surface = device.createSurface(20, 20, raster::PixelFormat::kRGBA8888);
  raster::testing::CommandCapture sink;
  gfx::RasterCanvas canvas(20, 20, &sink);
  gfx::GlyphRun run;
  run.font.typeface = 77;
  run.glyphs = {3};
  run.positions = {{0, 0}};
  canvas.drawGlyphRun(run, 2, 15, gfx::Paint());
  ASSERT_TRUE(canvas.flush());
  std::string error;
  EXPECT_FALSE(device.execute(surface, sink.bytes.data(), sink.bytes.size(), &error));
  EXPECT_NE(error.find("unknown typeface handle 77"), std::string::npos) << error;
}

// Glyph-run fields that are malformed are refused with the command, before any pixel changes.
TEST(ParagraphCanvas, MalformedGlyphRunsAreRefused) {
  const json fonts = readJson(std::string(TARVO_TEST_SOURCE_DIR) + "/fidelity_cases.json")["fonts"];
  bool registered = false;
  auto collection = fontsFrom(fonts, &registered);
  ASSERT_TRUE(registered);
  json p = {{"style", {{"families", {"DejaVu Sans"}}, {"size", 16}}}, {"spans", {{{"text", "Hi"}}}}};
  auto paragraph = buildParagraph(p, collection);
  paragraph->layout(100);
  Device device;
  const uint32_t surface = device.device.createSurface(40, 30, raster::PixelFormat::kRGBA8888);
  raster::testing::CommandCapture sink;
  gfx::RasterCanvas canvas(40, 30, &sink);
  drawParagraph(*paragraph, canvas, 2, 2, device.handles());
  ASSERT_TRUE(canvas.flush());
  const std::vector<uint8_t> good = sink.bytes;
  std::string error;
  ASSERT_TRUE(device.device.execute(surface, good.data(), good.size(), &error)) << error;
  // The glyph run's payload.
  size_t at = gfx::cmd::kHeaderBytes, run = 0;
  while (at + 8 <= good.size()) {
    uint32_t code, size;
    std::memcpy(&code, &good[at], 4);
    std::memcpy(&size, &good[at + 4], 4);
    if (code == uint32_t(gfx::cmd::Op::kDrawGlyphRun)) run = at + 8;
    at += size;
  }
  ASSERT_NE(run, 0u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  uint32_t nanBits;
  std::memcpy(&nanBits, &nan, 4);
  struct Corruption {
    const char* what;
    size_t offset;
    uint32_t value;
    const char* message;
  } cases[] = {
      {"typeface handle", 0, 12345, "unknown typeface handle 12345"},
      {"size", 4, nanBits, "bad glyph run"},
      {"flags", 8, 32, "bad glyph run"},  // past the five known flags
      {"axis count", 12, 65, "bad glyph run"},
      {"origin", 16, nanBits, "bad glyph run"},
      {"glyph count", 24, 0x40000000, "bad glyph run"},
      {"first position", 28 + 8, nanBits, "bad glyph run"},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    std::memcpy(&bad[run + c.offset], &c.value, 4);
    const std::vector<uint8_t> before(device.device.surface(surface)->pixels(),
                                      device.device.surface(surface)->pixels() + 40 * 30 * 4);
    EXPECT_FALSE(device.device.execute(surface, bad.data(), bad.size(), &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(std::vector<uint8_t>(device.device.surface(surface)->pixels(),
                                   device.device.surface(surface)->pixels() + 40 * 30 * 4),
              before);
  }
}

}  // namespace
}  // namespace tarvo::render::text
