// The Lottie player on three small animations of our own: frames against goldens, timing,
// seeking, markers, properties by key, what the player cannot do, and bad documents.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "codecs/complex_script.h"
#include "media/lottie/player/lottie_animation.h"
#include "media/data/text_data.h"
#include "gfx/command_encoder.h"
#include "raster_fixture.h"

namespace tarvo::render::media::lottie {
namespace {

using raster::PixelFormat;
using raster::RasterDevice;

struct Services : DemandServices {
  bool textRegistered = false;
  bool textDataReady() override { return textRegistered; }
  int32_t textDemandUtf8(const uint8_t* t, int32_t n) override {
    return media::textDemandUtf8(t, n, &codecs::complexScriptBit);
  }
  int32_t textRequireUtf8(const uint8_t* t, int32_t n) override {
    return media::textRequireUtf8(t, n, textRegistered, &codecs::complexScriptBit);
  }
  bool gifReady() override { return false; }
  int32_t gifRequire(const uint8_t* b, size_t n) override { return looksLikeGif(b, n) ? 2 : 0; }
};

std::string readFile(const std::string& name) {
  std::ifstream in(std::string(TARVO_LOTTIE_FILES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::unique_ptr<LottieAnimation> load(const std::string& name, std::string_view prefix = "") {
  Services services;
  auto animation = LottieAnimation::make(readFile(name), {}, prefix, services);
  EXPECT_NE(animation, nullptr) << name;
  return animation;
}

// Renders through the drawing layer's canvas into a raster surface on a white background.
void expectFrameMatches(LottieAnimation& animation, int width, int height, const gfx::Rect& destination,
                        const std::string& golden) {
  RasterDevice device{2};
  const uint32_t surface = device.createSurface(width, height, PixelFormat::kRGBA8888);
  raster::testing::DeviceSink sink(device, surface);
  gfx::RasterCanvas canvas(width, height, &sink);
  canvas.clear(0xffffffff);
  animation.render(canvas, &destination);
  ASSERT_TRUE(canvas.flush());
  EXPECT_EQ(canvas.skippedDraws(), 0);
  raster::testing::expectMatchesGolden(*device.surface(surface), golden, 2, 0);
}

TEST(LottiePlayer, FramesMatchGoldens) {
  const struct {
    const char* file;
    double t;
    int width, height;
    gfx::Rect destination;
    const char* golden;
  } cases[] = {
      // The square halfway across, drawn at its own size.
      {"moving_square.json", 0.5, 64, 64, gfx::Rect::makeWH(64, 64), "lottie_moving_square_half"},
      // The ring at its last frame, fitted and centred in a wider, taller rectangle.
      {"fading_ring.json", 1, 120, 120, gfx::Rect::makeXYWH(10, 10, 100, 100), "lottie_fading_ring_end"},
      // The bars a quarter turn on, scaled up twice.
      {"spinning_bars.json", 0.5, 96, 96, gfx::Rect::makeWH(96, 96), "lottie_spinning_bars_half"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    auto animation = load(c.file);
    ASSERT_NE(animation, nullptr);
    animation->seek(c.t, false);
    expectFrameMatches(*animation, c.width, c.height, c.destination, c.golden);
  }
}

TEST(LottiePlayer, TimingSizeVersionAndMarkers) {
  const struct {
    const char* file;
    double duration, fps;
    float width, height;
    const char* version;
    std::vector<std::tuple<std::string, double, double>> markers;
  } cases[] = {
      {"moving_square.json", 1.0, 30, 64, 64, "5.7.4", {{"start", 0, 1.0 / 3}, {"slide", 1.0 / 3, 1}}},
      {"fading_ring.json", 2.0, 24, 80, 60, "5.5.2", {}},
      {"spinning_bars.json", 1.0, 60, 48, 48, "5.9.0", {{"second half", 0.5, 1}}},
  };
  for (const auto& c : cases) {
    auto a = load(c.file);
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->duration(), c.duration) << c.file;
    EXPECT_DOUBLE_EQ(a->fps(), c.fps) << c.file;
    EXPECT_EQ(a->width(), c.width) << c.file;
    EXPECT_EQ(a->height(), c.height) << c.file;
    EXPECT_EQ(a->version(), c.version) << c.file;
    ASSERT_EQ(a->markers().size(), c.markers.size()) << c.file;
    for (size_t i = 0; i < c.markers.size(); ++i) {
      EXPECT_EQ(a->markers()[i].name, std::get<0>(c.markers[i]));
      EXPECT_NEAR(a->markers()[i].t0, std::get<1>(c.markers[i]), 1e-9);
      EXPECT_NEAR(a->markers()[i].t1, std::get<2>(c.markers[i]), 1e-9);
    }
  }
}

TEST(LottiePlayer, SeekingLandsOnWholeFramesBeforeTheOutPoint) {
  auto a = load("moving_square.json");  // frames 0 to 29 at 30 per second
  ASSERT_NE(a, nullptr);
  const struct {
    double t;
    bool byFrame;
    uint32_t frame;
  } cases[] = {
      {0, false, 0},  {1, false, 29},   {0.5, false, 15}, {2, false, 29},  {-1, false, 0},
      {12, true, 12}, {12.7, true, 12}, {30, true, 29},   {1e9, true, 29}, {-5, true, 0},
  };
  for (const auto& c : cases) {
    a->seek(c.t, c.byFrame);
    EXPECT_EQ(a->currentFrame(), c.frame) << c.t << (c.byFrame ? " by frame" : "");
  }
  // The damaged bounds: the whole animation when the frame changes, nothing when it does not.
  a->seek(0, false);
  EXPECT_EQ(a->seek(1, false).width(), 64);
  EXPECT_TRUE(a->seek(1, false).isEmpty());
  // The last frame differs from the one the out-point would clamp to only by the clock.
  auto last = a->pixels(64, 64);
  a->seek(28, true);
  EXPECT_NE(a->pixels(64, 64), last);
}

TEST(LottiePlayer, PropertiesByKeyChangeTheNextFrame) {
  auto a = load("spinning_bars.json");
  ASSERT_NE(a, nullptr);
  // Listed in document order, with their values.
  ASSERT_EQ(a->colorProps().size(), 2u);
  EXPECT_EQ(a->colorProps()[0].key, "HFill");
  EXPECT_EQ(a->colorProps()[0].value, 0xFF33B34Du);
  EXPECT_EQ(a->colorProps()[1].key, "VFill");
  std::vector<std::string> opacityKeys;
  for (const auto& p : a->opacityProps()) opacityKeys.push_back(p.key);
  EXPECT_EQ(opacityKeys, (std::vector<std::string>{"Bars", "Horizontal", "Vertical"}));
  EXPECT_EQ(a->transformProps()[0].value, (TransformValues{0, 0, 24, 24, 100, 100, 0, 0, 0}));

  a->seek(0, false);
  const auto before = a->pixels(48, 48);
  const auto pixel = [](const std::vector<uint8_t>& px, int x, int y) {
    const size_t i = (size_t(y) * 48 + x) * 4;
    return std::array<int, 4>{px[i], px[i + 1], px[i + 2], px[i + 3]};
  };
  EXPECT_EQ(pixel(before, 6, 24), (std::array<int, 4>{51, 178, 76, 255}));  // the green bar's end

  EXPECT_TRUE(a->setColor("HFill", {1, 0, 0, 1}));
  auto now = a->pixels(48, 48);
  EXPECT_EQ(pixel(now, 6, 24), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(a->colorProps()[0].value, 0xFFFF0000u);

  EXPECT_TRUE(a->setOpacity("Horizontal", 50));
  now = a->pixels(48, 48);
  EXPECT_EQ(pixel(now, 6, 24)[3], 127);

  TransformValues moved = a->transformProps()[0].value;
  moved[2] = 24 + 10;  // the layer ten pixels to the right
  EXPECT_TRUE(a->setTransform("Bars", moved));
  now = a->pixels(48, 48);
  EXPECT_EQ(pixel(now, 6, 24)[3], 0);
  EXPECT_EQ(pixel(now, 16, 24)[3], 127);

  // Keys that name no property of the kind change nothing.
  const auto settled = a->pixels(48, 48);
  EXPECT_FALSE(a->setColor("Bars", {0, 0, 1, 1}));
  EXPECT_FALSE(a->setOpacity("HFill", 10));
  EXPECT_FALSE(a->setTransform("nothing", moved));
  EXPECT_EQ(a->pixels(48, 48), settled);
}

TEST(LottiePlayer, KeyPrefixSelectsProperties) {
  auto a = load("spinning_bars.json", "V");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->colorProps().size(), 1u);
  EXPECT_EQ(a->colorProps()[0].key, "VFill");
  EXPECT_FLOAT_EQ(a->colorProps()[0].value >> 24, 255);
  ASSERT_EQ(a->opacityProps().size(), 1u);
  EXPECT_EQ(a->opacityProps()[0].key, "Vertical");
  EXPECT_FALSE(a->setColor("HFill", {1, 0, 0, 1}));
}

// What the player cannot do answers as missing, never as done.
TEST(LottiePlayer, WhatThePlayerCannotDoIsMissing) {
  auto a = load("spinning_bars.json");
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(LottieAnimation::kHasTextProperties);  // text layers and their properties
  EXPECT_FALSE(LottieAnimation::kHasSlots);           // slots of every kind
  EXPECT_FALSE(LottieAnimation::kHasEditor);          // the text editor
  EXPECT_FALSE(a->setText("Bars", "hello", 12));
  // The player draws no skew: a transform asking for one is refused and changes nothing.
  a->seek(0, false);
  const auto before = a->pixels(48, 48);
  TransformValues skewed = a->transformProps()[0].value;
  skewed[7] = 30;
  EXPECT_FALSE(a->setTransform("Bars", skewed));
  EXPECT_EQ(a->pixels(48, 48), before);
  EXPECT_EQ(a->transformProps()[0].value[7], 0);
}

// A managed build gives image layers the bytes of the asset named by the image; without the
// asset the layer draws nothing.
TEST(LottiePlayer, ImageLayersShowTheBuildsAssets) {
  const std::string json = R"({"v":"5.7.0","fr":30,"ip":0,"op":30,"w":16,"h":16,)"
                           R"("assets":[{"id":"img","w":4,"h":4,"u":"images/","p":"red.png","e":0}],)"
                           R"("layers":[{"ty":2,"nm":"picture","refId":"img","ip":0,"op":30,"st":0,)"
                           R"("ks":{"o":{"a":0,"k":100},"p":{"a":0,"k":[8,8,0]},"a":{"a":0,"k":[0,0,0]},)"
                           R"("s":{"a":0,"k":[100,100,100]},"r":{"a":0,"k":0}}}]})";
  // A 4 × 4 opaque red PNG.
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x06"
      "\x00\x00\x00\xa9\xf1\x9e\x7e\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x19\x33"
      "\x90\x2e\x00\x00\x3c\x40\x1f\xe1\xe0\x81\x77\xb4\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      75);
  const LottieAsset assets[] = {{"red.png", reinterpret_cast<const uint8_t*>(png.data()), png.size()}};
  const auto pixelAt = [](LottieAnimation& a, int x, int y) {
    const auto px = a.pixels(16, 16);
    const size_t i = (size_t(y) * 16 + x) * 4;
    return std::array<int, 4>{px[i], px[i + 1], px[i + 2], px[i + 3]};
  };
  Services services;
  auto managed = LottieAnimation::make(json, assets, "", services);
  auto plain = LottieAnimation::make(json, {}, "", services);
  ASSERT_NE(managed, nullptr);
  ASSERT_NE(plain, nullptr);
  // Inside the image: red (the player's image sampling may lose a little at this size).
  const auto inside = pixelAt(*managed, 10, 10);
  EXPECT_GE(inside[0], 250);
  EXPECT_EQ(inside[1], 0);
  EXPECT_EQ(inside[2], 0);
  EXPECT_GE(inside[3], 250);
  EXPECT_EQ(pixelAt(*managed, 4, 4), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixelAt(*plain, 10, 10), (std::array<int, 4>{0, 0, 0, 0}));
  // Properties set later rebuild the player from the same document, image included.
  EXPECT_TRUE(managed->setOpacity("picture", 50));
  EXPECT_NEAR(pixelAt(*managed, 10, 10)[3], 127, 3);
}

// Precompositions c0 … c(depth − 1), each showing the next one `copies` times (the last one a
// red square); with `cycle` the last one shows c0 again instead. The player builds a
// precomposition once for every layer that shows it: copies^depth squares.
std::string precompositions(int depth, int copies, bool cycle = false) {
  const auto precompLayer = [](int target) {
    return R"({"ty":0,"nm":"p","refId":"c)" + std::to_string(target) +
           R"(","ip":0,"op":30,"st":0,"w":16,"h":16,"ks":{}})";
  };
  std::string assets;
  for (int i = 0; i < depth; ++i) {
    std::string layers;
    const bool last = i == depth - 1;
    if (last && !cycle) {
      layers =
          R"({"ty":4,"nm":"leaf","ip":0,"op":30,"st":0,"ks":{},"shapes":[{"ty":"rc","p":{"a":0,"k":[8,8]},)"
          R"("s":{"a":0,"k":[4,4]},"r":{"a":0,"k":0}},{"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100}}]})";
    } else {
      for (int k = 0; k < copies; ++k) layers += (k ? "," : "") + precompLayer(last ? 0 : i + 1);
    }
    assets += std::string(i ? "," : "") + R"({"id":"c)" + std::to_string(i) + R"(","layers":[)" + layers + "]}";
  }
  return R"({"v":"5.7.0","fr":30,"ip":0,"op":30,"w":16,"h":16,"assets":[)" + assets + R"(],"layers":[)" +
         precompLayer(0) + "]}";
}

