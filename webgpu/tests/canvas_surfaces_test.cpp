// Canvas surfaces on lavapipe: a realm draws into a pooled shared surface, shares the frame by
// number, another realm adopts it, copies it into its own texture and reads it back; pixels,
// releases after the end fence, expiry, and waits that end at their limit.
#include "test_realm.h"

#include "surface_frames.h"
#include "surface_imports.h"

#include "tarvo/webgpu/canvas_surfaces.h"
#include "tarvo/webgpu/gpu_object.h"
#include "tarvo/webgpu/web_gpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarvo::webgpu_test {
namespace {

using namespace std::chrono_literals;

// Wraps a body in an async function so that it may use await and return. Either outcome stores
// `result` before `done`, so a poller that sees `done` finds the result in place. A rejection
// becomes ordinary text, which makes a failed script show its message in the string comparison.
std::string task(const std::string& body) {
  return "(async () => {" + body +
         "})().then(v => { globalThis.result = v; globalThis.done = true; },"
         "          e => { globalThis.result = 'rejected: ' + (e && e.message); globalThis.done = true; });";
}

// Pasted before each body. The device is kept on globalThis, so later runs in the same realm reuse
// it and native code can look it up by name. `failure` catches only synchronous throws and turns
// them into the message, or 'no error' when the call succeeds.
const char* kPrelude = R"(
  const adapter = await navigator.gpu.requestAdapter();
  const device = globalThis.device || (globalThis.device = await adapter.requestDevice());
  const T_COPY_SRC = 1, T_COPY_DST = 2, T_BINDING = 4, T_RENDER = 16;
  const clear = (texture, color) => {
    const encoder = device.createCommandEncoder();
    encoder.beginRenderPass({colorAttachments: [{view: texture.createView(), loadOp: 'clear', storeOp: 'store',
                                                 clearValue: color}]}).end();
    device.queue.submit([encoder.finish()]);
  };
  const failure = f => { try { f(); return 'no error'; } catch (e) { return e.message; } };
)";

// A realm with the canvas-surface members on `native`.
class SurfaceRealm {
 public:
  // The members go onto a plain object which is then published as the global `native`; scripts run
  // later reach them through that name.
  SurfaceRealm() {
    realm.withContext([](void* context) {
      auto ctx = static_cast<JSGlobalContextRef>(context);
      JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);
      webgpu::installCanvasSurfaces(ctx, native);
      webgpu::installReadTexture(ctx, native);
      JSStringRef name = JSStringCreateWithUTF8CString("native");
      JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, native, kJSPropertyAttributeNone, nullptr);
      JSStringRelease(name);
    });
  }
  std::string run(const std::string& body, std::chrono::milliseconds timeout = 30s) {
    return realm.run(task(std::string(kPrelude) + body), timeout);
  }
  TestRealm realm;
};

