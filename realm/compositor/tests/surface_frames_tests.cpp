// The changed-rectangle protocol: what differs, what is stored per size, what travels.
#include <gtest/gtest.h>

#include <random>

#include "realm/compositor/surface_frames.h"

namespace tarvo::realm {
namespace {

// A frame of width x height pixels, all zero unless set.
struct Frame {
  size_t width, height;
  std::vector<uint8_t> pixels;
  Frame(size_t w, size_t h) : width(w), height(h), pixels(4 * w * h, 0) {}
  Frame& set(size_t x, size_t y, std::array<uint8_t, 4> bgra) {
    // Rows follow each other without padding, four bytes to a pixel: in a frame 100 wide, pixel
    // (10, 20) starts at byte 4 * (20 * 100 + 10) = 8040. Neither x nor y is checked against the
    // size.
    std::copy(bgra.begin(), bgra.end(), pixels.begin() + 4 * (y * width + x));
    return *this;
  }
  // The last two values are twice the pixel size, so that tests can tell them apart in the answer:
  // a 100 x 50 frame reports X-Tarvo-Size 100,50 and X-Tarvo-Frame 200,100.
  SurfaceReadback readback() const { return {pixels, width, height, width * 2, height * 2}; }
};

TEST(ChangeRectangle, BoundsTheDifferingPixels) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> changed;
    bool withPrevious;
    std::optional<ChangeRect> expected;
  };
  // Rectangles are x, y, width, height with both end pixels counted: columns 5 to 30 give width 26
  // and rows 2 to 40 give height 39. Without a previous frame the comparison is against zero.
  const std::vector<Case> cases = {
      {"nothing differs", {}, true, std::nullopt},
      {"all zero without previous", {}, false, std::nullopt},
      {"one pixel", {{10, 20}}, true, ChangeRect{10, 20, 1, 1}},
      {"one pixel against zero", {{3, 4}}, false, ChangeRect{3, 4, 1, 1}},
      {"two rows apart", {{30, 2}, {5, 40}}, true, ChangeRect{5, 2, 26, 39}},
      {"first and last column", {{0, 7}, {63, 7}}, true, ChangeRect{0, 7, 64, 1}},
  };
  for (const auto& c : cases) {
    Frame before(64, 48), now(64, 48);
    // Both frames share this pixel, so a comparison that ignored the previous frame would wrongly
    // count it as changed.
    before.set(1, 1, {9, 9, 9, 9});
    now.set(1, 1, {9, 9, 9, 9});
    // Against zero the shared pixel would count as a change and stretch the rectangle of {3, 4}
    // from 3,4,1,1 to 1,1,3,4, so the frame starts empty again.
    if (!c.withPrevious) now = Frame(64, 48);
    for (auto [x, y] : c.changed) now.set(x, y, {1, 2, 3, 4});
    auto rect = changeRectangle(c.withPrevious ? &before.pixels : nullptr, now.pixels, 64, 48);
    EXPECT_EQ(rect, c.expected) << c.name;
  }
}

TEST(PixelConversion, PremultipliedBgraBecomesStraightRgba) {
  struct Case {
    std::array<uint8_t, 4> bgra, rgba;
  };
  // Each colour becomes colour * 255 / alpha, rounded and capped at 255, and blue and red swap
  // places. In the first case 64 * 255 / 128 = 127.5 gives 128, and 16 * 255 / 128 = 31.9 gives
  // 32.
  const std::vector<Case> cases = {
      {{64, 32, 16, 128}, {32, 64, 128, 128}},
      {{10, 20, 30, 0}, {30, 20, 10, 0}},            // transparent keeps its bytes
      {{10, 20, 30, 255}, {30, 20, 10, 255}},        // opaque keeps its bytes
      {{200, 200, 200, 100}, {255, 255, 255, 100}},  // over-bright colours saturate
      {{1, 0, 2, 1}, {255, 0, 255, 1}},
  };
  for (const auto& c : cases) {
    // Four copies plus one: the vector steps and the scalar tail both see the pixel.
    std::vector<uint8_t> source, expected;
    for (int i = 0; i < 5; ++i) {
      source.insert(source.end(), c.bgra.begin(), c.bgra.end());
      expected.insert(expected.end(), c.rgba.begin(), c.rgba.end());
    }
    std::vector<uint8_t> vector(source.size()), scalar(source.size());
    convertPremultipliedBgra(source.data(), vector.data(), 5);
    convertPremultipliedBgraScalar(source.data(), scalar.data(), 5);
    EXPECT_EQ(vector, expected) << int(c.bgra[3]);
    EXPECT_EQ(scalar, expected) << int(c.bgra[3]);
  }
}

