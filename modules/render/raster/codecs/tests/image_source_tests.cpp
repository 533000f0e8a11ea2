// Image sources over GIFs made with giflib (whole and cut short), an animated WebP and stills.
#include <gtest/gtest.h>

#include "codecs/encode.h"
#include "codecs/exif.h"
#include "codecs/image_source.h"
#include "fixture_images.h"

namespace tarvo::render::codecs {
namespace {

using testing::GifFrameSpec;
using testing::makeGif;

// Frame 1: red over the whole 4×4; frame 2: a green 2×2 square at (1,1), 100 ms each.
std::vector<uint8_t> twoFrames() { return makeGif({{1, 0, 0, 4, 4, 10, 1}, {2, 1, 1, 2, 2, 10, 1}}, true); }

// Returns the four RGBA bytes at (x, y). In a 4-wide image (1, 1) starts at (4 + 1) × 4 = 20;
// coordinates are not checked.
std::vector<uint8_t> pixel(const DecodedImage& image, int x, int y) {
  auto at = image.rgba.begin() + (long(y) * image.width + x) * 4;
  return {at, at + 4};
}

// Cleared pixels are expected to have zero colour as well as zero alpha, since the comparison
// covers all four bytes.
const std::vector<uint8_t> kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kClear{0, 0, 0, 0};

TEST(ImageSources, AnimatedGifCountsDurationsLoopAndComposites) {
  auto source = ImageSource::open(twoFrames());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->format(), ImageFormat::kGif);
  EXPECT_EQ(source->width(), 4);
  EXPECT_EQ(source->frameCount(), 2);
  // −1 stands for endless looping, and 0 for a single play.
  EXPECT_EQ(source->repetitionCount(), -1);
  ASSERT_EQ(source->frames().size(), 2u);
  // GIF delays are in centiseconds, so 10 becomes 100 ms.
  EXPECT_EQ(source->frames()[1].durationMs, 100);
  auto first = source->frame(0), second = source->frame(1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(pixel(*first, 1, 1), kRed);
  EXPECT_EQ(pixel(*second, 1, 1), kGreen);
  EXPECT_EQ(pixel(*second, 0, 0), kRed);  // frame 2 draws over what frame 1 left
  // Indices on either side of the range give no frame rather than the nearest one.
  EXPECT_FALSE(source->frame(2));
  EXPECT_FALSE(source->frame(-1));
}

TEST(ImageSources, GifDisposalClearsOrRestoresBeforeTheNextFrame) {
  // Frame 2 (disposal 2) is cleared to transparent before frame 3; frame 3 only paints a corner.
  auto gif = makeGif({{1, 0, 0, 4, 4, 5, 1}, {2, 0, 0, 2, 2, 5, 2}, {3, 3, 3, 1, 1, 5, 1}}, false);
  // Frame 1 (disposal 1) stays as painted, and frame 2 covers only (0,0) to (1,1). Clearing that
  // rectangle must therefore leave the red at (2,2) alone, so clearing the whole canvas would fail
  // here.
  auto source = ImageSource::open(gif);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->repetitionCount(), 0);
  auto third = source->frame(2);
  ASSERT_TRUE(third);
  EXPECT_EQ(pixel(*third, 0, 0), kClear);  // the cleared square
  EXPECT_EQ(pixel(*third, 2, 2), kRed);
  EXPECT_EQ(pixel(*third, 3, 3), kRed);  // index 3 is the transparent one: not blue
}

TEST(ImageSources, TruncatedGifsDropTheFrameThatDidNotArrive) {
  auto whole = twoFrames();
  // The file ends with the second frame's image data (a few bytes) and the trailer.
  auto inSecond = std::vector<uint8_t>(whole.begin(), whole.end() - 4);
  // The second frame's descriptor survives the cut, so the frame is still counted, but it is
  // marked as not fully received. Opening as a source tolerates this, while decodeImage refuses
  // the same bytes.
  auto source = ImageSource::open(inSecond);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->frameCount(), 2);
  ASSERT_EQ(source->frames().size(), 2u);
  EXPECT_FALSE(source->frames()[1].fullyReceived);
  EXPECT_TRUE(source->frames()[0].fullyReceived);
  EXPECT_FALSE(decodeImage(inSecond));

  auto onlyFirst = makeGif({{1, 0, 0, 4, 4, 10, 1}}, true);
  auto inFirst = std::vector<uint8_t>(onlyFirst.begin(), onlyFirst.end() - 4);
  auto cut = ImageSource::open(inFirst);
  ASSERT_TRUE(cut);
  // Even when the only frame is incomplete the source opens and lists it, so callers have to look
  // at fullyReceived and not just at the count.
  ASSERT_EQ(cut->frames().size(), 1u);
  EXPECT_FALSE(cut->frames()[0].fullyReceived);
}

TEST(ImageSources, AnimatedWebp) {
  auto source = ImageSource::open(testing::makeAnimatedWebp());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->format(), ImageFormat::kWebp);
  EXPECT_EQ(source->frameCount(), 2);
  // The file asks for two plays in total, and repetitionCount counts only the repeats after the
  // first, hence 1.
  EXPECT_EQ(source->repetitionCount(), 1);
  ASSERT_EQ(source->frames().size(), 2u);
  EXPECT_EQ(source->frames()[0].durationMs, 80);
  EXPECT_EQ(source->frames()[1].durationMs, 120);
  auto second = source->frame(1);
  ASSERT_TRUE(second);
  // Exact colours can be expected because the fixture is encoded losslessly.
  EXPECT_EQ(pixel(*second, 1, 1), kGreen);
  EXPECT_EQ(pixel(*second, 0, 0), kRed);
}

// A still reports one frame yet has an empty frames() list, so code reading durations must not
// index it by frameCount.
TEST(ImageSources, StillPngAndJpeg) {
  auto px = testing::gradient(6, 5);
  auto png = *encodePng({px.data(), 6, 5}, orientationExif(3));
  auto jpeg = *encodeJpeg({px.data(), 6, 5}, orientationExif(1), JpegProfile::kQuality, 0.9);
  for (auto [bytes, format] : {std::pair{png, ImageFormat::kPng}, std::pair{jpeg, ImageFormat::kJpeg}}) {
    auto source = ImageSource::open(bytes);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->format(), format);
    EXPECT_EQ(source->frameCount(), 1);
    EXPECT_EQ(source->repetitionCount(), 0);
    EXPECT_TRUE(source->frames().empty());
    auto frame = source->frame(0);
    ASSERT_TRUE(frame);
    // Compared with decodeImage and not with px, because the JPEG is lossy.
    EXPECT_EQ(frame->rgba, decodeImage(bytes)->rgba);
  }
  EXPECT_EQ(ImageSource::open(png)->orientation(), 3);
  // These bytes match none of the signatures in sniffFormat, so opening them must fail.
  const uint8_t junk[] = {'B', 'M', 1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(ImageSource::open(junk));
}

}  // namespace
}  // namespace tarvo::render::codecs
