// Filtered layers' outputs kept between frames: taken back only for a layer of the same pixels
// under the same filter, matrix and clip, and within the memo's bytes.
#include "raster_fixture.h"
#include "raster/frame_executor.h"
#include "raster/frame_filter_memo.h"
#include "gfx/image_filters.h"

#include <cstring>
#include <string>
#include <vector>

namespace tarvo::raster {
namespace {

using detail::FilterMemo;
using detail::FilterRun;

// A 120 × 90 image of texels that differ from their neighbours; changed moves one texel.
std::vector<uint8_t> photo(bool changed = false) {
  std::vector<uint8_t> rgba(120 * 90 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const uint8_t v = uint8_t(i * 5 / 4);
    rgba[i] = v, rgba[i + 1] = uint8_t(200 - v / 2), rgba[i + 2] = uint8_t(v ^ 0x5a), rgba[i + 3] = 255;
  }
  if (changed) rgba[4 * (40 * 120 + 60) + 1] ^= 0x20;
  return rgba;
}

struct BlurFrame {
  std::string name;
  bool changedTexel = false;
  float sigma = 4;
  float y = 40;
  float clipRight = 300;
};

constexpr int kWidth = 300, kHeight = 400;

// A backdrop-sized image drawn blurred (a fresh image each frame: only its pixels say whether
// it changed), as a glass blurs its capture.
void drawBlurredImage(gfx::Canvas& c, const BlurFrame& f) {
  c.clear(0xff304050);
  gfx::Paint paint;
  paint.setImageFilter(gfx::ImageFilters::blur(f.sigma, f.sigma, gfx::TileMode::kClamp));
  c.save();
  c.clipRect(gfx::Rect::makeLTRB(0, 0, f.clipRight, kHeight));
  c.scale(2, 2);
  auto image = gfx::Image::makeFromRGBA(120, 90, photo(f.changedTexel));
  c.drawImage(image.get(), 15, f.y / 2, gfx::SamplingOptions{}, &paint);
  c.restore();
}

std::vector<std::vector<uint8_t>> render(const std::vector<BlurFrame>& frames, int threads, bool freshDevices) {
  std::vector<std::vector<uint8_t>> shown;
  std::unique_ptr<RasterDevice> device;
  uint32_t surface = 0;
  for (const BlurFrame& frame : frames) {
    if (!device || freshDevices) {
      device = std::make_unique<RasterDevice>(threads);
      surface = device->createSurface(kWidth, kHeight, PixelFormat::kRGBA8888);
    }
    testing::DeviceSink sink(*device, surface);
    gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
    drawBlurredImage(canvas, frame);
    EXPECT_TRUE(canvas.flush()) << sink.lastError();
    const Surface* s = device->surface(surface);
    shown.emplace_back(s->pixels(), s->pixels() + s->rowBytes() * s->height());
  }
  return shown;
}

// Each frame repeats an earlier one or changes one input of the blur: a texel, the sigma, where
// the image lies, the clip its output shows through. Every frame shows what it shows drawn
// alone, on one thread and on the pool.
TEST(BandedRasterTest, KeptFilterOutputsFollowEveryInputFrameToFrame) {
  const std::vector<BlurFrame> frames = {
      {"first"},
      {"the same again"},
      {"one texel changed", true},
      {"the first again"},
      {"another sigma", false, 6},
      {"moved a pixel", false, 4, 41},
      {"clipped narrower", false, 4, 40, 200},
      {"the first once more"},
  };
  const std::vector<std::vector<uint8_t>> alone = render(frames, 1, true);
  EXPECT_TRUE(alone[0] == alone[1]);
  for (size_t i : {2, 4, 5, 6}) EXPECT_FALSE(alone[i] == alone[0]) << frames[i].name;
  for (int threads : {1, 16}) {
    const std::vector<std::vector<uint8_t>> kept = render(frames, threads, false);
    ASSERT_EQ(kept.size(), alone.size());
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_TRUE(kept[i] == alone[i]) << frames[i].name << " on " << threads << " threads";
  }
}

// The memo gives back what it kept for equal pixels under an equal filter, keeps no filter
// with inputs of its own, and keeps within its bytes, least recently used first to go.
TEST(FilterMemoTest, KeepsOutputsOfEqualRunsWithinItsBytes) {
  const std::vector<uint8_t> pixels = photo(), changed = photo(true);
  const gfx::Matrix identity;
  ImageFilterNode blur;
  blur.kind = gfx::cmd::ImageFilterKind::kBlur;
  blur.numbers = {4, 4};
  blur.inputs = {nullptr};
  const auto runOf = [&](const ImageFilterNode& filter, const std::vector<uint8_t>& bytes, int limitRight) {
    return FilterRun{filter, bytes.data(), 120 * 4, {0, 0, 120, 90}, false, identity, {-12, -12, limitRight, 102}};
  };
  FilterBytes output;
  output.bounds = {-12, -12, 132, 102};
  output.bytes.assign(144 * 114 * 4, 7);
  const size_t entryBytes = pixels.size() + output.bytes.size();
  FilterMemo memo(2 * entryBytes);
  FilterBytes got;
  EXPECT_FALSE(memo.find(runOf(blur, pixels, 132), &got, nullptr));
  memo.keep(runOf(blur, pixels, 132), output);
  ASSERT_TRUE(memo.find(runOf(blur, pixels, 132), &got, nullptr));
  EXPECT_EQ(got.bytes, output.bytes);
  EXPECT_EQ(got.bounds.right, 132);
  EXPECT_FALSE(memo.find(runOf(blur, changed, 132), &got, nullptr));
  EXPECT_FALSE(memo.find(runOf(blur, pixels, 131), &got, nullptr));
  ImageFilterNode sharper = blur;
  sharper.numbers = {3, 4};
  EXPECT_FALSE(memo.find(runOf(sharper, pixels, 132), &got, nullptr));
  ImageFilterNode composed = blur;
  composed.inputs = {std::make_shared<ImageFilterNode>(blur)};
  memo.keep(runOf(composed, pixels, 132), output);
  EXPECT_EQ(memo.entries(), 1u);

  memo.keep(runOf(blur, pixels, 131), output);
  memo.keep(runOf(blur, pixels, 130), output);  // the first goes
  EXPECT_EQ(memo.entries(), 2u);
  EXPECT_FALSE(memo.find(runOf(blur, pixels, 132), &got, nullptr));
  EXPECT_TRUE(memo.find(runOf(blur, pixels, 131), &got, nullptr));
  FilterMemo small(entryBytes - 1);
  small.keep(runOf(blur, pixels, 132), output);
  EXPECT_EQ(small.entries(), 0u);
}

}  // namespace
}  // namespace tarvo::raster
