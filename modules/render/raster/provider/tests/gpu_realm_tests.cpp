// The GPU device context entries reached from a realm script: the script's own WebGPU device,
// queue and textures cross into a module through its WebGPU imports, and the module's calls
// draw a texture image into a texture surface on that device; the realm outlives device loss.
#include <gtest/gtest.h>

#include <string>

#include "gpu_realm_fixture.h"

namespace tarvo::render::raster {
namespace {

constexpr char kSetUp[] = R"(
  var m = aot.instantiate(aot.module('render_gpu_standin'), { env: {} });
  var store = { items: [null],
    add(v) { this.items.push(v); return this.items.length - 1; },
    get(i) { return this.items[i]; },
    remove(i) { this.items[i] = undefined; } };
  var Module = { HEAPU8: new Uint8Array(aot.memoryBuffer(m.memory)), JsValStore: store, WebGPU: {} };
  __tarvoCanvasKitLoaded(Module);
  var released = () => { const n = m.take_released(), out = [];
                          for (let i = 0; i < n; ++i) out.push(m.released_at(i)); return out.join(','); };
  'ready'
)";

// A known 4 × 3 picture in an rgba8unorm texture, drawn by the module into a bgra8unorm
// texture surface, read back by the script.
constexpr char kDraw[] = R"(
  const usage = 1 | 2 | 4 | 16;  // copy source and destination, sampled, render target
  const source = device.createTexture({ size: [4, 3], format: 'rgba8unorm', usage });
  const target = device.createTexture({ size: [4, 3], format: 'bgra8unorm', usage });
  const known = new Uint8Array(48);
  for (let i = 0; i < 48; i += 4) { known[i] = 200 - i; known[i + 1] = i * 3; known[i + 2] = i * 5; known[i + 3] = 255; }
  device.queue.writeTexture({ texture: source }, known, { bytesPerRow: 16 }, [4, 3]);
  const context = m.make_context(store.add(device), store.add(device.queue));
  const steps = [];
  // Refused wraps notify their release context during the call.
  steps.push(m.texture_image(context, store.add(source), 20, 4, 3, 0, 7), released());
  const image = m.texture_image(context, store.add(source), 18, 4, 3, 1, 9);
  const surface = m.texture_surface(context, store.add(target), 4, 3);
  steps.push(m.draw_image(surface, m.image_pixels(image), 4, 3), m.submit(context),
             m.submission_word(0), m.submission_word(1));
  globalThis.gpuContext = context; globalThis.gpuImage = image; globalThis.gpuSurface = surface;
  const buffer = device.createBuffer({ size: 256 * 3, usage: 8 | 1 });
  const encoder = device.createCommandEncoder();
  encoder.copyTextureToBuffer({ texture: target }, { buffer, bytesPerRow: 256 }, [4, 3]);
  device.queue.submit([encoder.finish()]);
  buffer.mapAsync(1).then(() => {
    const bytes = new Uint8Array(buffer.getMappedRange());
    let same = context !== 0 && image !== 0 && surface !== 0;
    for (let y = 0; y < 3; ++y)
      for (let x = 0; x < 4; ++x) {
        const k = (y * 4 + x) * 4, b = y * 256 + x * 4;
        same = same && bytes[b] === known[k + 2] && bytes[b + 1] === known[k + 1] &&
               bytes[b + 2] === known[k] && bytes[b + 3] === 255;
      }
    result = steps.join(' ') + ' ' + same; done = true;
  }, e => { result = 'failed ' + e; done = true; });
)";

class GpuRealmTest : public GpuRealmFixture {
 protected:
  void SetUp() override {
    GpuRealmFixture::SetUp();
    ASSERT_EQ(realm_.evaluate(kSetUp), "ready");
    ASSERT_EQ(requestDevice(), "device");
  }
};

TEST_F(GpuRealmTest, ScriptTexturesDrawnAndWrittenBackThenDeviceLoss) {
  // Refusal: null and one notification; then drawn, submitted (one recording) and equal.
  EXPECT_EQ(realm_.run(kDraw), "0 7 1 1 1 1 true");
  // Device loss mid-frame: drawn again, the device destroyed, later submissions do nothing.
  EXPECT_EQ(realm_.evaluate("m.draw_image(gpuSurface, m.image_pixels(gpuImage), 4, 3); device.destroy();"
                            "[m.submit(gpuContext), m.control(gpuContext, 5, 0), m.submit(gpuContext),"
                            " m.submission_word(1)].join()"),
            "0,1,0,0");
  // Teardown gives the wrapped texture back, and its script hears of it once.
  EXPECT_EQ(realm_.evaluate("m.control(gpuContext, 10, 0); released()"), "9");
  EXPECT_EQ(realm_.evaluate("m.image_release(gpuImage); m.surface_release(gpuSurface);"
                            "m.context_release(gpuContext); released()"),
            "");
  // The realm goes on.
  EXPECT_EQ(realm_.evaluate("[1 + 1, typeof m.make_context].join()"), "2,function");
}

}  // namespace
}  // namespace tarvo::render::raster
