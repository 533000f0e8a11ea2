// The Lottie demand walks: text data needed by text strings (also in external animations named
// by "__" layers), GIF images shown by layers or given as image slot values, bad inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/complex_script.h"
#include "media/lottie/lottie_demand.h"
#include "media/data/text_data.h"

namespace tarvo::render::media::lottie {
namespace {

// The module's answers, over the system's ICU; counts the require checks it is asked.
struct Services : DemandServices {
  bool textRegistered = false;
  bool gifInstalled = false;
  int requireCalls = 0;
  bool textDataReady() override { return textRegistered; }
  int32_t textDemandUtf8(const uint8_t* t, int32_t n) override {
    return media::textDemandUtf8(t, n, &codecs::complexScriptBit);
  }
  // Counts before delegating, so a call that answers 0 is counted too; the scanned-once test
  // relies on that.
  int32_t textRequireUtf8(const uint8_t* t, int32_t n) override {
    ++requireCalls;
    return media::textRequireUtf8(t, n, textRegistered, &codecs::complexScriptBit);
  }
  bool gifReady() override { return gifInstalled; }
  // Answers 2 when no GIF module is installed and the bytes sniff as GIF, otherwise 0. Once
  // gifInstalled is set the bytes are not looked at.
  int32_t gifRequire(const uint8_t* b, size_t n) override { return !gifInstalled && looksLikeGif(b, n) ? 2 : 0; }
};

// Owned asset bytes with views over them.
struct Assets {
  std::vector<std::pair<std::string, std::string>> named;
  // The byte pointers in the result point into the strings held by named, so this object must
  // outlive the views and named must stay unchanged while they are used. The loop binds by
  // reference for the same reason: pointers into copies would dangle.
  std::vector<LottieAsset> views() const {
    std::vector<LottieAsset> out;
    for (const auto& [name, bytes] : named)
      out.push_back({name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    return out;
  }
};

const std::string kThai = "\xE0\xB8\x81\xE0\xB8\xB2";  // two Thai letters, raw UTF-8

std::string textLayer(const std::string& nm, const std::string& t) {
  return R"({"ty":5,"nm":")" + nm + R"(","t":{"d":{"k":[{"s":{"t":")" + t + R"(","s":12}}]}}})";
}
std::string precomp(const std::string& nm) { return R"({"ty":0,"refId":"comp","nm":")" + nm + R"("})"; }
std::string doc(const std::string& layers, const std::string& assets = "") {
  return R"({"v":"5.7.0","fr":30,"ip":0,"op":30,"w":64,"h":64,"assets":[)" + assets + R"(],"layers":[)" + layers + "]}";
}

TEST(LottieTextDemand, Cases) {
  const std::string external = doc(textLayer("inner", kThai));
  // The same text serves as the document and as the asset named self, so a walk that followed the
  // name each time it met it would not end.
  const std::string selfNaming = doc(precomp("__self") + "," + textLayer("x", "plain"));
  const struct {
    const char* name;
    std::string json;
    Assets assets;
    bool registered;
    int expected;
  } cases[] = {
      {"Thai only in a layer name", doc(textLayer(kThai, "plain")), {}, false, 0},
      {"Thai in a text string", doc(textLayer("x", kThai)), {}, false, 2},
      {"Thai text while the text data is registered", doc(textLayer("x", kThai)), {}, true, 0},
      {"Thai written as \\u escapes", doc(textLayer("x", R"(\u0E01\u0E32)")), {}, false, 2},
      {"escapes of Latin letters", doc(textLayer("x", R"(\u0041\u00e9)")), {}, false, 0},
      {"Thai in a member that is not t", doc(R"({"ty":5,"tt":")" + kThai + R"("})"), {}, false, 0},
      {"a t that is not a string", doc(R"({"ty":5,"t":{"x":")" + kThai + R"("}})"), {}, false, 0},
      {"ASCII document, Thai external, no assets", doc(precomp("__ext")), {}, false, 0},
      {"ASCII document, Thai external, with assets", doc(precomp("__ext")), {{{"ext", external}}}, false, 2},
      {"external named by a layer that is not a precomposition",
       doc(R"({"ty":4,"refId":"comp","nm":"__ext"})"),
       {{{"ext", external}}},
       false,
       0},
      {"external without a refId", doc(R"({"ty":0,"nm":"__ext"})"), {{{"ext", external}}}, false, 0},
      {"ty 0.5 counts as a precomposition",
       doc(R"({"ty":0.5,"refId":"c","nm":"__ext"})"),
       {{{"ext", external}}},
       false,
       2},
      {"external asset names match exactly", doc(precomp("__Ext")), {{{"ext", external}}}, false, 0},
      {"an external that names itself ends", selfNaming, {{{"self", selfNaming}}}, false, 0},
      {"a truncated document", doc(textLayer("x", kThai)).substr(0, 60), {}, false, 0},
      {"a document that is not JSON", "{\"t\":\"" + kThai + "\",}", {}, false, 0},
      {"an external that is not JSON", doc(precomp("__ext")), {{{"ext", "{\"t\":\"" + kThai}}}, false, 0},
  };
  for (const auto& c : cases) {
    Services services;
    services.textRegistered = c.registered;
    const auto assets = c.assets.views();
    EXPECT_EQ(skottieTextData(c.json, assets, services), c.expected) << c.name;
  }
}

TEST(LottieTextDemand, AnExternalNamedTwiceIsScannedOnce) {
  // Thai in a layer name makes the scan walk the external; its one text string is plain.
  const std::string external = doc(textLayer(kThai, "plain"));
  const Assets owned{{{"ext", external}}};
  const auto assets = owned.views();
  Services services;
  // The document has no text string of its own, so a require call here comes from the external.
  // The answer stays 0 because Thai in a layer name does not count.
  EXPECT_EQ(skottieTextData(doc(precomp("__ext") + "," + precomp("__ext")), assets, services), 0);
  EXPECT_EQ(services.requireCalls, 1);  // the external's one text string, once
}

// A PNG's first bytes are enough for the demand checks, which only sniff.
const std::string kGif = "GIF89a\x01\x00\x01\x00";
const std::string kPng = "\x89PNG\r\n\x1A\n";
std::string imageLayer(const std::string& refId) { return R"({"ty":2,"refId":")" + refId + R"("})"; }
// p is the name looked up among the assets: the rows find anim.gif under that bare name although u
// says images/. It may also hold a whole data URI, which counts as image bytes even with e at 0.
std::string imageAsset(const std::string& id, const std::string& p) {
  return R"({"id":")" + id + R"(","w":1,"h":1,"u":"images/","p":")" + p + R"(","e":0})";
}
// "GIF89a" in Base64.
const std::string kGifUri = "data:image/gif;base64,R0lGODlh";

TEST(LottieGifDemand, Cases) {
  // The nested image is looked up in the same asset list the outer document was given, so the row
  // must supply both ext and anim.gif.
  const std::string gifExternal = doc(imageLayer("g"), imageAsset("g", "anim.gif"));
  const struct {
    const char* name;
    std::string json;
    Assets assets;
    // 2 asks for the GIF module, 0 for nothing. An image the list lacks gives 0 even when its name
    // ends in .gif, because the bytes decide and not the extension.
    int expected;
  } cases[] = {
      {"a GIF image asset", doc(imageLayer("i"), imageAsset("i", "anim.gif")), {{{"anim.gif", kGif}}}, 2},
      {"a PNG image asset", doc(imageLayer("i"), imageAsset("i", "a.png")), {{{"a.png", kPng}}}, 0},
      {"a GIF given as a data URI", doc(imageLayer("i"), imageAsset("i", kGifUri)), {}, 2},
      {"a GIF asset that no layer shows",
       doc(textLayer("x", "a"), imageAsset("i", "anim.gif")),
       {{{"anim.gif", kGif}}},
       0},
      {"an image the assets lack", doc(imageLayer("i"), imageAsset("i", "gone.gif")), {{{"anim.gif", kGif}}}, 0},
      {"a GIF inside a nested external", doc(precomp("__ext")), {{{"ext", gifExternal}, {"anim.gif", kGif}}}, 2},
      {"an external that names itself ends",
       doc(precomp("__ext")),
       {{{"ext", doc(precomp("__ext"), imageAsset("i", "a.png"))}}},
       0},
      {"a document that is not JSON",
       doc(imageLayer("i"), imageAsset("i", "anim.gif")).substr(0, 50),
       {{{"anim.gif", kGif}}},
       0},
  };
  for (const auto& c : cases) {
    Services services;
    const auto assets = c.assets.views();
    EXPECT_EQ(gifDemand(c.json, assets, services), c.expected) << c.name;
  }
}

// The raw arrays laid out in a linear memory as scripts pass them.
struct ArrayMemory {
  // Filled with zeros, which is where the terminators of put come from. The vector is not resized
  // after construction, so the pointer from view stays valid.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
  // Starts above 0, so no item gets the address the tests use as a bad one, and at a multiple of
  // 4, so word arrays are aligned.
  uint32_t next = 64;
  LinearMemory view() const { return {bytes.data(), bytes.size()}; }
  // Copies data to next and moves next on to a multiple of 4. For the 8 letters of anim.gif with a
  // terminator that is (8 + 1 + 3) & ~3 = 12, from 64 to 76. The terminator is not written, just
  // stepped over. Callers keep their data within the 4096 bytes.
  uint32_t put(const std::string& data, bool terminate) {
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

TEST(LottieGifDemand, PassOverRawArrays) {
  const std::string json = doc(imageLayer("i"), imageAsset("i", "anim.gif"));
  ArrayMemory m;
  const uint32_t name = m.put("anim.gif", true), data = m.put(kGif, false);
  const uint32_t names = m.words({name}), datas = m.words({data}), sizes = m.words({uint32_t(kGif.size())});
  const uint32_t badNames = m.words({0});
  Services services;
  EXPECT_EQ(gifDemandPass(m.view(), json, 1, names, datas, sizes, services), 2);
  EXPECT_EQ(gifDemandPass(m.view(), json, 1, badNames, datas, sizes, services), 1);
  EXPECT_EQ(gifDemandPass(m.view(), json, 1, names + 2, datas, sizes, services), 1);  // misaligned array
  services.gifInstalled = true;
  EXPECT_EQ(gifDemandPass(m.view(), json, 1, names, datas, sizes, services), 0);
  EXPECT_EQ(gifDemandPass(m.view(), json, 1, badNames, datas, sizes, services), 0);  // installed answers first
}

// The build entry's two demand modes over raw arrays: a document with a GIF image layer and a
// "__" layer naming an external whose text is Thai.
TEST(LottieDemand, PassesByMode) {
  // One document carries both demands, so each mode has to pick out its own: the GIF belongs to
  // the document's image layer, the Thai text to the external.
  const std::string json = doc(imageLayer("i") + "," + precomp("__thai"), imageAsset("i", "anim.gif"));
  const std::string plain = doc(textLayer("x", "plain"));
  const std::string external = doc(textLayer("x", kThai));
  ArrayMemory m;
  const uint32_t at = m.put(json, false), length = uint32_t(json.size());
  const uint32_t plainAt = m.put(plain, false), plainLength = uint32_t(plain.size());
  const uint32_t gifName = m.put("anim.gif", true), thaiName = m.put("thai", true);
  const uint32_t gif = m.put(kGif, false), thai = m.put(external, false);
  // Parallel arrays: index 0 is the GIF and index 1 the external, so the three lists must keep the
  // same order.
  const uint32_t names = m.words({gifName, thaiName}), datas = m.words({gif, thai}),
                 sizes = m.words({uint32_t(kGif.size()), uint32_t(external.size())});
  // The first name is good and is the one the GIF layer uses, yet the rows expect 1: one bad entry
  // spoils the whole list.
  const uint32_t badNames = m.words({gifName, 0});
  // The start is inside memory, but a length of 64 runs past the end: 4092 + 64 = 4156, beyond
  // 4096.
  const uint32_t beyond = uint32_t(m.bytes.size()) - 4;
  const struct {
    const char* name;
    int32_t mode;
    uint32_t json, jsonLength, count, names;
    bool textRegistered;
    // 1 means the question could not be read, because of a bad list or a document outside memory.
    // With the text data registered the answer is 0 even when the names are bad.
    int32_t expected;
  } cases[] = {
      {"text, with the assets", kTextDataDemandMode, at, length, 2, names, false, 2},
      {"text, without them", kTextDataDemandMode, at, length, 0, 0, false, 0},
      {"text, a document without Thai", kTextDataDemandMode, plainAt, plainLength, 2, names, false, 0},
      {"text, bad names", kTextDataDemandMode, at, length, 2, badNames, false, 1},
      {"text, bad names once the text data is registered", kTextDataDemandMode, at, length, 2, badNames, true, 0},
      {"text, the document beyond memory", kTextDataDemandMode, beyond, 64, 0, 0, false, 1},
      {"text, a document at address 0", kTextDataDemandMode, 0, 8, 0, 0, false, 1},
      {"GIF, with the assets", kGifDemandMode, at, length, 2, names, false, 2},
      {"GIF, bad names", kGifDemandMode, at, length, 2, badNames, false, 1},
      {"GIF, a document without images", kGifDemandMode, plainAt, plainLength, 2, names, false, 0},
      {"GIF, the document beyond memory", kGifDemandMode, beyond, 64, 2, names, false, 1},
  };
  for (const auto& c : cases) {
    Services services;
    services.textRegistered = c.textRegistered;
    EXPECT_EQ(demandPass(m.view(), c.mode, c.json, c.jsonLength, c.count, c.names, datas, sizes, services), c.expected)
        << c.name;
  }
}

TEST(LottieGifDemand, ImageSlotValues) {
  const Assets owned{{{"a.png", kPng}, {"anim.gif", kGif}}};
  const auto assets = owned.views();
  const struct {
    std::string value;
    bool installed;
    int expected;
  } cases[] = {
      {kGifUri, false, 2},
      {kGifUri, true, 0},
      {"data:image/gif;base64,R0lGOD!h", false, 0},  // not Base64: no bytes
      {"data:font/gif;base64,R0lGODlh", false, 0},   // not an image URI, and no asset so named
      {"a.png", false, 0},
      {"anim.gif", false, 2},
      {"missing.gif", false, 0},
  };
  for (const auto& c : cases) {
    Services services;
    services.gifInstalled = c.installed;
    EXPECT_EQ(gifSlotDemand(c.value, assets, services), c.expected) << c.value;
  }
}

// Padding may be left out: TWE holds 18 bits, the two bytes of Ma and two spare zero bits. A lone
// T holds 6 bits, less than a byte, so it fails with or without padding. Data after a padding sign
// fails too.
TEST(LottieDemand, Base64DataUris) {
  const struct {
    const char* uri;
    // Separates failure from an empty result: an empty payload decodes, to no bytes at all.
    bool decodes;
    std::string bytes;
  } cases[] = {
      {"data:image/png;base64,", true, ""},       {"data:image/png;base64,TQ==", true, "M"},
      {"data:image/png;base64,TWE=", true, "Ma"}, {"data:image/png;base64,TWFu", true, "Man"},
      {"data:image/png;base64,TWE", true, "Ma"},  {"data:image/png;base64,T", false, ""},
      {"data:image/png;base64,T===", false, ""},  {"data:image/png;base64,TW=u", false, ""},
      {"data:image/png,TWFu", false, ""},         {"data:text/plain;base64,TWFu", false, ""},
  };
  for (const auto& c : cases) {
    const auto bytes = base64DataUri(c.uri);
    ASSERT_EQ(bytes.has_value(), c.decodes) << c.uri;
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes) << c.uri;
    }
  }
}

// Large and hostile documents: linear walks, bounded nesting, an answer and no crash.
TEST(LottieDemand, LargeAndHostileDocuments) {
  std::string layers;
  // Thai sits in each layer name while the text strings stay plain, so the walk has to tell names
  // from text over the full 50 MB.
  const std::string layer = textLayer(kThai, "plain") + ",";
  while (layers.size() < (50u << 20)) layers += layer;
  // A trailing comma would make the array invalid, and an invalid document answers 0 without
  // showing anything about the names.
  layers.pop_back();
  const std::string big = doc(layers);
  std::string bigThai = big;
  // Searching from the end finds the text of the last layer, so the walk meets the Thai text after
  // nearly the whole document. Six Thai bytes replace five letters.
  bigThai.replace(bigThai.rfind("plain"), 5, kThai);
  std::string deepObjects;
  // Five characters a round make about 5 MB of opened objects with nothing closed, so the answer
  // has to be 0 as for other text that is not JSON.
  for (int i = 0; i < 1 << 20; ++i) deepObjects += R"({"a":)";
  const struct {
    const char* name;
    const std::string& json;
    int text;
  } cases[] = {
      {"50 MB, Thai only in names", big, 0},
      {"50 MB, Thai in the last text string", bigThai, 2},
      {"a million open objects", deepObjects, 0},
  };
  Services services;
  for (const auto& c : cases) {
    EXPECT_EQ(skottieTextData(c.json, {}, services), c.text) << c.name;
    EXPECT_EQ(gifDemand(c.json, {}, services), 0) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::render::media::lottie
