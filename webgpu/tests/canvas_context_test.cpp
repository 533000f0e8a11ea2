// Canvas contexts on a layer, driven by realm scripts on lavapipe: configure, one texture per
// frame, the present that copies the frame into the layer's drawable and tells the layer once.
#include "test_realm.h"

#include "tarvo/webgpu/canvas_contexts.h"
#include "tarvo/webgpu/web_gpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::webgpu_test {
namespace {

using namespace std::chrono_literals;

// Drawables in plain memory; counts what the bridge asks of the layer.
class RecordingLayer final : public webgpu::SurfaceLayer, public std::enable_shared_from_this<RecordingLayer> {
 public:
  void setDrawableSize(uint32_t width, uint32_t height) override {
    std::lock_guard lock(mutex);
    sizes.emplace_back(width, height);
  }
  std::optional<Drawable> nextDrawable() override {
    std::lock_guard lock(mutex);
    if (sizes.empty()) return std::nullopt;
    auto [width, height] = sizes.back();
    last = std::make_shared<std::vector<uint8_t>>(size_t(width) * height * 4, 0x11);
    return Drawable{last->data(), size_t(width) * 4, width, height, last};
  }
  std::function<void()> presenting() override {
    ++presentingAsked;
    // The completion may outlive the test's hold on the layer.
    return [self = shared_from_this()] {
      {
        std::lock_guard lock(self->mutex);
        self->completedOn = std::this_thread::get_id();
      }
      ++self->completions;
    };
  }
  // The pixel of the drawable taken last; empty, with a failure, when no drawable was taken.
  std::vector<uint8_t> pixel(uint32_t x, uint32_t y) {
    std::lock_guard lock(mutex);
    if (!last || sizes.empty()) {
      ADD_FAILURE() << "no drawable was taken: the frame was never presented";
      return {};
    }
    const size_t at = (size_t(y) * sizes.back().first + x) * 4;
    if (at + 4 > last->size()) {
      ADD_FAILURE() << "pixel " << x << "," << y << " is outside the drawable";
      return {};
    }
    return {last->begin() + at, last->begin() + at + 4};
  }
  std::thread::id completionThread() {
    std::lock_guard lock(mutex);
    return completedOn;
  }
  std::pair<uint32_t, uint32_t> lastSize() {
    std::lock_guard lock(mutex);
    return sizes.empty() ? std::pair<uint32_t, uint32_t>{} : sizes.back();
  }

  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  std::shared_ptr<std::vector<uint8_t>> last;
  std::atomic<int> presentingAsked{0};
  std::atomic<int> completions{0};
  std::thread::id completedOn;
};

std::string task(const std::string& body) {
  return "(async () => {" + body +
         "})().then(v => { globalThis.result = v; globalThis.done = true; },"
         "          e => { globalThis.result = 'rejected: ' + (e && e.message); globalThis.done = true; });";
}

const char* kDevice = R"(
  const adapter = await navigator.gpu.requestAdapter();
  const device = globalThis.device || (globalThis.device = await adapter.requestDevice());
  const clear = (texture, color) => {
    const encoder = device.createCommandEncoder();
    encoder.beginRenderPass({colorAttachments: [{view: texture.createView(), loadOp: 'clear', storeOp: 'store',
                                                 clearValue: color}]}).end();
    device.queue.submit([encoder.finish()]);
  };
)";

// Binds a canvas context on `layer` to the realm's global `canvas`.
void makeCanvas(TestRealm& realm, const std::shared_ptr<RecordingLayer>& layer, uint32_t width, uint32_t height) {
  realm.withContext([&](void* context) {
    auto ctx = static_cast<JSGlobalContextRef>(context);
    JSValueRef canvas = webgpu::canvasContextForLayer(ctx, layer, width, height);
    JSStringRef name = JSStringCreateWithUTF8CString("canvas");
    JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, canvas, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
  });
}

// The compositor realm's step after a task.
void present(TestRealm& realm) {
  realm.withContext([&](void* context) {
    webgpu::presentCanvasContexts(static_cast<JSGlobalContextRef>(context),
                                  [](webgpu::SurfaceLayer& layer) { return layer.presenting(); });
  });
}

class CanvasContextTest : public ::testing::Test {
 protected:
  void makeCanvas(uint32_t width, uint32_t height) { tarvo::webgpu_test::makeCanvas(realm, layer, width, height); }
  std::string run(const std::string& body) { return realm.run(task(std::string(kDevice) + body)); }
  void present() { tarvo::webgpu_test::present(realm); }
  // Lets the realm run between tasks, as its host does, until the layer heard of `count` frames,
  // then until the queue's work submitted after the frames is done (settled either way, as on a
  // lost device): its report comes after theirs, so a frame reported twice would show by then.
  bool completed(int count) {
    realm.runUntil([&] { return layer->completions.load() >= count; }, 5s);
    if (run("await device.queue.onSubmittedWorkDone(); return 'idle';") == "timed out") return false;
    return layer->completions.load() == count;
  }

  TestRealm realm;
  std::shared_ptr<RecordingLayer> layer = std::make_shared<RecordingLayer>();
};