// The player is given the document as the checks read it: of a member given twice, the last.
// Given the text, the player took a shape's first type, and the checks had seen the other.
TEST(LottiePlayer, MembersGivenTwiceAreReadAsTheChecksReadThem) {
  const std::string square = readFile("moving_square.json");
  const std::string twice = replaced(square, "\"ty\":\"rc\"", "\"ty\":\"el\",\"ty\":\"rc\"");
  const std::string ellipse = replaced(square, "\"ty\":\"rc\"", "\"ty\":\"el\"");
  Services services;
  auto expected = LottieAnimation::make(square, {}, "", services);
  auto given = LottieAnimation::make(twice, {}, "", services);
  auto other = LottieAnimation::make(ellipse, {}, "", services);
  ASSERT_NE(expected, nullptr);
  ASSERT_NE(given, nullptr);
  ASSERT_NE(other, nullptr);
  for (double t : {0.0, 0.5}) {
    expected->seek(t, false);
    given->seek(t, false);
    other->seek(t, false);
    const auto pixels = expected->pixels(32, 32);
    EXPECT_NE(other->pixels(32, 32), pixels) << t;  // the two types draw differently
    EXPECT_EQ(given->pixels(32, 32), pixels) << t;
  }
}

TEST(LottiePlayer, BadDocumentsGiveNull) {
  const std::string good = readFile("moving_square.json");
  std::string huge = good;
  huge.insert(huge.find("\"layers\""), "\"pad\":\"" + std::string(50u << 20, 'x') + "\",");
  std::string unknownLayer = good;
  unknownLayer.replace(unknownLayer.find("\"ty\":4"), 6, "\"ty\":99");
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  std::string thai = good;
  thai.replace(thai.find("\"layers\":["), 10,
               "\"layers\":[{\"ty\":5,\"nm\":\"T\",\"t\":{\"d\":{\"k\":[{\"s\":{\"t\":\"\\u0E01\",\"s\":9}}]}}},");
  const struct {
    const char* name;
    std::string json;
    bool builds;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), false},
      {"malformed", good.substr(0, 40) + "}}" + good.substr(40), false},
      {"not an object", "[1,2,3]", false},
      {"no frames", R"({"v":"5","fr":30,"ip":5,"op":5,"w":10,"h":10,"layers":[]})", false},
      {"nested far too deep", deep, false},
      {"Thai text while the text data is absent", thai, false},
      {"50 MB of padding", huge, true},
      {"an unknown layer type", unknownLayer, true},
      {"a version that is not a string", replaced(good, "\"v\":\"5.7.4\"", "\"v\":5"), false},
      {"an out-point at the last frame of the player's clock", replaced(good, "\"op\":30", "\"op\":16777216"), true},
      {"an out-point past the player's clock", replaced(good, "\"op\":30", "\"op\":47777777777777778"), false},
      {"frames shorter than a step of the player's clock", replaced(good, "\"ip\":0", "\"ip\":29.9999995"), false},
      {"a layer name that is not a string", replaced(good, "\"nm\":\"Mover\"", "\"nm\":7"), false},
      {"a shape type that is not a string", replaced(good, "\"ty\":\"gr\"", "\"ty\":[]"), false},
      {"a precomposition that contains itself", precompositions(1, 2, true), false},
      {"precompositions that contain each other", precompositions(3, 1, true), false},
      {"precompositions doubling ten times", precompositions(10, 2), true},
      {"precompositions doubling thirty times (a document of 3 kB)", precompositions(30, 2), false},
      {"precompositions nested a hundred deep", precompositions(100, 1), false},
  };
  for (const auto& c : cases) {
    Services services;
    auto a = LottieAnimation::make(c.json, {}, "", services);
    EXPECT_EQ(a != nullptr, c.builds) << c.name;
    if (a) {
      a->seek(0.5, false);
      EXPECT_EQ(a->pixels(16, 16).size(), 16u * 16 * 4);
    }
  }
  Services registered;
  registered.textRegistered = true;
  EXPECT_NE(LottieAnimation::make(thai, {}, "", registered), nullptr);
}

}  // namespace
}  // namespace tarvo::render::media::lottie
