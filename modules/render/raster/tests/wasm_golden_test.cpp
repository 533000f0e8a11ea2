// The golden scenes encoded by the wasm32 build of the drawing layer (run as its wasm2c
// translation) and rasterised natively: the pixels must match the same goldens.
#include "raster_fixture.h"

#include "aot/runtime/fault_handler.h"
#include "aot/runtime/guard.h"
#include "aot/runtime/memory_base_table.h"
#include "gfx_test_module_c.h"
#include "scenes.h"

#include <functional>

namespace tarvo::raster {
namespace {

// Wraps the callable in a local lambda for runUnderGuard and hands its int back. Callers here take
// 0 as a run that finished normally.
int guarded(const std::function<void()>& call) {
  auto body = [&] { call(); };
  return tarvo_aot::runUnderGuard(body);
}

class WasmSceneModule {
 public:
  // The order matters: the memory has a base address only once the instance exists, and that base
  // is registered before the module's own constructors run. A failed EXPECT here is recorded but
  // does not stop the test.
  WasmSceneModule() {
    EXPECT_EQ(guarded([&] { Z_gfxtest_instantiate(&instance_); }), 0);
    EXPECT_TRUE(tarvo_aot::registerMemoryBase(base()));
    EXPECT_EQ(guarded([&] { Z_gfxtestZ___wasm_call_ctors(&instance_); }), 0);
  }
  ~WasmSceneModule() {
    // base() reads the memory out of the instance, so unregistering has to come before the free.
    tarvo_aot::unregisterMemoryBase(base());
    Z_gfxtest_free(&instance_);
  }
  Z_gfxtest_instance_t* get() { return &instance_; }
  wasm_rt_memory_t* memory() { return Z_gfxtestZ_memory(&instance_); }
  // A span of module memory, checked against its size.
  const uint8_t* span(uint32_t address, uint32_t size) {
    // The sum is taken in 64 bits because a 32-bit one could wrap: 0xFFFFFFF0 + 0x20 would become
    // 0x10 and pass. A span ending exactly at the memory's size is accepted.
    if (uint64_t(address) + size > memory()->size) return nullptr;
    return memory()->data + address;
  }

 private:
  uintptr_t base() { return reinterpret_cast<uintptr_t>(Z_gfxtestZ_memory(&instance_)->data); }
  Z_gfxtest_instance_t instance_{};
};

class WasmGoldenTest : public ::testing::Test {
 protected:
  // Runs once, ahead of the first test, so the fault handler and module setup are in place before
  // a WasmSceneModule is built.
  static void SetUpTestSuite() {
    tarvo_aot::installFaultHandler();
    Z_gfxtest_init_module();
  }
};

TEST_F(WasmGoldenTest, ScenesEncodedInTheModuleMatchTheGoldens) {
  WasmSceneModule module;
  const auto& scenes = gfx::scenes::goldenScenes();
  // Scenes are paired with the native list by index, so the counts must agree before the loop.
  ASSERT_EQ(int(Z_gfxtestZ_scene_count(module.get())), int(scenes.size()));
  for (size_t i = 0; i < scenes.size(); ++i) {
    SCOPED_TRACE(scenes[i].name);
    u32 address = 0, size = 0;
    // The size is read straight after the encode, in the same guarded call, so the two describe
    // one scene.
    ASSERT_EQ(guarded([&] {
                address = Z_gfxtestZ_encode_scene(module.get(), u32(i));
                size = Z_gfxtestZ_encoded_size(module.get());
              }),
              0);
    ASSERT_NE(address, 0u);
    int width = int(Z_gfxtestZ_scene_width(module.get(), u32(i)));
    int height = int(Z_gfxtestZ_scene_height(module.get(), u32(i)));
    // Each scene gets a fresh device, while the module instance carries on from scene to scene.
    RasterDevice device(3);
    uint32_t surface = device.createSurface(width, height, PixelFormat::kRGBA8888);
    // The module's image handles are its own numbering: map them to device images.
    std::vector<uint32_t> deviceImages;
    int images = int(Z_gfxtestZ_image_count(module.get()));
    for (int k = 0; k < images; ++k) {
      int w = int(Z_gfxtestZ_image_width(module.get(), u32(k)));
      int h = int(Z_gfxtestZ_image_height(module.get(), u32(k)));
      const uint8_t* px = module.span(Z_gfxtestZ_image_pixels(module.get(), u32(k)), u32(w * h * 4));
      ASSERT_TRUE(px);
      // Handles must run 1, 2, 3 in index order, because the resolver below finds handle h at
      // deviceImages[h - 1].
      ASSERT_EQ(Z_gfxtestZ_image_handle(module.get(), u32(k)), u32(k + 1));
      deviceImages.push_back(device.createImage(w, h, PixelFormat::kRGBA8888, px, size_t(w) * 4, true));
    }
    const uint8_t* commands = module.span(address, size);
    ASSERT_TRUE(commands);
    std::string error;
    ASSERT_TRUE(device.executor().execute(
        commands, size,
        [&](uint32_t handle) -> std::shared_ptr<const RasterImage> {
          // Zero and handles past the last image resolve to null instead of indexing outside the
          // vector.
          if (handle == 0 || handle > deviceImages.size()) return nullptr;
          return device.image(deviceImages[handle - 1]);
        },
        *device.surface(surface), &error))
        << error;
    testing::expectMatchesGolden(*device.surface(surface), scenes[i].name);
  }
}

}  // namespace
}  // namespace tarvo::raster