TEST_F(CanvasContextTest, OneTexturePerFrameIsPresentedIntoTheLayerOnce) {
  makeCanvas(64, 64);
  EXPECT_EQ(run(R"(
    canvas.configure({device});
    const first = canvas.getCurrentTexture();
    globalThis.first = first;
    clear(first, {r: 0, g: 0, b: 1, a: 1});
    return [first === canvas.getCurrentTexture(), first.width, first.height, first.usage, first.format].join(' ');
  )"),
            "true 64 64 16 bgra8unorm");
  present();
  EXPECT_TRUE(completed(1));
  EXPECT_EQ(layer->presentingAsked.load(), 1);
  // The copy's callback unmaps its buffer: it runs on the realm thread, the device's only user.
  EXPECT_EQ(layer->completionThread(), realm.threadId());
  EXPECT_EQ(layer->pixel(0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));  // blue, in B, G, R, A
  EXPECT_EQ(layer->pixel(63, 63), (std::vector<uint8_t>{255, 0, 0, 255}));
  // The next task draws into a new texture.
  EXPECT_EQ(run("return canvas.getCurrentTexture() !== first;"), "true");
}

TEST_F(CanvasContextTest, ContextsThatHandedOutNoTextureAreNotPresented) {
  makeCanvas(8, 8);
  EXPECT_EQ(run("canvas.configure({device}); return 'ok';"), "ok");
  present();
  EXPECT_TRUE(completed(0));
  EXPECT_EQ(layer->presentingAsked.load(), 0);
}

TEST_F(CanvasContextTest, ConfigurationAndSizeCases) {
  struct Case {
    const char* name;
    uint32_t width, height;
    const char* body;
    const char* expected;
    std::pair<uint32_t, uint32_t> drawable;
  };
  const Case cases[] = {
      {"zero width draws one pixel wide",
       0,
       5,
       "canvas.configure({device}); const t = canvas.getCurrentTexture(); return t.width + 'x' + t.height;",
       "1x5",
       {1, 5}},
      {"format and usage as configured",
       4,
       4,
       "canvas.configure({device, format: 'rgba8unorm', usage: 17, alphaMode: 'premultiplied'});"
       "const t = canvas.getCurrentTexture(); return t.format + ' ' + t.usage;",
       "rgba8unorm 17",
       {4, 4}},
      {"not configured",
       4,
       4,
       "try { canvas.getCurrentTexture(); } catch (e) { return e.message; }",
       "canvas context is not configured",
       {0, 0}},
      {"unconfigure keeps the frame's texture",
       4,
       4,
       "canvas.configure({device}); const t = canvas.getCurrentTexture(); canvas.unconfigure();"
       "return t === canvas.getCurrentTexture();",
       "true",
       {4, 4}},
  };
  for (const Case& c : cases) {
    layer = std::make_shared<RecordingLayer>();
    makeCanvas(c.width, c.height);
    EXPECT_EQ(run(c.body), c.expected) << c.name;
    EXPECT_EQ(layer->lastSize(), c.drawable) << c.name;
    present();
  }
  // Unconfigured with its frame presented: nothing to hand out any more.
  EXPECT_EQ(run("try { canvas.getCurrentTexture(); } catch (e) { return e.message; }"),
            "canvas context is not configured");
}

TEST_F(CanvasContextTest, RgbaCanvasesAreSwizzledAndOpaqueOnesHaveFullAlpha) {
  makeCanvas(2, 2);
  EXPECT_EQ(run(R"(
    canvas.configure({device, format: 'rgba8unorm'});
    clear(canvas.getCurrentTexture(), {r: 1, g: 0.5, b: 0, a: 0.5});
    return 'ok';)"),
            "ok");
  present();
  ASSERT_TRUE(completed(1));
  EXPECT_EQ(layer->pixel(1, 1), (std::vector<uint8_t>{0, 128, 255, 255}));
}

TEST_F(CanvasContextTest, ALostDeviceStillCompletesTheFrameOnce) {
  makeCanvas(16, 16);
  EXPECT_EQ(run("canvas.configure({device}); canvas.getCurrentTexture(); device.destroy(); return 'ok';"), "ok");
  present();
  EXPECT_TRUE(completed(1));
  EXPECT_EQ(layer->presentingAsked.load(), 1);
  EXPECT_EQ(layer->completionThread(), realm.threadId());
}

// Realms that close while their last frame is still being copied: the device is destroyed with
// the copy pending, and the copy's callback must neither race the destruction from another
// thread nor be lost. Several rounds, since the copy's timing varies.
TEST(CanvasContextClose, AFrameStillCopyingWhenTheRealmClosesCompletesOnceOnTheRealmThread) {
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    TestRealm realm;
    auto layer = std::make_shared<RecordingLayer>();
    makeCanvas(realm, layer, 512, 512);
    ASSERT_EQ(realm.run(task(std::string(kDevice) +
                             "canvas.configure({device}); clear(canvas.getCurrentTexture(), {r: 1, g: 0, b: 0, a: 1});"
                             "return 'drawn';")),
              "drawn")
        << "round " << round;
    present(realm);
    realm.closeWebGpu();
    EXPECT_EQ(layer->completions.load(), 1) << "round " << round << ": the close ends the copy";
    EXPECT_EQ(layer->completionThread(), realm.threadId()) << "round " << round;
    // What the realm does after each of its tasks, once more: a completion the close still
    // owed would be reported by Dawn or run from the queue now.
    realm.withContext([](void*) {
      webgpu::processWebGpuEvents();
      webgpu::tickWebGpuDevices();
    });
    realm.runUntil([] { return true; }, std::chrono::milliseconds(0));
    EXPECT_EQ(layer->completions.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace tarvo::webgpu_test
