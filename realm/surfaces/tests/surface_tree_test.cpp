// The surface registry and its tree: joining and leaving, still pictures, read-back and
// captures.
#include <gtest/gtest.h>

#include <future>

#include "realm/surfaces/strict_base64.h"
#include "surfaces_fixture.h"

using namespace tarvo;
using namespace tarvo::realm;
using tarvo::realm::fixtures::SurfacesFixture;
using namespace std::chrono_literals;

namespace {

// A surface counts as joined when its clip layer is a direct child of the root; the surface itself
// lies deeper, inside the container.
bool inTree(const SurfacesFixture& f, const TarvoSurfaceLayer& layer) {
  for (auto& sub : f.root->sublayers())
    if (sub == layer.clipLayer) return true;
  return false;
}

// Each three bytes form 24 bits, cut into four digits of 6 bits. Bytes missing at the end count as
// zero bits and their digits are written as '=': the bytes of "Ma" give the digits 19, 22 and 4,
// so "TWE=".
std::string base64(const std::vector<uint8_t>& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += digits[n >> 18 & 63];
    out += digits[n >> 12 & 63];
    out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

// The sizes and the byte count are not compared here, so that tests can also build pictures that
// do not fit together.
std::string pictureJson(int width, int height, const std::vector<uint8_t>& rgba) {
  return nlohmann::json{{"width", width}, {"height", height}, {"rgba", base64(rgba)}}.dump();
}

}  // namespace

TEST(SurfaceTree, ALayerJoinsOnTheMainQueueUnlessRemovedFirst) {
  SurfacesFixture f;
  auto kept = f.surfaces->add(1);
  auto gone = f.surfaces->add(2);
  // This comes before the queued join has run, so the join has to find the layer withdrawn and
  // skip it.
  f.surfaces->remove({gone});
  EXPECT_TRUE(f.root->sublayers().empty()) << "tree work waits for the main queue";
  f.drain();
  EXPECT_TRUE(inTree(f, *kept));
  EXPECT_FALSE(inTree(f, *gone));
  EXPECT_EQ(f.surfaces->layers().size(), 1u);
  EXPECT_EQ(kept->contentsScale, 2.0);
  EXPECT_TRUE(kept->hidden) << "hidden until a layout shows it";
  EXPECT_GT(f.commits, 0);
}

TEST(SurfaceTree, ALayoutThatCameFirstIsAppliedWhenTheLayerJoins) {
  SurfacesFixture f;
  // No surface 3 exists yet. Its entry is kept and applied when the layer joins, so a layout and
  // the surface it names may arrive in either order.
  f.surfaces->layout(R"([{"id":3,"visible":true,"x":10,"y":20,"width":64,"height":64,
                          "clip":{"x":0,"y":0,"width":390,"height":844},"order":2,"opacity":1}])");
  auto layer = f.joined(3);
  EXPECT_FALSE(layer->clipLayer->hidden);
  EXPECT_EQ(layer->containerLayer->frame, (LayerRect{10, 20, 64, 64}));
  EXPECT_EQ(layer->clipLayer->zPosition, 2);
}

TEST(SurfaceTree, AReplacedLayerStaysInTheTreeUntilRemoved) {
  SurfacesFixture f;
  auto first = f.joined(4);
  // The second layer with the same id takes over the registration but does not take the first out
  // of the tree; whoever holds the first has to remove it.
  auto second = f.joined(4);
  EXPECT_EQ(f.surfaces->layers().at(4), second);
  EXPECT_TRUE(inTree(f, *first));
  // Removal goes by the layer object, not by its id. Going by id would throw out the newer layer
  // here.
  f.surfaces->remove({first});
  f.drain();
  EXPECT_FALSE(inTree(f, *first));
  EXPECT_EQ(f.surfaces->layers().at(4), second) << "removing the old layer leaves the new registration";
}

TEST(SurfaceTree, DropForgetsGeometryAndMotionWhileForgetKeepsRegistrations) {
  SurfacesFixture f;
  auto layer = f.joined(5);
  f.surfaces->layout(R"([{"id":5,"visible":true,"width":10,"height":10,
                          "motion":{"frames":[{"offset":0,"s":1,"tx":0,"ty":0,"r":0,"o":1}],"durationMs":100,"rate":1}},
                         {"id":6,"visible":true,"width":10,"height":10}])");
  // Entry 6 has geometry but no layer. `forget` clears the geometry of both entries, while the
  // motion and the registration of 5 survive.
  f.surfaces->forget();
  f.drain();
  EXPECT_TRUE(f.surfaces->geometry().empty());
  EXPECT_EQ(f.surfaces->motions().size(), 1u);
  EXPECT_EQ(f.surfaces->layers().size(), 1u);
  // `drop` works by id and takes out what `forget` left: the motion, the registration and the
  // layers in the tree.
  f.surfaces->drop(5);
  f.drain();
  EXPECT_TRUE(f.surfaces->motions().empty());
  EXPECT_TRUE(f.surfaces->layers().empty());
  EXPECT_FALSE(inTree(f, *layer));
  EXPECT_FALSE(layer->shownTexture());
}

