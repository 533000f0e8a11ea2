// The GPU device context entries as the module calls them, on a Dawn device over lavapipe:
// module WebGPU handles resolved to Dawn objects, texture images read from the script's
// texture, texture surfaces drawn through gfx_execute and written back at submission, the
// statistics record, release notifications and device loss.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "dawn_session.h"
#include "gfx/command_format.h"
#include "gfx_provider.h"
#include "raster/gpu/gpu_device_context.h"

namespace tarvo::render::raster {
namespace {

using webgpu_test::VulkanSession;
using u32 = uint32_t;

// Module handles of the stand-in WebGPU imports.
constexpr u32 kDevice = 1, kQueue = 2, kOtherDevice = 3;

class GpuEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = VulkanSession::open();
    ASSERT_TRUE(session_.device) << session_.error;
    queue_ = wgpuDeviceGetQueue(session_.device.get());
    memoryBytes_.assign(1 << 16, 0);
    memory_.data = memoryBytes_.data();
    memory_.size = u32(memoryBytes_.size());
    memory_.pages = 1;
    memory_.max_pages = 1;
    binding_ = std::make_unique<GfxBinding>(nullptr);
    binding_->memory = &memory_;
    objects_[{kDevice, GpuObjectKind::device}] = session_.device.get();
    objects_[{kQueue, GpuObjectKind::queue}] = queue_;
    setGpuObjectResolver([this](JSGlobalContextRef, const void* base, u32 handle, GpuObjectKind kind) -> void* {
      // Only this instance's memory may name its objects.
      if (base != memoryBytes_.data()) return nullptr;
      auto found = objects_.find({handle, kind});
      return found == objects_.end() ? nullptr : found->second;
    });
  }
  void TearDown() override {
    binding_.reset();
    setGpuObjectResolver(nullptr);
    textures_.clear();
    if (queue_) wgpuQueueRelease(queue_);
  }

  template <class F>
  F* call(const char* name) {
    for (const auto* list : {&gpuImportEntries(), &gfxImportEntries()})
      for (const auto& e : *list)
        if (e.hostName == name) return reinterpret_cast<F*>(e.function);
    ADD_FAILURE() << "no entry " << name;
    return nullptr;
  }
  void* b() { return binding_.get(); }

  // A texture the module knows by `handle`.
  WGPUTexture texture(u32 handle, u32 w, u32 h, WGPUTextureFormat format) {
    WGPUTextureDescriptor d = WGPU_TEXTURE_DESCRIPTOR_INIT;
    d.size = {w, h, 1};
    d.format = format;
    d.usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
              WGPUTextureUsage_RenderAttachment;
    textures_.emplace_back(wgpuDeviceCreateTexture(session_.device.get(), &d));
    objects_[{handle, GpuObjectKind::texture}] = textures_.back().get();
    return textures_.back().get();
  }
  void write(WGPUTexture t, const std::vector<uint8_t>& bytes, u32 w, u32 h) {
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = t;
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = w * 4;
    layout.rowsPerImage = h;
    WGPUExtent3D size{w, h, 1};
    wgpuQueueWriteTexture(queue_, &dst, bytes.data(), bytes.size(), &layout, &size);
  }
  u32 makeContext() { return call<u32(void*, u32, u32)>("gfx_gpu_context_make")(b(), kDevice, kQueue); }
  std::vector<int32_t> released() {
    u32 n = call<u32(void*, u32, u32)>("gfx_gpu_take_released")(b(), 0x800, 64);
    std::vector<int32_t> out(n);
    std::memcpy(out.data(), memoryBytes_.data() + 0x800, n * 4);
    return out;
  }
  std::vector<double> stats(u32 context) {
    call<void(void*, u32, u32)>("gfx_gpu_stats")(b(), context, 0x1000);
    std::vector<double> out(kStatsFieldCount);
    std::memcpy(out.data(), memoryBytes_.data() + 0x1000, out.size() * 8);
    return out;
  }
  std::vector<int32_t> submit(u32 context) {
    call<u32(void*, u32, u32)>("gfx_gpu_submit")(b(), context, 0x100);
    std::vector<int32_t> out(3);
    std::memcpy(out.data(), memoryBytes_.data() + 0x100, 12);
    return out;
  }
  u32 control(u32 context, u32 op, u32 value = 0) {
    return call<u32(void*, u32, u32, u32)>("gfx_gpu_control")(b(), context, op, value);
  }
  // The pixels of a raster image handle as RGBA rows.
  std::vector<uint8_t> imageBytes(u32 rasterImage) {
    auto image = binding_->device.image(rasterImage);
    if (!image) return {};
    return std::vector<uint8_t>(image->rgba(), image->rgba() + size_t(image->width()) * image->height() * 4);
  }
  // Runs a command buffer of the module's format on a raster surface: header-only (nothing
  // drawn), or one image drawn over the whole w × h surface.
  void execute(u32 surface, int w, int h, u32 image = 0) {
    std::vector<uint32_t> words = {
        tarvo::gfx::cmd::kMagic, tarvo::gfx::cmd::kVersion, u32(w), u32(h), image ? 1u : 0u, 0};
    if (image) {
      auto f = [](float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u;
      };
      const std::vector<uint32_t> op = {16,          72,   image, f(0),        f(0),        f(float(w)),
                                        f(float(h)), f(0), f(0),  f(float(w)), f(float(h)), 0,
                                        0,           0,    f(0),  f(0),        0,           0};
      words.insert(words.end(), op.begin(), op.end());
    }
    words[5] = u32(words.size() * 4);
    std::memcpy(memoryBytes_.data() + 0x200, words.data(), words.size() * 4);
    EXPECT_EQ(1u, call<u32(void*, u32, u32, u32)>("gfx_execute")(b(), surface, 0x200, u32(words.size() * 4)));
  }

