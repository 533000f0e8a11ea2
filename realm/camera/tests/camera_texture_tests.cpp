// Camera frames imported into a realm's WebGPU device: the texture holds the synthetic pattern,
// and the frame's lease ends once the device has read it (or at once when the import is refused).
#include "realm/host/tests/host_fixture.h"

#include "realm/camera/tarvo_mac_camera.h"

#include "tarvo/webgpu/web_gpu.h"

#include <tarvo/media/synthetic_camera.h>

#include <gtest/gtest.h>

namespace tarvo::realm::testing {
namespace {

class CameraTextureTest : public RealmHostTest {
 protected:
  // The realm needs the WebGPU hooks next to the camera one, since a texture import joins the two.
  // The synthetic source is made once here and shared by the runtimes this hook makes.
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    hooks.installWebGpu = webgpu::installWebGpu;
    hooks.closeWebGpu = webgpu::closeWebGpu;
    hooks.tickWebGpuDevices = webgpu::tickWebGpuDevices;
    hooks.processWebGpuEvents = webgpu::processWebGpuEvents;
    hooks.makeCamera = camera::cameraRuntimeMaker(std::make_shared<media::SyntheticCamera>(
        media::SyntheticCameraOptions{.width = 17, .height = 6, .framesPerSecond = 120}));
    return hooks;
  }
};

TEST_F(CameraTextureTest, AnImportedFrameCopiedToABufferShowsThePattern) {
  auto realm = start("page", 1, "globalThis.cam = __tarvoNativeMacCamera;");
  // The outcome is set to 'pending' before the async part begins, and both success and rejection
  // overwrite it. Polling for a change therefore ends either way, and the check after it shows the
  // rejection's message.
  evaluate(realm, R"(globalThis.outcome = 'pending';
    (async () => {
      const adapter = await __native.gpu.requestAdapter();
      globalThis.device = await adapter.requestDevice();
      outcome = 'ready';
    })().catch(e => outcome = 'rejected: ' + e.message);)");
  ASSERT_TRUE(eventually(realm, "outcome !== 'pending'", 30s));
  ASSERT_EQ(evaluate(realm, "outcome"), "ready");
  evaluate(realm, "cam.start('tarvo-synthetic-camera', 1111970369)");
  ASSERT_TRUE(eventually(realm, "!!(globalThis.f = cam.takeFrame())"));
  // WebGPU wants bytesPerRow to be a multiple of 256 in such a copy, so each row of 17 * 4 = 68
  // bytes is padded to 256, and 6 rows take 1536. The lease count is read right after the submit,
  // with no await between. The frame counter lies in the first 8 bytes, so the first two pixels of
  // row 0 are left out of the pattern check.
  evaluate(realm, R"(outcome = 'pending';
    (async () => {
      const texture = cam.importTexture(device, f.token, f.guestGeneration, f.producerGeneration, f.allocationGeneration);
      const buffer = device.createBuffer({size: 256 * f.height, usage: 1 | 8});  // MAP_READ | COPY_DST
      const encoder = device.createCommandEncoder();
      encoder.copyTextureToBuffer({texture}, {buffer, bytesPerRow: 256}, [f.width, f.height]);
      device.queue.submit([encoder.finish()]);
      const leasesWhileReading = cam.statistics().leases;
      await buffer.mapAsync(1);
      const d = new Uint8Array(buffer.getMappedRange());
      let n = 0; for (let i = 7; i >= 0; --i) n = n * 256 + d[i];
      const k = n & 255, problems = [];
      for (let y = 0; y < f.height; ++y) for (let x = 0; x < f.width; ++x) {
        if (y === 0 && x < 2) continue;
        const o = y * 256 + 4 * x, want = [(x + k) & 255, (y + 2 * k) & 255, (x ^ y) & 255, 255];
        for (let c = 0; c < 4; ++c) if (d[o + c] !== want[c]) problems.push(`(${x},${y})[${c}]`);
      }
      outcome = [texture.width, texture.height, texture.format, n >= 1, leasesWhileReading, problems.slice(0, 4).join()].join(' ');
    })().catch(e => outcome = 'rejected: ' + e.message);)");
  ASSERT_TRUE(eventually(realm, "outcome !== 'pending'", 30s));
  // The trailing space comes from the empty list of problems. The 1 before it is the lease still
  // held just after the submit.
  EXPECT_EQ(evaluate(realm, "outcome"), "17 6 bgra8unorm true 1 ");
  // Polled and not checked once, because the lease's end follows the device's work and need not
  // have happened when the mapping resolves.
  EXPECT_TRUE(eventually(realm, "cam.statistics().leases === 0")) << "the lease ends once the device read the frame";
  EXPECT_EQ(evaluate(realm,
                     "cam.releaseFrame(f.token, f.guestGeneration, f.producerGeneration); cam.end(); "
                     "cam.statistics().allocations"),
            "0");
}

TEST_F(CameraTextureTest, RefusedImportsEndTheirLeaseAtOnce) {
  auto realm = start("page", 1, "globalThis.cam = __tarvoNativeMacCamera;");
  evaluate(realm, R"(globalThis.outcome = 'pending';
    (async () => {
      globalThis.device = await (await __native.gpu.requestAdapter()).requestDevice();
      outcome = 'ready';
    })().catch(e => outcome = 'rejected: ' + e.message);)");
  ASSERT_TRUE(eventually(realm, "outcome !== 'pending'", 30s));
  struct Case {
    const char* format;
    const char* device;
    const char* message;
  };
  // The first case passes something that is no device at all; the second passes a real one with
  // the format that gives NV12 frames.
  const Case cases[] = {
      {"1111970369", "{}", "an IOSurface imports only into a GPUDevice of this realm"},
      {"875704422", "device", "this GPUDevice's adapter cannot share IOSurface textures"},
  };
  for (const Case& c : cases) {
    evaluate(realm, std::string("cam.start('tarvo-synthetic-camera', ") + c.format + ")");
    ASSERT_TRUE(eventually(realm, "!!(globalThis.f = cam.takeFrame())"));
    // The script's value is that of its try statement, so an import that wrongly succeeds shows up
    // as 'imported'. The lease count is read inside the catch, in the same turn, so the lease must
    // already have ended when the error arrives.
    EXPECT_EQ(
        evaluate(realm, std::string("try { cam.importTexture(") + c.device +
                            ", f.token, f.guestGeneration, f.producerGeneration, f.allocationGeneration); 'imported' }"
                            " catch (e) { e.message + ' ' + cam.statistics().leases }"),
        std::string(c.message) + " 0");
    // Needed before the next case, since a second start is refused while a capture runs. It also
    // gives back the hold on the frame taken above.
    evaluate(realm, "cam.end()");
  }
}

}  // namespace
}  // namespace tarvo::realm::testing