TEST(SurfaceTree, APictureIsPremultipliedIntoBgraAndBadOnesAreIgnored) {
  SurfacesFixture f;
  // Two pixels: opaque (10, 20, 30) and half-transparent (200, 100, 50, 128).
  const std::vector<uint8_t> rgba = {10, 20, 30, 255, 200, 100, 50, 128};
  struct Case {
    const char* name;
    std::string json;
  };
  // A 2 × 1 picture needs exactly 2 × 1 × 4 = 8 bytes, so 7 must be refused.
  std::vector<uint8_t> short_ = rgba;
  short_.pop_back();
  // The `\n` stands in a raw string, so it is a JSON escape and reaches the decoder as a real line
  // break, which the strict form does not allow.
  const Case ignored[] = {
      {"one byte short", pictureJson(2, 1, short_)},
      {"zero width", pictureJson(0, 1, {})},
      {"not json", "{"},
      {"line break in base64", R"({"width":2,"height":1,"rgba":"ChQe/8hk\nMoA="})"},
      {"negative height", R"({"width":2,"height":-1,"rgba":"ChQe/8hkMoA="})"},
  };
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.name);
    f.surfaces->picture(9, c.json);
    EXPECT_TRUE(f.surfaces->layers().empty()) << "nothing drawn, no surface made";
  }
  f.surfaces->picture(9, pictureJson(2, 1, rgba));
  auto layer = f.surfaces->layers().at(9);
  // The picture is drawn after `picture` has returned, so the test runs the main queue until frame
  // 1 is written.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return layer->version() == 1; }, 5000ms));
  auto shown = layer->shownTexture();
  ASSERT_TRUE(shown);
  std::vector<uint8_t> bytes(shown->data(), shown->data() + shown->byteSize());
  // Each channel is multiplied by alpha over 255 and rounded: 128 × 50 + 127 = 6527, divided by
  // 255 gives 25. Green comes to 50 and red to 100. The opaque pixel keeps its values and only
  // changes its order to B, G, R, A.
  const uint8_t b = uint8_t((128 * 50 + 127) / 255), g = uint8_t((128 * 100 + 127) / 255),
                r = uint8_t((128 * 200 + 127) / 255);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{30, 20, 10, 255, b, g, r, 128}));
}

TEST(SurfaceTree, StrictBase64AcceptsOnlyTheStandardForm) {
  struct Case {
    const char* text;
    std::optional<std::vector<uint8_t>> bytes;
  };
  // The refused texts each break one rule: a length that is no multiple of four, a space, padding
  // before the end, a digit of the URL alphabet, and three padding signs. Empty text is valid and
  // gives no bytes, which differs from a refusal.
  const Case cases[] = {
      {"", std::vector<uint8_t>{}},
      {"TWFu", std::vector<uint8_t>{'M', 'a', 'n'}},
      {"TWE=", std::vector<uint8_t>{'M', 'a'}},
      {"TQ==", std::vector<uint8_t>{'M'}},
      {"TQ=", std::nullopt},
      {"T Q==", std::nullopt},
      {"TQ==TQ==", std::nullopt},
      {"TW-u", std::nullopt},
      {"T===", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeStrictBase64(c.text), c.bytes);
  }
}

TEST(SurfaceTree, ReadBackGivesFullSizeForZeroAndNeverMoreThanTheBuffer) {
  auto texture = SurfaceBuffer::create(4, 2);
  ASSERT_TRUE(texture);
  // A row is 4 × 4 = 16 bytes, so the upper row is all 0 and the lower all 200. Shrinking to one
  // row must average them to 100; picking a single row would give 0 or 200.
  for (size_t i = 0; i < texture->byteSize(); ++i) texture->data()[i] = uint8_t(i < 16 ? 0 : 200);
  struct Case {
    uint64_t askW, askH, gotW, gotH;
  };
  // Zero asks for the buffer's own size, and 400 × 9 is cut back to it, since a read never
  // enlarges.
  const Case cases[] = {{0, 0, 4, 2}, {4, 2, 4, 2}, {400, 9, 4, 2}, {2, 1, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.askW << "x" << c.askH);
    std::promise<std::tuple<std::vector<uint8_t>, uint64_t, uint64_t>> read;
    readTexturePixels(texture, c.askW, c.askH, [&](auto data, uint64_t w, uint64_t h) {
      read.set_value({*data, w, h});
    });
    // Waiting here also keeps `read` alive until the completion, which holds it by reference, has
    // delivered its data.
    auto [data, w, h] = read.get_future().get();
    EXPECT_EQ(w, c.gotW);
    EXPECT_EQ(h, c.gotH);
    EXPECT_EQ(data.size(), w * 4 * h);
    if (w == 2 && h == 1) EXPECT_EQ(data[0], 100) << "a smaller read blends the rows";
  }
}

