// The native build by mode over arrays laid out in a linear memory as scripts pass them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "codecs/complex_script.h"
#include "media/lottie/player/lottie_entries.h"
#include "media/data/text_data.h"

namespace tarvo::render::media::lottie {
namespace {

struct Services : DemandServices {
  bool textDataReady() override { return false; }
  int32_t textDemandUtf8(const uint8_t* t, int32_t n) override {
    return media::textDemandUtf8(t, n, &codecs::complexScriptBit);
  }
  // The false reports the text data as absent, in step with textDataReady, so Thai text reaching
  // this check refuses the build.
  int32_t textRequireUtf8(const uint8_t* t, int32_t n) override {
    return media::textRequireUtf8(t, n, false, &codecs::complexScriptBit);
  }
  bool gifReady() override { return false; }
  // 0 lets the GIF asset through, which leaves the Thai external as the only asset that can refuse
  // a build.
  int32_t gifRequire(const uint8_t*, size_t) override { return 0; }
};

// A bump allocator over 64 KiB of zeroed bytes; nothing is freed, and all that a test lays out
// must fit. It starts at 64 so that no stored item gets address 0.
struct Memory {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16, 0);
  uint32_t next = 64;
  LinearMemory view() const { return {bytes.data(), bytes.size()}; }
  uint32_t put(const std::string& data, bool terminate = false) {
    const uint32_t at = next;
    std::memcpy(&bytes[at], data.data(), data.size());
    // Rounds the space taken up to a multiple of 4, which keeps later words aligned: "anim.gif"
    // with its terminator is 9 bytes and takes 12. The terminator is only reserved, since the
    // memory is already zero.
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
  // The square's document with a "__" layer naming "thai", an external whose text is Thai.
  std::string withExternal = square;
  // The 10 characters replaced are the key, colon and opening bracket; the new layer ends in a
  // comma so that the square's own layers follow it.
  withExternal.replace(withExternal.find("\"layers\":["), 10,
                       R"("layers":[{"ty":0,"nm":"__thai","refId":"c","ip":0,"op":30,"st":0,"w":1,"h":1,"ks":{}},)");
  const std::string thaiExternal = R"({"layers":[{"ty":5,"t":{"d":{"k":[{"s":{"t":"\u0E01"}}]}}}]})";
  Memory m;
  const uint32_t json = m.put(withExternal), jsonLength = uint32_t(withExternal.size());
  const uint32_t plain = m.put(square), plainLength = uint32_t(square.size());
  // The string stops at its zero byte, so 7 bytes are copied; the size of 8 given below takes in
  // one zero byte of padding.
  const uint32_t gifName = m.put("anim.gif", true), gif = m.put("GIF89a\x01\x00");
  const uint32_t thaiName = m.put("thai", true), thai = m.put(thaiExternal);
  // Parallel arrays: entry 0 is the GIF and entry 1 the Thai external, so a count of 1 leaves the
  // external out.
  const uint32_t names = m.words({gifName, thaiName}), datas = m.words({gif, thai}),
                 sizes = m.words({8, uint32_t(thaiExternal.size())});
  const uint32_t badNames = m.words({gifName, 0});
  const uint32_t prefix = m.put("Box");
  // 4 bytes before the end, so a length of 64 runs 60 bytes past it.
  const uint32_t beyond = uint32_t(m.bytes.size()) - 4;
  // Each request lists the fields in BuildRequest's order, ending with the mode: 0 plain, 1
  // managed.
  const struct {
    const char* name;
    BuildRequest request;
    bool builds;
  } cases[] = {
      {"plain build", {plain, plainLength, 0, 0, 0, 0, 0, 0, 0}, true},
      {"plain build of a text whose assets would refuse it", {json, jsonLength, 2, names, datas, sizes, 0, 0, 0}, true},
      {"managed build refused for the external's text", {json, jsonLength, 2, names, datas, sizes, 0, 0, 1}, false},
      {"managed build with the GIF asset only", {plain, plainLength, 1, names, datas, sizes, prefix, 3, 1}, true},
      {"managed build, bad names", {plain, plainLength, 2, badNames, datas, sizes, 0, 0, 1}, false},
      {"build, the document beyond memory", {beyond, 64, 0, 0, 0, 0, 0, 0, 0}, false},
      {"build, the prefix beyond memory", {plain, plainLength, 0, 0, 0, 0, beyond, 64, 1}, false},
      {"a demand mode is not a build", {plain, plainLength, 0, 0, 0, 0, 0, 0, 2}, false},
  };
  for (const auto& c : cases) {
    Services services;
    EXPECT_EQ(buildAnimation(m.view(), c.request, services) != nullptr, c.builds) << c.name;
  }
  // The managed build keeps its prefix: only "Box…" keys.
  Services services;
  auto managed = buildAnimation(m.view(), {plain, plainLength, 1, names, datas, sizes, prefix, 3, 1}, services);
  ASSERT_NE(managed, nullptr);
  ASSERT_EQ(managed->colorProps().size(), 1u);
  EXPECT_EQ(managed->colorProps()[0].key, "BoxFill");
  ASSERT_EQ(managed->opacityProps().size(), 1u);  // the group's, not its transform item's name
  EXPECT_EQ(managed->opacityProps()[0].key, "Box");
}

}  // namespace
}  // namespace tarvo::render::media::lottie
