// The build entry by mode over arrays laid out in a linear memory as scripts pass them, and the
// image slot GIF demand of a managed animation over the assets it was built with.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "codecs/complex_script.h"
#include "media/lottie/player/lottie_entries.h"
#include "media/text_data.h"

namespace tarvo::render::media::lottie {
namespace {

struct Services : DemandServices {
  bool textDataReady() override { return false; }
  int32_t textDemandUtf8(const uint8_t* t, int32_t n) override {
    return media::textDemandUtf8(t, n, &codecs::complexScriptBit);
  }
  int32_t textRequireUtf8(const uint8_t* t, int32_t n) override {
    return media::textRequireUtf8(t, n, false, &codecs::complexScriptBit);
  }
  bool gifReady() override { return false; }
  int32_t gifRequire(const uint8_t* b, size_t n) override { return looksLikeGif(b, n) ? 2 : 0; }
};

struct Memory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16, 0);
  uint32_t next = 64;
  LinearMemory view() const { return {bytes.data(), bytes.size()}; }
  uint32_t put(const std::string& data, bool terminate = false) {
    const uint32_t at = next;
    std::memcpy(&bytes[at], data.data(), data.size());
    next += uint32_t(data.size() + (terminate ? 1 : 0) + 3) & ~3u;
    return at;
  }
  uint32_t words(const std::vector<uint32_t>& values) {
    const uint32_t at = next;
    for (uint32_t v : values) std::memcpy(&bytes[next], &v, 4), next += 4;
    return at;
  }
};

std::string readFile(const std::string& name) {
  std::ifstream in(std::string(TARVO_LOTTIE_FILES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LottieEntries, BuildByMode) {
  const std::string square = readFile("moving_square.json");
  // The square's document with an image layer showing "anim.gif" and a "__" layer naming "thai".
  std::string withAssets = square;
  withAssets.replace(withAssets.find("\"assets\":[]"), 11,
                     R"("assets":[{"id":"img","w":1,"h":1,"u":"","p":"anim.gif","e":0}])");
  withAssets.replace(withAssets.find("\"layers\":["), 10,
                     R"("layers":[{"ty":2,"nm":"picture","refId":"img","ip":0,"op":30,"st":0,"ks":{}},)"
                     R"({"ty":0,"nm":"__thai","refId":"c","ip":0,"op":30,"st":0,"w":1,"h":1,"ks":{}},)");
  const std::string thaiExternal = R"({"layers":[{"ty":5,"t":{"d":{"k":[{"s":{"t":"\u0E01"}}]}}}]})";
  Memory m;
  const uint32_t json = m.put(withAssets), jsonLength = uint32_t(withAssets.size());
  const uint32_t plain = m.put(square), plainLength = uint32_t(square.size());
  const uint32_t gifName = m.put("anim.gif", true), gif = m.put("GIF89a\x01\x00");
  const uint32_t thaiName = m.put("thai", true), thai = m.put(thaiExternal);
  const uint32_t names = m.words({gifName, thaiName}), datas = m.words({gif, thai}),
                 sizes = m.words({8, uint32_t(thaiExternal.size())});
  const uint32_t badNames = m.words({gifName, 0});
  const uint32_t prefix = m.put("Box");
  const uint32_t beyond = uint32_t(m.bytes.size()) - 4;
  const struct {
    const char* name;
    BuildRequest request;
    int32_t demand;
    bool builds;
  } cases[] = {
      {"text demand with the assets", {json, jsonLength, 2, names, datas, sizes, 0, 0, 2}, 2, false},
      {"text demand without them", {json, jsonLength, 0, 0, 0, 0, 0, 0, 2}, 0, false},
      {"text demand, bad names", {json, jsonLength, 2, badNames, datas, sizes, 0, 0, 2}, 1, false},
      {"text demand, the document beyond memory", {beyond, 64, 0, 0, 0, 0, 0, 0, 2}, 1, false},
      {"GIF demand", {json, jsonLength, 2, names, datas, sizes, 0, 0, 3}, 2, false},
      {"GIF demand, bad names", {json, jsonLength, 2, badNames, datas, sizes, 0, 0, 3}, 1, false},
      {"GIF demand of a document without images", {plain, plainLength, 2, names, datas, sizes, 0, 0, 3}, 0, false},
      {"plain build", {plain, plainLength, 0, 0, 0, 0, 0, 0, 0}, 0, true},
      {"plain build of a text the assets would refuse", {json, jsonLength, 0, 0, 0, 0, 0, 0, 0}, 0, true},
      {"managed build refused for the external's text", {json, jsonLength, 2, names, datas, sizes, 0, 0, 1}, 0,
       false},
      {"managed build with the GIF asset only", {plain, plainLength, 1, names, datas, sizes, prefix, 3, 1}, 0, true},
      {"managed build, bad names", {plain, plainLength, 2, badNames, datas, sizes, 0, 0, 1}, 0, false},
      {"build, the document beyond memory", {beyond, 64, 0, 0, 0, 0, 0, 0, 0}, 0, false},
  };
  for (const auto& c : cases) {
    Services services;
    const BuildOutcome outcome = buildManagedAnimation(m.view(), c.request, services);
    EXPECT_EQ(outcome.demand, c.demand) << c.name;
    EXPECT_EQ(outcome.animation != nullptr, c.builds) << c.name;
  }
  // The managed build keeps its prefix: only "Box…" keys.
  Services services;
  auto managed = buildManagedAnimation(m.view(), {plain, plainLength, 1, names, datas, sizes, prefix, 3, 1}, services);
  ASSERT_NE(managed.animation, nullptr);
  ASSERT_EQ(managed.animation->colorProps().size(), 1u);
  EXPECT_EQ(managed.animation->colorProps()[0].key, "BoxFill");
  ASSERT_EQ(managed.animation->opacityProps().size(), 1u);  // the group's, not its transform item's name
  EXPECT_EQ(managed.animation->opacityProps()[0].key, "Box");
}

TEST(LottieEntries, ImageSlotGifDemandOverTheAnimationsAssets) {
  const std::string square = readFile("moving_square.json");
  const std::string gif = "GIF89a\x01\x00", png = "\x89PNG\r\n\x1A\n";
  const LottieAsset assets[] = {{"anim.gif", reinterpret_cast<const uint8_t*>(gif.data()), gif.size()},
                                {"a.png", reinterpret_cast<const uint8_t*>(png.data()), png.size()}};
  Services services;
  auto animation = LottieAnimation::make(square, assets, "", services);
  ASSERT_NE(animation, nullptr);
  const struct {
    const char* value;
    int32_t demand;
  } cases[] = {
      {"data:image/gif;base64,R0lGODlh", 2},
      {"anim.gif", 2},
      {"a.png", 0},
      {"missing.png", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(animation->imageSlotGifDemand(c.value, services), c.demand) << c.value;
}

}  // namespace
}  // namespace tarvo::render::media::lottie
