// `__tarvoNativeMacCamera` in realms of the realm host, fed by the synthetic camera: frames read
// through plane views of the pixel buffer itself, leases ended by revocation and by transfer,
// producer holds given back once when a capture ends, and leases that outlive a closed camera.
#include "realm/host/tests/host_fixture.h"

#include "realm/camera/tarvo_mac_camera.h"

#include <tarvo/media/synthetic_camera.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace tarvo::realm::testing {
namespace {

// Script helpers every test uses: the camera, a counter reader and the pattern of frame n.
constexpr const char* kHelpers = R"(
globalThis.cam = __tarvoNativeMacCamera;
globalThis.counterOf = bytes => { let n = 0n; for (let i = 7; i >= 0; --i) n = (n << 8n) | BigInt(bytes[i]); return Number(n); };
globalThis.failure = f => { try { f(); return 'ok'; } catch (e) { return e.constructor.name + ': ' + e.message; } };
globalThis.nextFrame = () => cam.takeFrame();
globalThis.lease = f => cam.import(f.token, f.guestGeneration, f.producerGeneration, f.allocationGeneration);
// First mismatch of frame f (counter n) against the documented pattern, or ''.
globalThis.patternProblem = (f, planes, n) => {
  const k = n & 255;
  if (f.format === 'BGRA') {
    const [p] = planes, d = p.bytes;
    for (let y = 0; y < f.height; ++y) for (let x = 0; x < f.width; ++x) {
      if (y === 0 && x < 2) continue;
      const o = y * p.rowBytes + 4 * x;
      const want = [(x + k) & 255, (y + 2 * k) & 255, (x ^ y) & 255, 255];
      for (let c = 0; c < 4; ++c) if (d[o + c] !== want[c]) return `bgra (${x},${y})[${c}] ${d[o + c]} != ${want[c]}`;
    }
    return '';
  }
  const [luma, chroma] = planes;
  for (let y = 0; y < f.height; ++y) for (let x = 0; x < f.width; ++x) {
    if (y === 0 && x < 8) continue;
    if (luma.bytes[y * luma.rowBytes + x] !== ((x + y + k) & 255)) return `luma (${x},${y})`;
  }
  for (let y = 0; y < chroma.height; ++y) for (let x = 0; x < chroma.width; ++x) {
    const o = y * chroma.rowBytes + 2 * x;
    if (chroma.bytes[o] !== ((2 * x + k) & 255) || chroma.bytes[o + 1] !== ((2 * y + 3 * k) & 255)) return `chroma (${x},${y})`;
  }
  return '';
};
)";

// Runs each test against a realm host whose camera hook is wrapped, so the runtimes it makes can
// also be reached from C++ and not only through scripts.
class CameraScriptTest : public RealmHostTest {
 protected:
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    auto maker = camera::cameraRuntimeMaker(source);
    // The lock is held only while the list changes, after the runtime is built. Whoever reads the
    // list must take the same mutex, as the closing test does.
    hooks.makeCamera = [this, maker] {
      auto runtime = maker();
      std::lock_guard lock(mutex);
      cameras.push_back(runtime);
      return runtime;
    };
    return hooks;
  }

  std::shared_ptr<Realm> startCapturing(const std::string& format = "1111970369") {
    auto realm = start("page", 1, kHelpers);
    // The start call answers with a BigInt, the generation its frames are registered under. The
    // check is an EXPECT because this helper returns a value, and gtest's ASSERT macros work only
    // in functions returning void.
    EXPECT_EQ(evaluate(realm, "typeof cam.start('tarvo-synthetic-camera', " + format + ")"), "bigint");
    return realm;
  }

  // The odd width makes rounding visible: 17 luma columns need 9 chroma pairs. At 200 frames a
  // second a new frame is due every 5 ms, so polling soon finds one.
  std::shared_ptr<media::CameraSource> source = std::make_shared<media::SyntheticCamera>(
      media::SyntheticCameraOptions{.width = 17, .height = 6, .framesPerSecond = 200});
  std::mutex mutex;
  std::vector<std::shared_ptr<CameraRuntime>> cameras;
};

