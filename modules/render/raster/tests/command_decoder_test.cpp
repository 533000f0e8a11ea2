// Command buffers that are malformed or hostile are refused before any pixel changes.
#include "raster_fixture.h"

#include "scenes.h"

#include <cstring>

namespace tarvo::raster {
namespace {
TEST(CommandDecoderTest, MalformedBuffersAreRefusedBeforeDrawing) {
  RasterDevice device(1);
  uint32_t handle = device.createSurface(4, 4, PixelFormat::kRGBA8888);
  gfx::RasterCanvas canvas(4, 4, nullptr);
  canvas.clear(0xffffffff);
  canvas.drawRect(gfx::Rect::makeWH(2, 2), gfx::Paint());
  canvas.restore();
  std::vector<uint8_t> good = canvas.pendingCommands();
  // The header's count and size are patched at flush; patch them here the same way.
  uint32_t count = 3, size = uint32_t(good.size());  // DrawPaint, SetMatrix, DrawRect
  std::memcpy(good.data() + 16, &count, 4);
  std::memcpy(good.data() + 20, &size, 4);
  std::string error;
  ASSERT_TRUE(device.execute(handle, good.data(), good.size(), &error)) << error;
  struct Corruption {
    const char* what;
    size_t offset;
    uint32_t value;
    const char* message;
  } cases[] = {
      {"magic", 0, 0, "not a command buffer"}, {"version", 4, 9, "version"},
      {"size", 20, 8, "size does not match"},  {"op code", 24, 99, "unknown op"},
      {"op size", 28, 6, "bad size"},          {"blend mode", 24 + 8 + 16, 77, "unknown mode"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data() + c.offset, &c.value, 4);
    std::vector<uint8_t> before(device.surface(handle)->pixels(), device.surface(handle)->pixels() + 64);
    EXPECT_FALSE(device.execute(handle, bad.data(), bad.size(), &error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(std::vector<uint8_t>(device.surface(handle)->pixels(), device.surface(handle)->pixels() + 64), before);
  }
  EXPECT_FALSE(device.execute(handle, good.data(), good.size() - 4, &error));
}

// Mutated buffers (fixed seed, so the run is the same every time) are refused or drawn,
// never read out of bounds: the sanitizer build runs this too.
TEST(CommandDecoderTest, MutatedBuffersNeverReadOutOfBounds) {
  RasterDevice device(1);
  uint32_t surface = device.createSurface(64, 64, PixelFormat::kRGBA8888);
  testing::CommandCapture capture;
  gfx::RasterCanvas canvas(64, 64, &capture);
  for (const auto& scene : gfx::scenes::goldenScenes()) {
    if (std::string(scene.name) == "image_sampling" || std::string(scene.name) == "perspective_image") continue;
    scene.draw(canvas);
  }
  ASSERT_TRUE(canvas.flush());
  const std::vector<uint8_t> good = capture.bytes;
  std::string error;
  ASSERT_TRUE(device.execute(surface, good.data(), good.size(), &error)) << error;
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  int refused = 0;
  // Bounded: a mutation may turn on a wide filter, and the decoder fuzz target explores further.
  for (int i = 0; i < 600; ++i) {
    std::vector<uint8_t> bad = good;
    int flips = 1 + int(next() % 4);
    for (int k = 0; k < flips; ++k) {
      // Past the header, so most mutations reach the ops.
      size_t at = 24 + next() % (bad.size() - 24);
      bad[at] = uint8_t(next() >> 24);
    }
    if (!device.execute(surface, bad.data(), bad.size(), &error)) ++refused;
  }
  EXPECT_GT(refused, 6);
}

}  // namespace
}  // namespace tarvo::raster