// Two realms stand for the two ends of a transfer, and the share number is the only thing that
// passes between them as text. The frame holds 4 x 4 pixels of 4 bytes, hence the 64. It is stored
// as bgra8unorm, yet red reads back as 255,0,0,255, so surfacePixels returns R, G, B, A. In the
// alpha check 0.5 becomes 128 of 255, and the opaque frame reports 255 instead.
TEST(CanvasSurfaces, AFrameSharedByOneRealmIsAdoptedCopiedAndReadByAnother) {
  SurfaceRealm a, b;
  const std::string id = a.run(R"(
    const pool = native.canvasSurfacePool();
    const texture = native.canvasSurfaceTexture(device, 4, 4, 'bgra8unorm', T_RENDER, pool);
    clear(texture, {r: 1, g: 0, b: 0, a: 1});
    const frame = native.canvasSurfaceFrame(texture, true);
    const pixels = native.surfacePixels(frame);
    if ([...pixels.slice(0, 4)].join(',') !== '255,0,0,255' || pixels.length !== 64) return 'pixels ' + pixels;
    // Translucent rows read as stored, unless the frame is opaque.
    const alphas = [true, false].map(opaque => {
      const half = native.canvasSurfaceTexture(device, 1, 1, 'rgba8unorm', T_RENDER, native.canvasSurfacePool());
      clear(half, {r: 0, g: 0.5, b: 0, a: 0.5});
      return [...native.surfacePixels(native.canvasSurfaceFrame(half, opaque))].join(',');
    });
    if (alphas.join(' ') !== '0,128,0,255 0,128,0,128') return 'alphas ' + alphas.join(' ');
    return native.surfaceShare(frame);
  )");
  ASSERT_GT(std::stoll(id), 0) << id;
  // The copy goes into an rgba8unorm texture, so the channel order must be converted on the way.
  // `read` is used right after readTexture with no await between, so its callback has to run
  // within the call. Adopting takes the number out of circulation, which is why the second attempt
  // reports an expired frame.
  EXPECT_EQ(b.run(R"(
    const frame = native.surfaceAdopt()" +
                  id + R"();
    const target = device.createTexture({size: [4, 4], format: 'rgba8unorm', usage: T_COPY_DST | T_COPY_SRC | T_RENDER});
    device.pushErrorScope('validation');
    device.queue.copyExternalImageToTexture({source: {__surface: frame}}, {texture: target}, [4, 4]);
    const error = await device.popErrorScope();
    if (error) return 'validation: ' + error.message;
    let read = 'no callback';
    native.readTexture(device, target, null, bytes => { read = [...bytes.slice(0, 4)].join(',') + ' ' + bytes.length; });
    return read + ' | ' + failure(() => native.surfaceAdopt()" +
                  id + R"());
  )"),
            "255,0,0,255 64 | surfaceAdopt: the canvas frame expired before it arrived");
}

// Each array element becomes one line of the expected text, so the order must match. Making a
// frame ends the texture's role as a canvas texture, and a second canvasSurfaceFrame on it fails.
// Releasing `frame` closes that object only: `again`, adopted earlier from the same share, still
// gives 2 x 2 x 4 = 16 bytes.
TEST(CanvasSurfaces, ScriptFacingErrors) {
  SurfaceRealm a;
  EXPECT_EQ(a.run(R"(
    const pool = native.canvasSurfacePool();
    const texture = native.canvasSurfaceTexture(device, 2, 2, 'rgba8unorm', T_RENDER, pool);
    const frame = native.canvasSurfaceFrame(texture);
    const again = native.surfaceAdopt(native.surfaceShare(frame));
    native.surfaceRelease(frame);
    return [
      failure(() => native.canvasSurfaceTexture(device, 2, 2, 'rgba8unorm', T_RENDER, {})),
      failure(() => native.canvasSurfaceTexture({}, 2, 2, 'rgba8unorm', T_RENDER, pool)),
      failure(() => native.canvasSurfaceTexture(device, 2, 2, 'r8unorm', T_RENDER, pool)),
      failure(() => native.canvasSurfaceTexture(device, 0, 2, 'rgba8unorm', T_RENDER, pool)),
      failure(() => native.canvasSurfaceFrame(texture)),
      failure(() => native.surfacePixels(frame)),
      failure(() => native.surfaceShare(frame)),
      failure(() => native.surfaceAdopt(0)),
      native.surfacePixels(again).length,
      native.canvasFrames,
    ].join('\n');
  )"),
            "canvasSurfaceTexture: no surface pool\n"
            "canvasSurfaceTexture: no device\n"
            "canvasSurfaceTexture: a canvas is bgra8unorm, rgba8unorm or rgba16float\n"
            "canvasSurfaceTexture: the IOSurface could not be allocated\n"
            "canvasSurfaceFrame: not a canvas surface texture\n"
            "surfacePixels: the bitmap was closed\n"
            "surfaceShare: the bitmap was closed\n"
            "surfaceAdopt: the canvas frame expired before it arrived\n"
            "16\n"
            "surface");
}

// The device is destroyed before the frame is made, so its work cannot complete normally, and
// reading the pixels has to end in an error instead of hanging. The 20 s bound covers the whole
// script, device setup included, and is below the 30 s after which run() gives up.
TEST(CanvasSurfaces, AFrameOfALostDeviceEndsTheWaitAtItsLimit) {
  SurfaceRealm a;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(a.run(R"(
    const texture = native.canvasSurfaceTexture(device, 2, 2, 'bgra8unorm', T_RENDER, native.canvasSurfacePool());
    device.destroy();
    const frame = native.canvasSurfaceFrame(texture, false);
    return failure(() => native.surfacePixels(frame));
  )"),
            "surfacePixels: the frame's gpu work never finished");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// Imports as the native code sees them: the release waits for the end of the task and for the
// device's reads, and runs once; a fence that never signals refuses the import at its limit.
TEST(CanvasSurfaces, ImportsReleaseOnceAfterTheirAccessEnds) {
  SurfaceRealm a;
  // The prelude creates the global `device` as a side effect; the native code below fetches it by
  // that name.
  ASSERT_EQ(a.run("return 'device';"), "device");
  auto surface = gpu::SharedSurface::create(2, 2, gpu::kPixelFormatRGBA, 4);
  ASSERT_TRUE(surface);
  auto released = std::make_shared<std::atomic<int>>(0);
  // A plain value written before the atomic counter rises: reading it after seeing the counter
  // above 0 is ordered behind the write.
  auto releasedOn = std::make_shared<std::thread::id>();
  auto fence = gpu::CounterFence::create();
  // The signal comes from another thread about 30 ms later, so the import really has to wait. It
  // jumps straight to 2, the value the import asks for.
  std::thread producer([fence] {
    std::this_thread::sleep_for(30ms);
    fence->signal(2);
  });
  // A text that no import returns, so the check fails if the callback below was never run.
  std::string error = "not run";
  a.realm.withContext([&](void* context) {
    auto ctx = static_cast<JSGlobalContextRef>(context);
    JSStringRef name = JSStringCreateWithUTF8CString("device");
    JSValueRef device = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name, nullptr);
    JSStringRelease(name);
    webgpu::GpuObject* record = webgpu::gpuObjectOf(ctx, device);
    auto imported = webgpu::importSharedSurface(record->device.get(), surface, {{fence, 2}}, [released, releasedOn] {
      *releasedOn = std::this_thread::get_id();
      ++*released;
    });
    error = imported.texture ? "" : imported.error;
  });
  // Joined ahead of the next ASSERT, since returning from the test with a joinable thread would
  // terminate the process.
  producer.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(released->load(), 0);                                     // open until the task ends
  a.realm.withContext([](void*) { webgpu::processWebGpuEvents(); });  // the realm's after-task step
  a.realm.runUntil([&] { return released->load() > 0; }, 5s);
  // The queue's work submitted after the release's is reported after it: a second release
  // would show by then.
  ASSERT_EQ(a.run("await device.queue.onSubmittedWorkDone(); return 'idle';"), "idle");
  EXPECT_EQ(released->load(), 1);
  // The release follows the queue's work-done callback, which runs on the realm thread: the
  // device has no other user.
  EXPECT_EQ(*releasedOn, a.realm.threadId());

  // Nobody signals this fence, so the import blocks for the full wait limit before it is refused.
  auto never = gpu::CounterFence::create();
  a.realm.withContext([&](void* context) {
    auto ctx = static_cast<JSGlobalContextRef>(context);
    JSStringRef name = JSStringCreateWithUTF8CString("device");
    JSValueRef device = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name, nullptr);
    JSStringRelease(name);
    auto imported = webgpu::importSharedSurface(webgpu::gpuObjectOf(ctx, device)->device.get(), surface, {{never, 1}},
                                                [released] { ++*released; });
    error = imported.texture ? "" : imported.error;
  });
  EXPECT_EQ(error, "the IOSurface could not be imported into this GPUDevice");
  // The counter is shared with the first import, which brought it to 1; the second import adds its
  // own single release, with no after-task step in between.
  EXPECT_EQ(released->load(), 2);  // a refused import releases at once
}

