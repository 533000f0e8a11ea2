// Compositing: one hand-worked pixel per mode, then properties over random pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "media/bitmaps/bitmap_composite.h"
#include "span_list_support.h"

namespace tarvo::render::media::testing {
namespace {

using Px = std::array<std::uint8_t, 4>;

// Composites a single pixel with no rectangles and no mask. The target is taken by value, so the
// caller's pixel stays as it was and the local copy becomes the result. EXPECT is used because
// GoogleTest's ASSERT macros cannot appear in a function that returns a value.
Px compositeOne(std::int32_t mode, std::int32_t flags, Px source, Px target, std::int32_t format = 0) {
  EXPECT_EQ(bitmapComposite(target.data(), source.data(), 1, 1, 4, mode, format, flags, nullptr, 0, nullptr), 1)
      << "mode " << mode;
  return target;
}

// The pixels are premultiplied and flags 1 selects the arithmetic that the case names call
// precise. Modes listed with both flags must give the same bytes either way for these inputs.
TEST(BitmapComposite, OnePixelPerMode) {
  struct Case {
    const char* name;
    std::int32_t mode;
    std::int32_t flags;
    Px source;
    Px target;
    Px expected;
  };
  // Some of the sums: source-over keeps 200 x 127 / 255 = 99.6 of the blue, stored as 100.
  // Exclusion gives 128 + 128 - 2 x 128 x 128 / 255 = 127.5, stored as 127. Destination-atop
  // scales the target by the source alpha, 200 x 100 / 255 = 78.4, stored as 78, and the opaque
  // target hides the source's green. Plus-darker is the sum less 255, held at 0: 100 + 100 - 255
  // is negative and gives 0, while two whites give 255.
  const Case cases[] = {
      {"0 source-over", 0, 0, {100, 50, 0, 128}, {0, 0, 200, 255}, {100, 50, 100, 255}},
      {"1 multiply: red x green is black", 1, 0, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 0, 255}},
      {"1 multiply, precise", 1, 1, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 0, 255}},
      {"1 multiply over transparent keeps the source", 1, 0, {90, 30, 10, 100}, {0, 0, 0, 0}, {90, 30, 10, 100}},
      {"3 overlay: white over light grey", 3, 0, {255, 255, 255, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}},
      {"3 overlay: white over dark grey doubles", 3, 0, {255, 255, 255, 255}, {64, 64, 64, 255}, {128, 128, 128, 255}},
      {"4 darken", 4, 0, {255, 0, 100, 255}, {100, 100, 100, 255}, {100, 0, 100, 255}},
      {"5 lighten", 5, 0, {255, 0, 100, 255}, {100, 100, 100, 255}, {255, 100, 100, 255}},
      {"6 color-dodge with black keeps the target", 6, 0, {0, 0, 0, 255}, {100, 100, 100, 255}, {100, 100, 100, 255}},
      {"7 color-burn with white keeps the target",
       7,
       0,
       {255, 255, 255, 255},
       {100, 100, 100, 255},
       {100, 100, 100, 255}},
      {"8 soft-light over transparent copies the source", 8, 0, {120, 60, 0, 200}, {0, 0, 0, 0}, {120, 60, 0, 200}},
      {"8 soft-light, precise, over transparent", 8, 1, {120, 60, 0, 200}, {0, 0, 0, 0}, {120, 60, 0, 200}},
      {"8 soft-light keeps black black", 8, 0, {128, 128, 128, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
      {"9 hard-light: white screens to white", 9, 0, {255, 255, 255, 255}, {100, 100, 100, 255}, {255, 255, 255, 255}},
      {"9 hard-light: black multiplies to black", 9, 0, {0, 0, 0, 255}, {100, 100, 100, 255}, {0, 0, 0, 255}},
      {"10 difference", 10, 0, {200, 50, 0, 255}, {100, 100, 0, 255}, {100, 50, 0, 255}},
      {"11 exclusion at 128 stores 127", 11, 0, {128, 128, 128, 255}, {128, 128, 128, 255}, {127, 127, 127, 255}},
      {"15 luminosity of grey over grey", 15, 0, {100, 100, 100, 255}, {50, 50, 50, 255}, {100, 100, 100, 255}},
      {"14 color of grey takes the target's luminance",
       14,
       0,
       {100, 100, 100, 255},
       {50, 50, 50, 255},
       {50, 50, 50, 255}},
      {"20 source-atop keeps the target alpha", 20, 0, {255, 0, 0, 255}, {0, 0, 128, 128}, {128, 0, 0, 128}},
      {"20 source-atop, precise", 20, 1, {255, 0, 0, 255}, {0, 0, 128, 128}, {128, 0, 0, 128}},
      {"24 destination-atop takes the source alpha", 24, 0, {0, 100, 0, 100}, {200, 0, 0, 255}, {78, 0, 0, 100}},
      {"25 xor of two opaque pixels is clear", 25, 0, {10, 20, 30, 255}, {40, 50, 60, 255}, {0, 0, 0, 0}},
      {"26 plus-darker of mid greys", 26, 0, {100, 100, 100, 255}, {100, 100, 100, 255}, {0, 0, 0, 255}},
      {"26 plus-darker of whites", 26, 0, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(compositeOne(c.mode, c.flags, c.source, c.target), c.expected) << c.name;
}

// Mode 24 restricted to rectangles, which these calls request with flags 2 or 3. It goes from full
// coverage through zero and half coverage to the handling of bad lists.
TEST(BitmapComposite, DestinationAtopThroughRectanglesAndAMask) {
  const Px source = {0, 100, 0, 100};
  const Px target = {200, 0, 0, 255};
  // Full coverage through one rectangle gives the whole-bitmap result.
  for (std::int32_t flags : {2, 3}) {
    // A fresh target for each flags value, since the call overwrites it.
    Px t = target;
    const auto rects = rectList({{0, 0, 1, 1, 255}});
    ASSERT_EQ(bitmapComposite(t.data(), source.data(), 1, 1, 4, 24, 0, flags, rects.data(), 1, nullptr), 1);
    EXPECT_EQ(t, (Px{78, 0, 0, 100})) << "flags " << flags;
  }
  // A mask of zeros changes nothing whatever the rectangles.
  std::vector<std::uint8_t> pixels(2 * 2 * 4, 77), sources(2 * 2 * 4, 200);
  // One mask byte per pixel, all zero. The rectangles overlap on purpose: pixels visited twice
  // must still keep their 77s.
  const std::vector<std::uint8_t> mask(4, 0);
  const auto rects = rectList({{0, 0, 2, 2, 255}, {1, 0, 1, 2, 30}});
  EXPECT_EQ(bitmapComposite(pixels.data(), sources.data(), 2, 2, 8, 24, 0, 2, rects.data(), 2, mask.data()), 1);
  EXPECT_EQ(pixels, std::vector<std::uint8_t>(16, 77));
  // Half coverage: j = 127, k' = 129.
  Px t = target;
  // With weights 127 and 129, which add up to 256, the target's red contributes (127 x 200 + 128)
  // >> 8 = 99 and the composited red (78 x 129 + 128) >> 8 = 39, so 138 is stored. Alpha is 127 +
  // 50 = 177. Each product is rounded before the addition, so adding first and shifting once could
  // give a different byte.
  const std::vector<std::uint8_t> half = {128};
  const auto one = rectList({{0, 0, 1, 1, 255}});
  ASSERT_EQ(bitmapComposite(t.data(), source.data(), 1, 1, 4, 24, 0, 2, one.data(), 1, half.data()), 1);
  EXPECT_EQ(t, (Px{static_cast<std::uint8_t>(((127 * 200 + 128) >> 8) + ((78 * 129 + 128) >> 8)), 0, 0,
                   static_cast<std::uint8_t>(((127 * 255 + 128) >> 8) + ((129 * 100 + 128) >> 8))}));
  // An invalid rectangle ends the call after the earlier ones.
  std::vector<std::uint8_t> drawn(2 * 4, 255), src(2 * 4, 0);
  // The second rectangle spans columns 1 to 3 of a bitmap two pixels wide, so it is refused as a
  // whole, including the column that would fit.
  const auto bad = rectList({{0, 0, 1, 1, 255}, {1, 0, 2, 1, 255}});
  EXPECT_EQ(bitmapComposite(drawn.data(), src.data(), 2, 1, 8, 24, 0, 2, bad.data(), 2, nullptr), 0);
  // The source is fully transparent, and destination-atop takes the source alpha, so the drawn
  // pixel becomes clear. On this rectangle path a transparent source does have an effect, unlike
  // the whole-bitmap calls with flags 0 and 1, where it is a no-op.
  EXPECT_EQ(drawn[3], 0) << "the first rectangle was drawn";
  EXPECT_EQ(drawn[7], 255);
  // A null list is accepted with a count of 0 and refused with a count of 1; a negative count is
  // refused even when a list is given.
  EXPECT_EQ(bitmapComposite(drawn.data(), src.data(), 2, 1, 8, 24, 0, 2, nullptr, 0, nullptr), 1);
  EXPECT_EQ(bitmapComposite(drawn.data(), src.data(), 2, 1, 8, 24, 0, 2, nullptr, 1, nullptr), 0);
  EXPECT_EQ(bitmapComposite(drawn.data(), src.data(), 2, 1, 8, 24, 0, 2, bad.data(), -1, nullptr), 0);
}

// Random premultiplied pixels (colour bytes at most alpha).
std::vector<std::uint8_t> randomPixels(std::mt19937& random, std::size_t count, bool withClearAlpha) {
  // Every draw comes from the caller's generator, whose fixed seed makes a failure repeatable.
  // Successive calls on one generator give different pixels.
  std::vector<std::uint8_t> pixels(count * 4);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 0; i < count; ++i) {
    // With withClearAlpha, every fifth pixel starting at 0 is transparent. Without it an alpha of
    // 0 can still turn up by chance, and such a pixel keeps unreduced colour bytes as well.
    const int alpha = withClearAlpha && i % 5 == 0 ? 0 : byte(random);
    for (int c = 0; c < 3; ++c)
      pixels[i * 4 + static_cast<std::size_t>(c)] =
          static_cast<std::uint8_t>(alpha == 0 ? byte(random) : byte(random) % (alpha + 1));
    pixels[i * 4 + 3] = static_cast<std::uint8_t>(alpha);
  }
  return pixels;
}

// The modes the compositor accepts. The numbers skipped here, 2, 16 to 19 and 21 to 23, are
// expected to be refused further down, so accepting a new mode means changing both lists.
const std::int32_t kModes[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 20, 24, 25, 26};

// A source alpha of 0 must leave the target bit for bit the same, even in modes such as 24 whose
// formula would otherwise clear it. Exact equality also rules out rounding drift on pixels that
// ought not to change.
TEST(BitmapComposite, ATransparentSourceIsANoOpInEveryMode) {
  std::mt19937 random(7);
  const auto target = randomPixels(random, 64 * 4, false);
  auto source = randomPixels(random, 64 * 4, false);
  // Clearing only the alpha leaves colour above alpha, which is not valid premultiplied data; the
  // result must not depend on those bytes.
  for (std::size_t i = 0; i < source.size(); i += 4) source[i + 3] = 0;  // colour bytes left as garbage
  for (std::int32_t mode : kModes)
    for (std::int32_t flags : {0, 1}) {
      auto t = target;
      ASSERT_EQ(bitmapComposite(t.data(), source.data(), 64, 4, 256, mode, 0, flags, nullptr, 0, nullptr), 1);
      EXPECT_EQ(t, target) << "mode " << mode << " flags " << flags;
    }
}

// An opaque source leaves the target a weight of 255 - 255 = 0, so the result equals the source
// exactly, also where the target was transparent.
TEST(BitmapComposite, OpaqueSourceOverReplaces) {
  std::mt19937 random(11);
  auto target = randomPixels(random, 300, true);
  auto source = randomPixels(random, 300, false);
  // Raising alpha to 255 keeps the pixels validly premultiplied, because no colour byte can exceed
  // it.
  for (std::size_t i = 0; i < source.size(); i += 4) source[i + 3] = 255;
  ASSERT_EQ(bitmapComposite(target.data(), source.data(), 30, 10, 120, 0, 0, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(target, source);
}

// A refusal returns 0 and must come before any write, hence the comparison with the original
// pixels after the calls.
TEST(BitmapComposite, RefusedModesAndArgumentsLeaveTheTargetUntouched) {
  std::mt19937 random(3);
  const auto target = randomPixels(random, 16, false);
  const auto source = randomPixels(random, 16, false);
  // The gaps between the accepted modes, then values beyond either end of the range.
  for (std::int32_t mode : {2, 16, 17, 18, 19, 21, 22, 23, 27, 100, -1}) {
    auto t = target;
    EXPECT_EQ(bitmapComposite(t.data(), source.data(), 4, 4, 16, mode, 0, 0, nullptr, 0, nullptr), 0) << mode;
    EXPECT_EQ(t, target) << mode;
  }
  auto t = target;
  // Four pixels need 16 bytes, so a stride of 15 is one short. The calls below pass a null bitmap
  // or a zero size, and a zero size counts as an error here, not as an empty draw.
  EXPECT_EQ(bitmapComposite(t.data(), source.data(), 4, 4, 15, 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(bitmapComposite(t.data(), nullptr, 4, 4, 16, 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(bitmapComposite(nullptr, source.data(), 4, 4, 16, 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(bitmapComposite(t.data(), source.data(), 0, 4, 16, 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(bitmapComposite(t.data(), source.data(), 4, 0, 16, 0, 0, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(t, target);
}

// Modes that treat the three colour channels alike give the same bytes whichever order is named.
// Modes 12 to 15 weigh the channels by luminance, so swapping red and blue has to show.
TEST(BitmapComposite, ByteOrderMattersOnlyToTheLuminanceModes) {
  std::mt19937 random(5);
  const auto target = randomPixels(random, 256, false);
  const auto source = randomPixels(random, 256, false);
  for (std::int32_t mode : kModes) {
    auto rgba = target, bgra = target;
    ASSERT_EQ(bitmapComposite(rgba.data(), source.data(), 16, 16, 64, mode, 0, 0, nullptr, 0, nullptr), 1);
    ASSERT_EQ(bitmapComposite(bgra.data(), source.data(), 16, 16, 64, mode, 8194, 0, nullptr, 0, nullptr), 1);
    // Inequality is required of the whole 256-pixel buffer, not of each pixel: greys, for
    // instance, come out the same in either order. The fixed seed keeps the outcome stable.
    if (mode >= 12 && mode <= 15) EXPECT_NE(rgba, bgra) << "mode " << mode;
    else EXPECT_EQ(rgba, bgra) << "mode " << mode;
  }
  // One pixel: the luminance of pure red is 77/256 in R, G, B order and 28/256 read as B, G, R.
  const Px red = {255, 0, 0, 255};
  const Px blue = {0, 0, 255, 255};
  // Red at 255 has a luminance of about 76.7 with the weight 77/256 and about 27.9 with 28/256,
  // far enough apart to survive rounding.
  EXPECT_NE(compositeOne(15, 0, red, blue, 0), compositeOne(15, 0, red, blue, 8194));
}

}  // namespace
}  // namespace tarvo::render::media::testing
