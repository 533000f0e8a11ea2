// The plain Gaussian blur against Skia's CanvasKit: canvaskit_blur.js draws the same
// photograph through a blur image filter with the npm build in third_party (run by node), the
// plain blur draws it through the drawing layer, and every premultiplied channel is compared.
// Both images are written next to the build for looking at ("glass_blur_<sigma>.ours.png",
// "glass_blur_<sigma>.canvaskit.png").
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "gfx/paint.h"
#include "gfx/surface.h"
#include "glass/blur_scratch.h"
#include "glass/tests/test_photograph.h"
#include "raster/png_writer.h"
#include "raster/tests/raster_fixture.h"

namespace tarvo::render::glass {
namespace {

// The picture has 28000 pixels, so a single pixel beyond the tolerance is about 0.0036 percent and
// already breaks a limit of 0.
constexpr int kW = 200, kH = 140;

struct Case {
  double sigma;
  int tolerance;         // a channel this far from CanvasKit's still matches
  double maxOffPercent;  // pixels allowed beyond it
};

// GoogleTest finds this by argument-dependent lookup and prints the sigma for a failing case
// instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << "sigma " << c.sigma; }

class BlurFidelity : public ::testing::TestWithParam<Case> {};

// Cuts the fraction off, so 1 and 1.5 would share both a test name and the files in the build
// directory. The sigmas of the suite must therefore differ in their whole part.
std::string sigmaName(double sigma) { return std::to_string(static_cast<int>(sigma)); }

TEST_P(BlurFidelity, PlainBlurMatchesCanvasKit) {
  const Case& c = GetParam();
  const std::vector<std::uint8_t> photo = testing::makePhotograph(kW, kH);
  const std::string dir = TARVO_BUILD_DIR, name = "glass_blur_" + sigmaName(c.sigma);
  const std::string source = dir + "/" + name + ".source.raw", theirsFile = dir + "/" + name + ".canvaskit.raw";
  {
    // The inner block closes the stream before node starts, so the whole photograph is on disk
    // when the script reads it.
    std::ofstream out(source, std::ios::binary);
    out.write(reinterpret_cast<const char*>(photo.data()), std::streamsize(photo.size()));
  }
  const std::string command = std::string("TARVO_THIRD_PARTY='") + TARVO_THIRD_PARTY + "' node '" +
                              TARVO_TEST_SOURCE_DIR + "/canvaskit_blur.js' '" + source + "' " + std::to_string(kW) +
                              " " + std::to_string(kH) + " " + std::to_string(c.sigma) + " '" + theirsFile + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(theirsFile, std::ios::binary);
  const std::vector<std::uint8_t> theirs{std::istreambuf_iterator<char>(in), {}};
  // Also catches a result file that could not be opened, which reads as empty. The comparison
  // below indexes theirs without checking bounds and needs all 200 × 140 × 4 = 112000 bytes.
  ASSERT_EQ(theirs.size(), photo.size());

  raster::RasterDevice device(4);
  raster::testing::DeviceBackend backend(device);
  // The blur takes its drawing context from this surface; its 8 × 8 size has no bearing on the 200
  // × 140 result.
  auto key = gfx::Surface::makeRaster(&backend, 8, 8);
  ScratchSurfaces scratch;
  auto blurred = blurPlain(scratch, kW, kH, key.get(), gfx::Image::makeFromRGBA(kW, kH, photo).get(), c.sigma);
  ASSERT_TRUE(blurred);
  auto out = gfx::Surface::makeRaster(&backend, kW, kH);
  gfx::Paint copy;
  // Source mode replaces the pixels, so the blurred bytes arrive without being blended with what
  // the surface held.
  copy.setBlendMode(gfx::BlendMode::kSrc);
  out->getCanvas()->drawImage(blurred.get(), 0, 0, {}, &copy);
  // The bytes are read straight from the device's surface below, so the drawing has to be finished
  // first.
  ASSERT_TRUE(out->flush());
  const raster::Surface& ours = *device.surface(out->nativeHandle());

  std::string error;
  EXPECT_TRUE(raster::writePng(ours, dir + "/" + name + ".ours.png", &error)) << error;
  // The cast is there because wrap takes a pointer to mutable bytes; the surface is used for
  // writing the picture and nothing else.
  auto reference = raster::Surface::wrap(const_cast<std::uint8_t*>(theirs.data()), kW, kH, std::size_t(kW) * 4,
                                         raster::PixelFormat::kRGBA8888);
  EXPECT_TRUE(raster::writePng(*reference, dir + "/" + name + ".canvaskit.png", &error)) << error;

  int worst = 0;
  std::size_t off = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Our rows are found through row(), while CanvasKit's bytes are tightly packed at 800 per
      // row.
      const std::uint8_t* a = ours.row(y) + std::size_t(x) * 4;
      const std::uint8_t* b = theirs.data() + (std::size_t(y) * kW + x) * 4;
      int d = 0;
      // A pixel counts once, by its worst channel: differences of 1, 0, 2, 0 give 2, which is one
      // pixel off at a tolerance of 1.
      for (int ch = 0; ch < 4; ++ch) d = std::max(d, std::abs(int(a[ch]) - int(b[ch])));
      worst = std::max(worst, d);
      off += d > c.tolerance;
    }
  const double percent = 100.0 * double(off) / (double(kW) * kH);
  EXPECT_LE(percent, c.maxOffPercent) << "worst channel difference " << worst;
  // Printed on success too, so a drift that stays within the tolerance can be seen.
  std::printf("sigma %g: %.2f%% of pixels beyond %d, worst channel difference %d\n", c.sigma, percent, c.tolerance,
              worst);
}

// Every sigma allows a difference of one step in a channel and no pixel beyond that.
INSTANTIATE_TEST_SUITE_P(Sigmas, BlurFidelity,
                         ::testing::Values(Case{1, 1, 0.0}, Case{4, 1, 0.0}, Case{16, 1, 0.0}, Case{40, 1, 0.0}),
                         [](const auto& info) { return "sigma" + sigmaName(info.param.sigma); });

}  // namespace
}  // namespace tarvo::render::glass