TEST_F(CameraScriptTest, TenFramesReadThroughPlaneViewsOfThePixelBuffer) {
  for (const char* format : {"1111970369", "875704422", "875704438"}) {
    SCOPED_TRACE(format);
    auto realm = startCapturing(format);
    // Each step handles at most one frame and returns true only from the tenth on, so polling
    // drives the loop. The last byte is flipped with 0xff, which changes it whatever its value, so
    // two separate copies could not pass as one memory. The old value is then put back, and both
    // leases end before the producer's hold is released.
    evaluate(realm, R"(
      globalThis.counters = []; globalThis.problems = [];
      globalThis.step = () => {
        const f = nextFrame();
        if (!f) return false;
        const r = lease(f), again = lease(f);
        const planes = r.planes.map(p => ({bytes: p.data, rowBytes: p.rowBytes, width: p.width, height: p.height}));
        const n = counterOf(planes[0].bytes);
        counters.push(n);
        const problem = patternProblem(f, planes, n);
        if (problem) problems.push(problem);
        // Both readers view the same memory: a byte written through one is read through the other.
        const other = again.descriptor0.data, last = other.length - 1, old = other[last];
        planes[0].bytes[last] = old ^ 0xff;
        if (other[last] !== (old ^ 0xff)) problems.push('copied');
        planes[0].bytes[last] = old;
        cam.releaseLease(r); cam.releaseLease(again);
        cam.releaseFrame(f.token, f.guestGeneration, f.producerGeneration);
        return counters.length >= 10;
      };)");
    EXPECT_TRUE(eventually(realm, "step()"));
    EXPECT_EQ(evaluate(realm, "problems.join('; ')"), "");
    // Gaps are allowed, because an untaken frame is replaced by the next one: counters 1, 2, 5
    // pass. A repeated or older frame, such as 1, 2, 2, fails.
    EXPECT_EQ(evaluate(realm, "counters.every((n, i) => i === 0 ? n >= 1 : n > counters[i - 1])"), "true")
        << evaluate(realm, "counters.join(',')");
    // The steps released every frame they took, so the capture's end has at most an untaken latest
    // frame left to drop. Anything above zero here is a hold, lease or view that leaked.
    EXPECT_EQ(evaluate(realm, "cam.end(); JSON.stringify(cam.statistics())"),
              R"({"allocations":0,"leases":0,"views":0})");
    // The realm is ended before the next format starts another one under the same name and number.
    host->stopRealm(realm);
    EXPECT_TRUE(waitEnded(realm));
    started.clear();
  }
}

TEST_F(CameraScriptTest, FrameDescriptorsCarryTheDescription) {
  auto realm = startCapturing("875704422");
  ASSERT_TRUE(eventually(realm, "!!(globalThis.f = nextFrame())"));
  // Object.keys lists string keys in insertion order, so this pins the order of the fields as well
  // as their names.
  EXPECT_EQ(evaluate(realm, "Object.keys(f).join(',')"),
            "storageKind,token,allocationGeneration,guestGeneration,producerGeneration,width,height,codedWidth,"
            "codedHeight,visibleX,visibleY,nativePixelFormat,allocationByteLength,bitDepth,storageBits,sampleShift,"
            "source,format,planeConfiguration,channels,subsampling,alpha,origin,storage,byteOrder,colorSpace");
  EXPECT_EQ(
      evaluate(realm, "[f.width, f.height, f.format, f.allocationByteLength, JSON.stringify(f.colorSpace)].join(' ')"),
      R"(17 6 NV12 162 {"fullRange":true})");
  // Plane 1 begins at byte 108, which is 6 rows of 18 bytes. It holds 3 rows of 9 two-byte pairs,
  // 3 * 18 = 54 bytes, and 108 + 54 gives the 162 bytes expected above.
  EXPECT_EQ(evaluate(realm,
                     "const r = lease(f); [r.lease > 0n, r.planes.length, r.descriptor1.offset, "
                     "r.descriptor1.pixelStride, r.plane1.byteLength, Object.keys(r.descriptor1).join()].join(' ')"),
            "true 2 108 2 54 width,height,offset,length,rowBytes,pixelStride");
  // The strict directive is needed: in sloppy mode the write to a read-only property would be
  // ignored silently and the helper would answer 'ok'.
  EXPECT_EQ(evaluate(realm, "'use strict'; failure(() => { f.width = 3; })"),
            "TypeError: Attempted to assign to readonly property.");
}