  VulkanSession session_;
  WGPUQueue queue_ = nullptr;
  std::vector<uint8_t> memoryBytes_;
  wasm_rt_memory_t memory_{};
  std::unique_ptr<GfxBinding> binding_;
  std::map<std::pair<u32, GpuObjectKind>, void*> objects_;
  std::vector<webgpu_test::Texture> textures_;
};

TEST_F(GpuEntriesTest, ContextNeedsTheInstancesOwnDeviceAndQueue) {
  auto make = call<u32(void*, u32, u32)>("gfx_gpu_context_make");
  EXPECT_EQ(0u, make(b(), kOtherDevice, kQueue));
  EXPECT_EQ(0u, make(b(), kDevice, kOtherDevice));
  EXPECT_EQ(0u, make(b(), kQueue, kDevice));  // handles of the wrong kind
  const u32 first = make(b(), kDevice, kQueue), second = make(b(), kDevice, kQueue);
  EXPECT_NE(0u, first);
  EXPECT_NE(first, second);
  EXPECT_EQ(2u, binding_->gpu.contexts.size());
  call<void(void*, u32)>("gfx_gpu_context_release")(b(), first);
  EXPECT_EQ(1u, binding_->gpu.contexts.size());
}

TEST_F(GpuEntriesTest, TextureImageGivesTheTexturesPixelsAndNotifiesOnce) {
  const u32 context = makeContext();
  ASSERT_NE(0u, context);
  WGPUTexture tex = texture(40, 3, 2, WGPUTextureFormat_RGBA8Unorm);
  const std::vector<uint8_t> known = {255, 0,  0,  255, 0,  255, 0,  255, 0,  0,  255, 255,
                                      10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  255};
  write(tex, known, 3, 2);
  auto wrap = call<u32(void*, u32, u32, u32, u32, u32, u32, u32)>("gfx_gpu_texture_image");
  auto pixels = call<u32(void*, u32)>("gfx_gpu_image_pixels");

  // Refusals: each notifies its release context once, during the call.
  struct Refusal {
    const char* what;
    u32 texture, format, width, height;
  };
  for (const Refusal& r : {Refusal{"format 20", 40, 20, 3, 2}, Refusal{"width 0", 40, 18, 0, 2},
                           Refusal{"height 0", 40, 18, 3, 0}, Refusal{"no such texture", 41, 18, 3, 2}}) {
    EXPECT_EQ(0u, wrap(b(), context, r.texture, r.format, r.width, r.height, 0, 7)) << r.what;
    EXPECT_EQ(std::vector<int32_t>{7}, released()) << r.what;
    EXPECT_EQ(0u, wrap(b(), context, r.texture, r.format, r.width, r.height, 0, 0)) << r.what;
    EXPECT_TRUE(released().empty()) << r.what;
  }

  const u32 image = wrap(b(), context, 40, 18, 1, 1, 0, 9);
  ASSERT_NE(0u, image);
  EXPECT_TRUE(released().empty());
  const u32 shown = pixels(b(), image);
  ASSERT_NE(0u, shown);
  EXPECT_EQ(known, imageBytes(shown));
  // Unchanged texture: the same raster image.
  EXPECT_EQ(shown, pixels(b(), image));
  call<void(void*, u32)>("gfx_gpu_image_release")(b(), image);
  EXPECT_EQ(std::vector<int32_t>{9}, released());
  EXPECT_EQ(nullptr, binding_->device.image(shown));
  EXPECT_TRUE(released().empty());
}