TEST(SurfaceTree, CaptureLeavesOutHiddenAndUnwrittenSurfaces) {
  SurfacesFixture f;
  auto written = f.joined(1), unwritten = f.joined(2), hidden = f.joined(3);
  f.surfaces->layout(R"([
    {"id":1,"visible":true,"x":10,"y":20,"width":4,"height":2,"clip":{"x":5,"y":5,"width":100,"height":100},
     "order":3,"opacity":0.5,"radius":[1,1,1,1],"blur":2,"shadows":[{"color":[0,0,0,1],"x":1,"y":2,"blur":4,"spread":0}]},
    {"id":2,"visible":true,"width":4,"height":2,"clip":{"x":0,"y":0,"width":100,"height":100}},
    {"id":3,"visible":false,"width":4,"height":2,"clip":{"x":0,"y":0,"width":100,"height":100}}])");
  SurfacesFixture::drawFrame(*written, 4, 2);
  // Surface 3 gets a frame too, so that being hidden is the one reason for it to be left out.
  SurfacesFixture::drawFrame(*hidden, 4, 2);
  // The optional tells a capture that has not finished from one that finished with no surfaces.
  std::optional<std::vector<CapturedSurface>> result;
  // The read-back runs on a background queue, but the result is delivered on the main queue. The
  // test must therefore run the main queue while it waits; blocking on it would never end.
  f.surfaces->capture([](std::function<void()> work) { dispatch::globalQueue().async(std::move(work)); },
                      [&](std::vector<CapturedSurface> surfaces) { result = std::move(surfaces); });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return result.has_value(); }, 5000ms));
  ASSERT_EQ(result->size(), 1u);
  const CapturedSurface& s = result->front();
  EXPECT_EQ(s.image.width, 4u);
  EXPECT_EQ(s.image.pixels.size(), 4u * 4 * 2);
  EXPECT_EQ(s.image.pixels[2], 255) << "B, G, R, A: red";
  // Inside the clip the container lies at (5, 15). Adding the clip origin (5, 5) gives back the
  // entry's (10, 20).
  EXPECT_EQ(s.rects.at("frame"), (SurfaceRect{10, 20, 4, 2})) << "container frame moved by the clip origin";
  EXPECT_EQ(s.rects.at("clip"), (SurfaceRect{5, 5, 100, 100}));
  EXPECT_EQ(s.values["order"], 3);
  EXPECT_DOUBLE_EQ(s.values["opacity"].get<double>(), 0.5);
  EXPECT_EQ(s.values["radius"], nlohmann::json::array({1, 1, 1, 1}));
  EXPECT_EQ(s.values["blur"], 2);
  EXPECT_EQ(s.values["shadows"].size(), 1u);
  EXPECT_DOUBLE_EQ(s.values["shadowScale"].get<double>(), 1);
  EXPECT_DOUBLE_EQ(s.values["angle"].get<double>(), 0);
}

TEST(SurfaceTree, SurfacesLeftInTheTreeGoWithTheirWindow) {
  // Weak pointers watch the layers without keeping them alive; a shared pointer here would defeat
  // the test.
  std::weak_ptr<TarvoSurfaceLayer> joined, waiting;
  {
    SurfacesFixture f;
    joined = f.joined(1);
    SurfacesFixture::drawFrame(*joined.lock(), 4, 4);
    // The join of this layer is still queued when the window goes, so the queued block outlives it
    // and must not add to a tree that is being taken down.
    waiting = f.surfaces->add(2);  // not yet in the tree
  }
  // The queued join may still hold the second layer, so the queue has to run empty before the
  // layers can be expected to be gone.
  SurfacesFixture::drain();
  EXPECT_TRUE(joined.expired()) << "a surface and its container hold each other until taken apart";
  EXPECT_TRUE(waiting.expired());
}