TEST_F(CameraScriptTest, LeasesEndByRevocationOrByTransferringTheBuffer) {
  auto realm = startCapturing();
  ASSERT_TRUE(eventually(realm, "!!(globalThis.f = nextFrame())"));
  // Ending the capture gives the producer's hold back: from here on only the leases keep the frame.
  evaluate(realm, "globalThis.a = lease(f); globalThis.b = lease(f); globalThis.view = a.descriptor0; cam.end();");
  // Two leases on one frame count as one allocation. A BGRA frame has a single plane, so each
  // lease adds one view.
  EXPECT_EQ(evaluate(realm, "JSON.stringify(cam.statistics())"), R"({"allocations":1,"leases":2,"views":2})");
  // The camera revokes: the planes are detached and the lease ends.
  EXPECT_EQ(evaluate(realm, "failure(() => cam.releaseLease(a))"), "ok");
  // The descriptor was fetched while the lease was live. Its data getter must therefore check the
  // lease at each access and not just when the descriptor is handed out.
  EXPECT_EQ(evaluate(realm, "[a.plane0.detached, failure(() => view.data)].join(' ')"),
            "true Error: camera native buffer lease is no longer accessible");
  EXPECT_EQ(evaluate(realm, "failure(() => cam.releaseLease(a))"),
            "Error: camera pixel buffer lease was already released or has another owner");
  // The script transfers the plane away itself: its memory is handed back and the lease ends.
  EXPECT_EQ(evaluate(realm, "b.plane0.transfer(0).byteLength"), "0");
  // This was the last lease and the producer's hold went with the capture, so the allocation goes
  // too. Releasing the same reader afterwards is refused just as after a revocation.
  EXPECT_EQ(evaluate(realm, "JSON.stringify(cam.statistics())"), R"({"allocations":0,"leases":0,"views":0})");
  EXPECT_EQ(evaluate(realm, "failure(() => cam.releaseLease(b))"),
            "Error: camera pixel buffer lease was already released or has another owner");
}

TEST_F(CameraScriptTest, EndingTheCaptureGivesBackEveryProducerHoldOnce) {
  auto realm = startCapturing();
  ASSERT_TRUE(eventually(realm, "!!(globalThis.kept = nextFrame())"));
  // The retain raises the frame's count from 1, the producer's hold, to 2.
  evaluate(realm, "cam.retain(kept.token, kept.guestGeneration, kept.producerGeneration)");
  // The count settles at 2 while capture goes on, since each new frame takes the place of the
  // untaken one before it.
  ASSERT_TRUE(eventually(realm, "cam.statistics().allocations === 2"));  // kept and an untaken latest frame
  // Ending takes one hold from the kept frame, 2 to 1, and drops the untaken one. If the
  // producer's hold were given back twice, the result would be 0.
  EXPECT_EQ(evaluate(realm, "cam.end(); cam.statistics().allocations"), "1");
  // With the capture ended but the camera open, taking a frame yields null or undefined, which
  // join prints as nothing; hence the leading space. The kept frame is retired, so new retains are
  // refused.
  EXPECT_EQ(
      evaluate(
          realm,
          "[nextFrame(), failure(() => cam.retain(kept.token, kept.guestGeneration, kept.producerGeneration))].join(' ')"),
      " Error: Failed to convert NativeBuffer to SkImage!");
  // A retired frame still accepts the release of a hold taken earlier; without that the script
  // could never give it back.
  EXPECT_EQ(evaluate(realm, "failure(() => cam.release(kept.token, kept.guestGeneration, kept.producerGeneration))"),
            "ok");
  EXPECT_EQ(evaluate(realm, "cam.statistics().allocations"), "0");
  // The entry went with its last hold, so the token is now unknown and the generic refusal
  // answers.
  EXPECT_EQ(evaluate(realm, "failure(() => cam.release(kept.token, kept.guestGeneration, kept.producerGeneration))"),
            "Error: Failed to convert NativeBuffer to SkImage!");
  // Generations start at 1 and ending the capture advanced the producer's to 2.
  EXPECT_EQ(evaluate(realm, "cam.start('tarvo-synthetic-camera', 1111970369)"), "2") << "the next capture's generation";
}