TEST(PixelConversion, VectorPathMatchesScalarOnRandomData) {
  std::mt19937 random(1234);
  // The counts cover no pixels, fewer than a group of four, exactly one group, and groups with a
  // tail of three (7) or one (1001).
  for (size_t count : {0u, 1u, 3u, 4u, 7u, 64u, 1001u}) {
    std::vector<uint8_t> source(4 * count);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(random());
    // Some pixels opaque or transparent, so mixed groups of four occur.
    for (size_t i = 0; i < count; i += 3) source[4 * i + 3] = (i % 2) ? 255 : 0;
    std::vector<uint8_t> vector(source.size()), scalar(source.size());
    convertPremultipliedBgra(source.data(), vector.data(), count);
    convertPremultipliedBgraScalar(source.data(), scalar.data(), count);
    EXPECT_EQ(vector, scalar) << count;
  }
  // Every colour and alpha pair once.
  std::vector<uint8_t> all;
  // For each alpha, blue and green run through all 256 values, 65536 pixels in total. Colours
  // above their alpha, such as 200 with alpha 100, are included, so saturation is compared as
  // well.
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) all.insert(all.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(c / 2), uint8_t(a)});
  std::vector<uint8_t> vector(all.size()), scalar(all.size());
  convertPremultipliedBgra(all.data(), vector.data(), all.size() / 4);
  convertPremultipliedBgraScalar(all.data(), scalar.data(), all.size() / 4);
  EXPECT_EQ(vector, scalar);
}

class SurfaceFrameEncoding : public ::testing::Test {
 protected:
  // The base has three meanings here: nullopt asks for the whole frame and stores nothing, an
  // empty set matches no stored frame but still stores this one, and a filled set lists the
  // serials to compare against.
  SurfaceFrameAnswer encode(const Frame& frame, std::optional<std::set<int64_t>> base) {
    return encodeSurfaceFrame(lock, state, frame.readback(), base);
  }
  std::mutex lock;
  // Carries the serials and stored frames from one encode to the next within a test. Each test
  // gets a new fixture, so its first serial is 1.
  ServedFrames state;
};

TEST_F(SurfaceFrameEncoding, OneChangedPixelTravelsAlone) {
  Frame first(100, 50);
  first.set(0, 0, {1, 1, 1, 255});
  // This answer has base -1 because nothing matched, but the frame is stored as serial 1, which
  // the second encode needs as its base.
  auto whole = encode(first, std::set<int64_t>{});
  ASSERT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["X-Tarvo-Serial"], "1");
  EXPECT_EQ(whole.headers["X-Tarvo-Base"], "-1");

  Frame second = first;
  second.set(10, 20, {64, 32, 16, 128});
  auto delta = encode(second, std::set<int64_t>{1});
  ASSERT_EQ(delta.status, 200);
  EXPECT_EQ(delta.headers["X-Tarvo-Rect"], "10,20,1,1");
  EXPECT_EQ(delta.headers["X-Tarvo-Base"], "1");
  EXPECT_EQ(delta.headers["X-Tarvo-Serial"], "2");
  EXPECT_EQ(delta.headers["X-Tarvo-Size"], "100,50");
  EXPECT_EQ(delta.headers["X-Tarvo-Frame"], "200,100");
  // Only the four bytes of the changed pixel travel, already converted from premultiplied BGRA to
  // straight RGBA.
  EXPECT_EQ(delta.body, (std::vector<uint8_t>{32, 64, 128, 128}));
}