// Times are passed in as plain seconds, so ageing needs no sleeping. At 110.5 the first share is
// 10.5 s old and goes, while the second, 5.5 s old, stays; with the new one that makes two
// entries.
TEST(SurfaceShareTable, NumbersAreNeverReusedAndOldSharesAreSwept) {
  webgpu::SurfaceShareTable table;
  auto surface = gpu::SharedSurface::create(1, 1, gpu::kPixelFormatBGRA, 4);
  auto frame = std::make_shared<webgpu::SurfaceFrame>(surface, std::vector<webgpu::SurfaceFence>{}, false);
  EXPECT_EQ(table.share(frame, 100.0), 1u);
  EXPECT_EQ(table.share(frame, 105.0), 2u);
  EXPECT_EQ(surface->useCount(), 1);  // one use for the frame, however many holders
  // Shared 10 s ago exactly: kept; older: swept by this share.
  EXPECT_EQ(table.share(frame, 110.5), 3u);
  EXPECT_EQ(table.size(), 2u);
  // Number 1 was swept and is not handed out again. Number 2 can be adopted once, because adopting
  // removes the entry, and 0 is refused since numbering starts at 1.
  EXPECT_FALSE(table.adopt(1));
  EXPECT_TRUE(table.adopt(2));
  EXPECT_FALSE(table.adopt(2));
  EXPECT_FALSE(table.adopt(0));
  // Not swept by adopting: an old entry nobody swept is still there.
  EXPECT_TRUE(table.adopt(3));
}

}  // namespace
}  // namespace tarvo::webgpu_test