TEST_F(CameraScriptTest, ClosingTheCameraKeepsHeldLeasesUntilReleased) {
  auto realm = startCapturing();
  ASSERT_TRUE(eventually(realm, "!!(globalThis.f = nextFrame())"));
  // The script never releases the frame itself; the end of the capture gives back the producer's
  // hold and leaves the lease alone.
  evaluate(realm, "globalThis.r = lease(f); cam.end();");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(cameras.size(), 1u);
    cameras[0]->close();  // what the owning realm's stop does
  }
  EXPECT_EQ(evaluate(realm, "JSON.stringify(cam.statistics())"), R"({"allocations":1,"leases":1,"views":1})");
  // A matching pattern gives an empty string, which the fallback turns into 'intact'. The bytes
  // are read through the plane's own buffer, so this shows that closing neither detached it nor
  // let its memory go.
  EXPECT_EQ(evaluate(realm,
                     "const bytes = new Uint8Array(r.plane0); "
                     "patternProblem(f, [{bytes, rowBytes: r.descriptor0.rowBytes}], counterOf(bytes)) || 'intact'"),
            "intact");
  // A closed camera throws here, whereas one whose capture has merely ended returns no frame.
  EXPECT_EQ(evaluate(realm, "failure(() => nextFrame())"), "Error: Failed to convert NativeBuffer to SkImage!");
  // Ending a lease must keep working after the close, or the frame could never be freed.
  EXPECT_EQ(evaluate(realm, "failure(() => cam.releaseLease(r))"), "ok");
  EXPECT_EQ(evaluate(realm, "JSON.stringify(cam.statistics())"), R"({"allocations":0,"leases":0,"views":0})");
}

TEST_F(CameraScriptTest, CallsWithWrongArgumentsOrOwnersAreRefused) {
  auto realm = start("page", 1, kHelpers);
  struct Case {
    const char* call;
    const char* message;
  };
  // No capture runs yet, so each call must be refused on its arguments or its receiver alone. The
  // identity cases cover zero, a negative value, 2^64 as the first value too large for a uint64,
  // and a Number in place of a BigInt. The token 123456789 is well formed but unknown, so it gets
  // past those checks to the generic refusal. Advancing the guest to 1 fails because that is
  // already the current generation.
  const Case cases[] = {
      {"cam.takeFrame.call({})", "camera native binding has another owner"},
      {"cam.import(0n, 1n, 1n, 1n)", "camera buffer identity must be a nonzero uint64 BigInt"},
      {"cam.import(-1n, 1n, 1n, 1n)", "camera buffer identity must be a nonzero uint64 BigInt"},
      {"cam.import(2n ** 64n, 1n, 1n, 1n)", "camera buffer identity must be a nonzero uint64 BigInt"},
      {"cam.import(1, 1n, 1n, 1n)", "camera buffer identity must be a nonzero uint64 BigInt"},
      {"cam.import(1n, 1n, 1n)", "camera import requires token, guest, producer and allocation generation"},
      {"cam.import(123456789n, 1n, 1n, 1n)", "Failed to convert NativeBuffer to SkImage!"},
      {"cam.start('tarvo-synthetic-camera')", "camera start requires device ID and pixel format"},
      {"cam.start('tarvo-synthetic-camera', 32)", "camera capture configuration is invalid"},
      {"cam.start(7, 1111970369)", "camera capture configuration is invalid"},
      {"cam.start('no-such-camera', 1111970369)", "camera capture device is unavailable"},
      {"cam.releaseLease({})", "camera lease requires its original native reader"},
      {"cam.advanceGuest(1n)", "camera guest generation must advance"},
      {"cam.advanceGuest()", "camera guest generation is required"},
      {"cam.retain(1n, 1n)", "camera retain requires its original token and generations"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(evaluate(realm, std::string("failure(() => ") + c.call + ")"), std::string("Error: ") + c.message)
        << c.call;
  // max(1 + 1, 1) is 2, which also shows that the refused calls left the guest generation at 1.
  EXPECT_EQ(evaluate(realm, "cam.prepareGuest(1n)"), "2");
  // This succeeds only if none of the refused starts above left a producer behind.
  EXPECT_EQ(evaluate(realm, "failure(() => cam.start('tarvo-synthetic-camera', 1111970369))"), "ok");
  EXPECT_EQ(evaluate(realm, "failure(() => cam.start('tarvo-synthetic-camera', 1111970369))"),
            "Error: camera capture is already running");
  // The worker is started under the page's realm and shares its camera state, yet has a binding of
  // its own. It therefore meets the page's capture as another owner's and can neither start a
  // second one nor end the first.
  auto worker = start("worker", 2, kHelpers, realm);
  EXPECT_EQ(evaluate(worker, "failure(() => cam.start('tarvo-synthetic-camera', 1111970369))"),
            "Error: camera capture already has a native producer");
  EXPECT_EQ(evaluate(worker, "failure(() => cam.end())"), "Error: camera capture has another owner");
  // In sloppy mode, deleting a property that cannot be removed gives false; in strict mode it
  // would throw instead.
  EXPECT_EQ(
      evaluate(worker, "[__native.cameraRuntimeForm, cam.ready, delete globalThis.__tarvoNativeMacCamera].join(' ')"),
      "native-mac true false");
}

}  // namespace
}  // namespace tarvo::realm::testing