TEST_F(GpuEntriesTest, TextureSurfaceIsWrittenBackAtSubmission) {
  const u32 context = makeContext();
  ASSERT_NE(0u, context);
  texture(50, 4, 3, WGPUTextureFormat_BGRA8Unorm);
  const u32 surface = call<u32(void*, u32, u32, u32, u32)>("gfx_gpu_texture_surface")(b(), context, 50, 4, 3);
  ASSERT_NE(0u, surface);
  EXPECT_EQ(0u, call<u32(void*, u32, u32, u32, u32)>("gfx_gpu_texture_surface")(b(), context, 51, 4, 3));
  // Nothing drawn yet: submitted, no recording inserted.
  EXPECT_EQ((std::vector<int32_t>{1, 0, 0}), submit(context));

  // The drawing: a texture image with known pixels drawn over the whole surface.
  WGPUTexture source = texture(40, 4, 3, WGPUTextureFormat_RGBA8Unorm);
  std::vector<uint8_t> drawn(4 * 3 * 4);
  for (size_t i = 0; i < drawn.size(); i += 4) {
    drawn[i] = uint8_t(200 - i);
    drawn[i + 1] = uint8_t(i * 3);
    drawn[i + 2] = uint8_t(i * 5);
    drawn[i + 3] = 255;
  }
  write(source, drawn, 4, 3);
  auto wrap = call<u32(void*, u32, u32, u32, u32, u32, u32, u32)>("gfx_gpu_texture_image");
  auto pixels = call<u32(void*, u32)>("gfx_gpu_image_pixels");
  const u32 sourceImage = wrap(b(), context, 40, 18, 4, 3, 1, 0);
  ASSERT_NE(0u, sourceImage);
  execute(surface, 4, 3, pixels(b(), sourceImage));
  EXPECT_EQ((std::vector<int32_t>{1, 1, 0}), submit(context));

  // Read back through a texture image over the surface's own texture: equal to the drawing.
  const u32 image = wrap(b(), context, 50, 23, 4, 3, 0, 0);
  ASSERT_NE(0u, image);
  EXPECT_EQ(drawn, imageBytes(pixels(b(), image)));
  // Not drawn since: the next submission inserts nothing; drawn again, the image over the
  // surface's texture reads the new pixels.
  EXPECT_EQ((std::vector<int32_t>{1, 0, 0}), submit(context));
  tarvo::raster::Surface* target = binding_->device.surface(surface);
  for (int y = 0; y < 3; ++y) std::memset(target->row(y), 0, 16);
  execute(surface, 4, 3);
  EXPECT_EQ((std::vector<int32_t>{1, 1, 0}), submit(context));
  EXPECT_EQ(std::vector<uint8_t>(drawn.size(), 0), imageBytes(pixels(b(), image)));
  EXPECT_EQ(2.0, stats(context)[8]);  // recordingSubmissions
}