TEST_F(SurfaceFrameEncoding, AnUnchangedFrameAnswers204WithItsBase) {
  Frame frame(8, 8);
  frame.set(2, 2, {5, 5, 5, 255});
  ASSERT_EQ(encode(frame, std::set<int64_t>{}).status, 200);
  // Serial 99 was never handed out; one known serial in the set is enough for a match.
  auto same = encode(frame, std::set<int64_t>{1, 99});
  EXPECT_EQ(same.status, 204);
  EXPECT_EQ(same.headers, (RouteHeaders{{"X-Tarvo-Base", "1"}, {"X-Tarvo-Frame", "16,16"}}));
  EXPECT_TRUE(same.body.empty());
  // The serial still advanced, and the table kept the base.
  auto next = encode(frame, std::set<int64_t>{1});
  EXPECT_EQ(next.status, 204);
  EXPECT_EQ(state.servedFrames, 3);
}

TEST_F(SurfaceFrameEncoding, WithoutBaseTheWholeFrameGoesAndNothingIsStored) {
  Frame frame(4, 3);
  auto answer = encode(frame, std::nullopt);
  EXPECT_EQ(answer.status, 200);
  // This frame is all zero, yet all 48 bytes of it travel: without a base set the rectangle is not
  // cut down to the non-zero pixels.
  EXPECT_EQ(answer.headers["X-Tarvo-Rect"], "0,0,4,3");
  EXPECT_EQ(answer.body.size(), 4u * 4 * 3);
  ASSERT_TRUE(state.served);
  EXPECT_TRUE(state.served->empty());
}

TEST_F(SurfaceFrameEncoding, UnmatchedBaseSendsTheNonZeroBounds) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> lit;
    const char* rect;
  };
  // Columns 3 to 5 and rows 1 to 6 give 3,1,3,6. An all-zero frame has no bounds, so one pixel at
  // the origin stands in and the answer stays 200 with a body.
  for (const Case& c : {Case{"two pixels", {{3, 1}, {5, 6}}, "3,1,3,6"}, Case{"all zero", {}, "0,0,1,1"}}) {
    Frame frame(10, 10);
    for (auto [x, y] : c.lit) frame.set(x, y, {1, 2, 3, 255});
    auto answer = encode(frame, std::set<int64_t>{777});
    EXPECT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(answer.headers["X-Tarvo-Rect"], c.rect) << c.name;
    EXPECT_EQ(answer.headers["X-Tarvo-Base"], "-1") << c.name;
  }
}

TEST_F(SurfaceFrameEncoding, KeepsTwoFramesPerSizeAndEvictsTheOldestOfNineSizes) {
  Frame frame(5, 5);
  frame.set(1, 1, {1, 1, 1, 255});
  // The three frames are identical but are stored each time under serials 1, 2 and 3. Only the
  // newest two stay, newest first.
  for (int i = 0; i < 3; ++i) encode(frame, std::set<int64_t>{});
  ASSERT_EQ(state.served->at("5x5").size(), 2u);
  EXPECT_EQ(state.served->at("5x5")[0].serial, 3);
  EXPECT_EQ(state.served->at("5x5")[1].serial, 2);

  // Widths 6 to 13 add eight sizes with serials 4 to 11, one size more than the table holds
  // together with 5x5.
  for (size_t width = 6; width < 14; ++width) encode(Frame(width, 5), std::set<int64_t>{});
  EXPECT_EQ(state.served->size(), ServedFrames::maxSizes);
  EXPECT_FALSE(state.served->contains("5x5"));  // its newest serial, 3, was the oldest
  EXPECT_TRUE(state.served->contains("6x5"));
  EXPECT_TRUE(state.served->contains("13x5"));
}

}  // namespace
}  // namespace tarvo::realm
