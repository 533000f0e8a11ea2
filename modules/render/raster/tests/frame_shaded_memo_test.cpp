// Program-shaded colours kept between frames: taken back only for a draw whose every input is
// the same (the images' pixels compared, not their objects), and within the memo's bytes.
#include "raster_fixture.h"
#include "raster/frame_executor.h"
#include "raster/frame_shaded_memo.h"
#include "gfx/runtime_effect.h"
#include "gfx/shaders.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::raster {
namespace {

using detail::ShadedInputs;
using detail::ShadedMemo;

// A 64 × 48 image whose texels all differ from their neighbours; changed moves one texel.
std::vector<uint8_t> texels(bool changed = false) {
  std::vector<uint8_t> rgba(64 * 48 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const uint8_t v = uint8_t(i * 7 / 4);
    rgba[i] = v, rgba[i + 1] = uint8_t(255 - v), rgba[i + 2] = uint8_t(v / 2), rgba[i + 3] = 255;
  }
  if (changed) rgba[4 * (20 * 64 + 30)] ^= 0x40;
  return rgba;
}

// A checkerboard over an image child, over most of the surface: large enough to be shaded for
// all bands at once on every thread count.
struct ProgramFrame {
  std::string name;
  bool changedTexel = false;
  float cell = 6;
  float shiftX = 0;
};

void drawProgramOverImage(gfx::Canvas& c, const ProgramFrame& f) {
  c.clear(0xff203040);
  auto effect = gfx::RuntimeEffect::makeForProgram(gfx::kEffectCheckerboard).effect;
  const float tint[5] = {f.cell, 0.9f, 0.3f, 0.1f, 1};
  std::vector<uint8_t> uniforms(sizeof tint);
  std::memcpy(uniforms.data(), tint, sizeof tint);
  const gfx::Matrix stretch = gfx::Matrix::scale(4.5f, 7.25f);
  auto image = gfx::ImageShader::make(gfx::Image::makeFromRGBA(64, 48, texels(f.changedTexel)), gfx::TileMode::kClamp,
                                      gfx::TileMode::kClamp, gfx::SamplingOptions::linear(), &stretch);
  gfx::Paint paint;
  paint.setShader(effect->makeShader(uniforms, {image}, nullptr, nullptr));
  c.translate(f.shiftX, 0);
  c.drawRect(gfx::Rect::makeXYWH(10, 30, 270, 330), paint);
}

constexpr int kWidth = 300, kHeight = 400;

// The frames' bytes on one device, frame after frame, or each on a device of its own.
std::vector<std::vector<uint8_t>> render(const std::vector<ProgramFrame>& frames, int threads, bool freshDevices) {
  std::vector<std::vector<uint8_t>> shown;
  std::unique_ptr<RasterDevice> device;
  uint32_t surface = 0;
  for (const ProgramFrame& frame : frames) {
    if (!device || freshDevices) {
      device = std::make_unique<RasterDevice>(threads);
      device->executor().setPixelsPerThread(1);
      surface = device->createSurface(kWidth, kHeight, PixelFormat::kBGRA8888);
    }
    testing::DeviceSink sink(*device, surface);
    gfx::RasterCanvas canvas(kWidth, kHeight, &sink);
    drawProgramOverImage(canvas, frame);
    EXPECT_TRUE(canvas.flush()) << sink.lastError();
    const Surface* s = device->surface(surface);
    shown.emplace_back(s->pixels(), s->pixels() + s->rowBytes() * s->height());
  }
  return shown;
}

// Each frame after the first repeats an earlier one, or changes one input: a texel of the
// image (a new image each frame, so only its pixels say whether it changed), a uniform, or
// where the draw lies. Every frame shows what it shows when drawn alone, on one thread and on
// the pool.
TEST(BandedRasterTest, KeptProgramColoursFollowEveryInputFrameToFrame) {
  const std::vector<ProgramFrame> frames = {
      {"first"},
      {"the same again"},
      {"one texel changed", true},
      {"the first again"},
      {"a uniform changed", false, 9},
      {"moved a pixel", false, 6, 1},
      {"the first once more"},
  };
  const std::vector<std::vector<uint8_t>> alone = render(frames, 1, true);
  EXPECT_TRUE(alone[0] == alone[1]);
  for (size_t i : {2, 4, 5}) EXPECT_FALSE(alone[i] == alone[0]) << frames[i].name;
  for (int threads : {1, 16}) {
    const std::vector<std::vector<uint8_t>> kept = render(frames, threads, false);
    ASSERT_EQ(kept.size(), alone.size());
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_TRUE(kept[i] == alone[i]) << frames[i].name << " on " << threads << " threads";
  }
}

std::shared_ptr<const RasterImage> imageOf(const std::vector<uint8_t>& rgba, int width, int height) {
  return RasterImage::makeFromPixels(width, height, PixelFormat::kRGBA8888, rgba.data(), size_t(width) * 4);
}

// A program over an image child, as the decoder makes it.
ShaderNode programNode(std::shared_ptr<const RasterImage> image, float cell) {
  auto child = std::make_shared<ShaderNode>();
  child->kind = gfx::cmd::ShaderKind::kImage;
  child->image = std::move(image);
  child->sampling = gfx::SamplingOptions::linear();
  ShaderNode node;
  node.kind = gfx::cmd::ShaderKind::kRuntime;
  node.kernel = effects::findEffectKernel(gfx::kEffectCheckerboard);
  node.uniforms.resize(5 * sizeof(float));
  std::memcpy(node.uniforms.data(), &cell, sizeof cell);
  node.children.push_back(std::move(child));
  return node;
}

// Inputs are equal only where everything the colours read is: images by their pixels (two
// objects with the same ones are equal, one changed texel or another size is not).
TEST(ShadedMemoTest, InputsAreEqualOnlyWhereEverythingTheColoursReadIs) {
  const auto image = imageOf(texels(), 64, 48);
  const gfx::IRect area{10, 30, 280, 360};
  const ShadedInputs base(programNode(image, 6), gfx::Matrix(), {0, 0, 0, 1}, false, area);
  const auto over = [&](std::shared_ptr<const RasterImage> other) {
    return ShadedInputs(programNode(std::move(other), 6), gfx::Matrix(), {0, 0, 0, 1}, false, area);
  };
  EXPECT_TRUE(base == over(imageOf(texels(), 64, 48)));
  std::vector<uint8_t> narrower = texels();
  narrower.resize(48 * 48 * 4);
  const ShaderNode noChild = [&] {
    ShaderNode node = programNode(image, 6);
    node.children.clear();
    return node;
  }();
  const struct {
    const char* name;
    ShadedInputs inputs;
  } differing[] = {
      {"a texel", over(imageOf(texels(true), 64, 48))},
      {"the image's size", over(imageOf(narrower, 48, 48))},
      {"a uniform", ShadedInputs(programNode(image, 6.5f), gfx::Matrix(), {0, 0, 0, 1}, false, area)},
      {"no child", ShadedInputs(noChild, gfx::Matrix(), {0, 0, 0, 1}, false, area)},
      {"the matrix", ShadedInputs(programNode(image, 6), gfx::Matrix::translate(0.5f, 0), {0, 0, 0, 1}, false, area)},
      {"the paint colour", ShadedInputs(programNode(image, 6), gfx::Matrix(), {0, 0, 0, 0.5f}, false, area)},
      {"the float range", ShadedInputs(programNode(image, 6), gfx::Matrix(), {0, 0, 0, 1}, true, area)},
      {"the area", ShadedInputs(programNode(image, 6), gfx::Matrix(), {0, 0, 0, 1}, false, {10, 31, 280, 360})},
  };
  for (const auto& c : differing) EXPECT_FALSE(base == c.inputs) << c.name;
}

// The memo answers the colours kept under equal inputs, and keeps within its bytes: the least
// recently used entry goes first, and colours larger than the whole limit are not kept.
TEST(ShadedMemoTest, KeepsWithinItsBytesLeastRecentlyUsedFirst) {
  const auto image = imageOf(texels(), 64, 48);
  const auto inputs = [&](float cell) {
    return ShadedInputs(programNode(image, cell), gfx::Matrix(), {0, 0, 0, 1}, false, {0, 0, 100, 100});
  };
  const size_t entryBytes = 100 * 100 * sizeof(PremulColor) + 64 * 48 * 4;
  ShadedMemo memo(2 * entryBytes);
  EXPECT_EQ(memo.find(inputs(1)), nullptr);
  PremulColor* first = memo.keep(inputs(1));
  ASSERT_NE(first, nullptr);
  first[0] = {0.25f, 0.5f, 0.75f, 1};
  ASSERT_NE(memo.keep(inputs(2)), nullptr);
  ASSERT_EQ(memo.find(inputs(1)), first);  // now the most recently used
  EXPECT_EQ(memo.find(inputs(1))[0].g, 0.5f);
  ASSERT_NE(memo.keep(inputs(3)), nullptr);
  EXPECT_EQ(memo.entries(), 2u);
  EXPECT_EQ(memo.find(inputs(2)), nullptr);
  EXPECT_NE(memo.find(inputs(1)), nullptr);
  EXPECT_NE(memo.find(inputs(3)), nullptr);
  EXPECT_EQ(memo.keep(ShadedInputs(programNode(image, 4), gfx::Matrix(), {0, 0, 0, 1}, false, {0, 0, 100, 300})),
            nullptr);
}

}  // namespace
}  // namespace tarvo::raster