TEST_F(GpuEntriesTest, StatisticsControlsAndTheMaskCounter) {
  const u32 context = makeContext();
  ASSERT_NE(0u, context);
  control(context, 0, 101);  // setResourceCacheMaxBytes
  control(context, 1, 5);    // performDeferredCleanup
  control(context, 3);       // freeGpuResources
  control(context, 8, 1);    // replay instrumentation on
  std::vector<double> s = stats(context);
  EXPECT_EQ(50.0, s[50]);   // contextMaxBudgetedBytes
  EXPECT_EQ(51.0, s[51]);   // recorderMaxBudgetedBytes
  EXPECT_EQ(51.0, s[52]);   // imageCacheMaxBytes
  EXPECT_EQ(101.0, s[49]);  // maxBudgetedBytes
  EXPECT_EQ(1.0, s[17]);    // cleanupRequests
  EXPECT_EQ(1.0, s[19]);    // freeGpuResourcesCalls
  EXPECT_EQ(1.0, s[90]);    // replayInstrumentationEnabled
  EXPECT_EQ(0.0, s[91]);    // deviceLost

  // The mask switch belongs to the instance; the counter moves into a taken recording.
  control(context, 11, 0);
  EXPECT_FALSE(binding_->gpu.maskState.wholeMaskResampling);
  control(context, 11, 1);
  EXPECT_TRUE(binding_->gpu.maskState.wholeMaskResampling);
  binding_->gpu.maskState.approximateMaskDraws = 3;
  EXPECT_EQ((std::vector<int32_t>{1, 0, 3}), submit(context));
  EXPECT_EQ(0u, binding_->gpu.maskState.approximateMaskDraws);
  EXPECT_EQ(1.0, stats(context)[4]);  // recordingSnapshots

  // Pipeline blob: no captured keys give a count-0 blob, which warms; lenient loading of the
  // same blob loads nothing.
  auto blob = call<u32(void*, u32, u32, u32)>("gfx_gpu_pipeline_blob");
  EXPECT_EQ(4u, blob(b(), context, 0x300, 0));
  EXPECT_EQ(4u, blob(b(), context, 0x300, 4));
  EXPECT_EQ(0, std::memcmp(memoryBytes_.data() + 0x300, "\0\0\0\0", 4));
  auto pipelines = call<u32(void*, u32, u32, u32, u32)>("gfx_gpu_pipelines");
  EXPECT_EQ(0u, pipelines(b(), context, 1, 0x300, 4));
  EXPECT_EQ(0u, pipelines(b(), context, 0, 0x300, 4));
  memoryBytes_[0x304] = 1;
  EXPECT_EQ(u32(-1), pipelines(b(), context, 1, 0x300, 5));  // a trailing byte

  // Lost: refused submissions keep the mask counter for the next taken recording.
  control(context, 4);  // markDeviceLost
  binding_->gpu.maskState.approximateMaskDraws = 2;
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0}), submit(context));
  EXPECT_EQ(2u, binding_->gpu.maskState.approximateMaskDraws);
  EXPECT_EQ(1u, control(context, 5));  // isDeviceLost
  s = stats(context);
  EXPECT_EQ(1.0, s[16]);  // submitFailures
  EXPECT_EQ(1.0, s[91]);
}

TEST_F(GpuEntriesTest, DeviceLossMidFrame) {
  const u32 context = makeContext();
  ASSERT_NE(0u, context);
  std::shared_ptr<tarvo::raster::gpu::GpuLedger> ledger = binding_->gpu.contexts.at(context)->ledger();
  ASSERT_TRUE(ledger);
  WGPUTexture tex = texture(60, 2, 2, WGPUTextureFormat_RGBA8Unorm);
  write(tex, std::vector<uint8_t>(16, 255), 2, 2);
  const u32 image =
      call<u32(void*, u32, u32, u32, u32, u32, u32, u32)>("gfx_gpu_texture_image")(b(), context, 60, 18, 2, 2, 0, 11);
  ASSERT_NE(0u, image);
  const u32 surface = call<u32(void*, u32, u32, u32, u32)>("gfx_gpu_texture_surface")(b(), context, 60, 2, 2);
  ASSERT_NE(0u, surface);
  execute(surface, 2, 2);
  EXPECT_EQ(0u, control(context, 5));

  wgpuDeviceDestroy(session_.device.get());
  EXPECT_EQ(0, submit(context)[0]);
  EXPECT_EQ(1u, control(context, 5));
  EXPECT_EQ(0, submit(context)[0]);
  EXPECT_EQ(2.0, stats(context)[16]);

  control(context, 10);  // _destroy: the image's texture goes back, its script hears of it
  EXPECT_EQ(std::vector<int32_t>{11}, released());
  call<void(void*, u32)>("gfx_gpu_image_release")(b(), image);
  call<void(void*, u32)>("gfx_release")(b(), surface);
  call<void(void*, u32)>("gfx_gpu_context_release")(b(), context);
  EXPECT_EQ(0, ledger->liveReferences);
  EXPECT_TRUE(released().empty());
  EXPECT_TRUE(binding_->gpu.contexts.empty());
}

TEST(GpuStatsFields, NinetyTwoInTheScriptsOrder) {
  tarvo::raster::gpu::StatsReport report;
  report.counters.deviceIdentityChecks = 1;
  report.counters.sameQueueVerified = true;
  report.capturedPipelines = 7;
  report.imageCacheMaxBytes = 9;
  report.counters.replayDynamicBufferWriteCpuMicros = 5;
  report.deviceLost = true;
  std::vector<double> fields = statsFields(report);
  ASSERT_EQ(kStatsFieldCount, fields.size());
  EXPECT_EQ(1.0, fields[0]);
  EXPECT_EQ(0.0, fields[2]);
  EXPECT_EQ(1.0, fields[3]);
  EXPECT_EQ(7.0, fields[33]);
  EXPECT_EQ(9.0, fields[52]);
  EXPECT_EQ(5.0, fields[89]);
  EXPECT_EQ(1.0, fields[91]);
}

}  // namespace
}  // namespace tarvo::render::raster
