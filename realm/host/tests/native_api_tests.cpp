/*
 * Starts real realms and checks what their scripts find on `__native`: the member order, the
 * values, the text and byte functions, and the timers. Results of `evaluate` are compared as text,
 * so the expected values are strings too. For the timers, the canvas2d hook plants `__record` on
 * the global object; scripts call it on the realm's thread while the test thread polls `recorded`,
 * and one mutex guards the vectors between them. The timer tests must wait, for enough records or
 * for the realm's end, before they compare anything.
 */
#include <gtest/gtest.h>

#include <thread>

#include "js/NativeFunction.h"
#include "realm/host/tests/host_fixture.h"

namespace tarvo::realm::testing {
namespace {

// The order is part of the check: Object.keys lists these names in the order they were created,
// and the whole list is compared as one text. A member added, removed or moved on `__native` needs
// the same edit here. "gpu" must stay, because the compositor's extra names are inserted in front
// of it.
const std::vector<std::string> kWorkerMembers = {"log",
                                                 "now",
                                                 "post",
                                                 "setTimer",
                                                 "clearTimer",
                                                 "requestFrame",
                                                 "utf8Encode",
                                                 "utf8Decode",
                                                 "b64encode",
                                                 "b64decode",
                                                 "randomBytes",
                                                 "sha256",
                                                 "parseURL",
                                                 "fetch",
                                                 "fetchAbort",
                                                 "bitmap",
                                                 "takeFrame",
                                                 "socket",
                                                 "sharedBuffer",
                                                 "waitShared",
                                                 "unwaitShared",
                                                 "notifyShared",
                                                 "canvas2d",
                                                 "c2dPattern",
                                                 "c2dPath",
                                                 "c2dClip",
                                                 "c2dSave",
                                                 "c2dRestore",
                                                 "c2dImage",
                                                 "c2dText",
                                                 "c2dEncode",
                                                 "c2dRead",
                                                 "measureText",
                                                 "premultiply",
                                                 "paintedPixelReach",
                                                 "newChannel",
                                                 "closePort",
                                                 "armPort",
                                                 "readPort",
                                                 "spawnWorker",
                                                 "postToWorker",
                                                 "terminateWorker",
                                                 "readTexture",
                                                 "canvasFrames",
                                                 "canvasSurfacePool",
                                                 "canvasSurfaceTexture",
                                                 "canvasSurfaceFrame",
                                                 "surfaceShare",
                                                 "surfaceAdopt",
                                                 "surfaceRelease",
                                                 "surfacePixels",
                                                 "gpu",
                                                 "timeOrigin",
                                                 "userAgent",
                                                 "hardwareConcurrency",
                                                 "name",
                                                 "cameraRuntimeForm",
                                                 "url",
                                                 "jit",
                                                 "child",
                                                 "stackBytes",
                                                 "loadModuleParser"};

// Matches script's join(','): a comma goes in front of a name once the output holds something, so
// {"a", "b"} gives "a,b" and an empty list gives "".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

// Records, on the global `__record`, each text with whether it came from the realm's thread.
class NativeApiTest : public RealmHostTest {
 protected:
  // Sets the canvas2d hook and nothing else, so fetch has no service behind it and throws in these
  // realms. The recording function keeps `this`, so the fixture must outlive the realms that can
  // still call it.
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    hooks.canvas2d = [this](const std::shared_ptr<Realm>&, JSContextRef ctx, JSObjectRef) {
      js::setProperty(ctx, JSContextGetGlobalObject(ctx), "__record",
                      js::makeFunction(ctx, "__record", [this](const js::CallInfo& call) -> JSValueRef {
                        // One lock covers both pushes, so records[i] and threads[i] come from the
                        // same call.
                        std::lock_guard lock(mutex);
                        records.push_back(js::toUtf8(call.ctx, call.argument(0)));
                        threads.push_back(std::this_thread::get_id());
                        return nullptr;
                      }));
    };
    return hooks;
  }
  // Returns a copy taken under the lock, so the caller can compare it while the realm's thread
  // goes on appending.
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    return records;
  }
  std::mutex mutex;
  std::vector<std::string> records;
  std::vector<std::thread::id> threads;
};

TEST_F(NativeApiTest, MembersComeInTheirOrderAndSurfacesOnlyForTheCompositor) {
  auto worker = start("worker", 1);
  EXPECT_EQ(evaluate(worker, "Object.keys(__native).join(',')"), joined(kWorkerMembers));

  auto compositor = start("compositor", 0);
  auto withSurfaces = kWorkerMembers;
  // Inserted into a copy, giving "surfacePixels", "surfaceContext", "resizeSurface", "gpu" in that
  // order; the shared list stays as the worker's.
  withSurfaces.insert(std::find(withSurfaces.begin(), withSurfaces.end(), "gpu"), {"surfaceContext", "resizeSurface"});
  EXPECT_EQ(evaluate(compositor, "Object.keys(__native).join(',')"), joined(withSurfaces));
}

// The clock case adds the realm's time origin to its running time and allows 50 ms against
// Date.now(), since the clocks are read one after the other: 1000 + 25 against 1026 is off by 1
// and passes. In the fetch case, a call that did not throw would yield something other than the
// message and fail.
TEST_F(NativeApiTest, ValuesDescribeTheRealm) {
  auto worker = start("worker-a", 1);
  const struct {
    const char* script;
    std::string expected;
  } cases[] = {
      {"__native.name", "worker-a"},
      {"__native.url.startsWith('data:text/javascript,')", "true"},
      {"__native.cameraRuntimeForm", "native-mac"},
      {"__native.jit", "true"},
      {"__native.child", "false"},
      {"__native.stackBytes", "8388608"},
      {"__native.hardwareConcurrency", std::to_string(std::thread::hardware_concurrency())},
      {"__native.gpu", "null"},
      {"Math.abs(__native.timeOrigin + __native.now() - Date.now()) < 50", "true"},
      {"__native.now() >= 0", "true"},
      {"Object.getOwnPropertyDescriptor(__native, 'sha256').enumerable", "true"},
      {"try { __native.fetch() } catch (e) { String(e.message) }", "fetch: not available in this build"},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(worker, c.script), c.expected) << c.script;
}

// Some cases pass a subarray to show that a view's own offset and length count, not its whole
// buffer. [0, 104, 105, 0].subarray(1, 3) holds 104 and 105 and decodes to "hi"; for randomBytes,
// subarray(2, 4) covers indexes 2 and 3, so 0, 1 and 4 must still be zero.
TEST_F(NativeApiTest, TextAndByteFunctionsFromScript) {
  auto realm = start("bytes", 1);
  const struct {
    const char* script;
    std::string expected;
  } cases[] = {
      {"__native.utf8Decode(new Uint8Array([0xE2, 0x82]), true)", "null"},
      {"__native.utf8Decode(new Uint8Array([0xE2, 0x82])).charCodeAt(0)", "65533"},
      {"__native.utf8Decode(new Uint8Array([0xEF, 0xBB, 0xBF, 0x41])).length", "2"},
      {"__native.utf8Decode(new Uint8Array([0xC3, 0xA9]))", "\xC3\xA9"},
      {"__native.utf8Decode(new Uint8Array([0, 104, 105, 0]).subarray(1, 3))", "hi"},
      {"Array.from(__native.utf8Encode('\\u00e9')).join()", "195,169"},
      // Unpaired surrogates encode as U+FFFD (EF BF BD) and the text after them is kept.
      {"Array.from(__native.utf8Encode('a\\ud800b')).join()", "97,239,191,189,98"},
      {"Array.from(__native.utf8Encode('\\udc00\\ud83d\\ude00\\ud83d')).join()",
       "239,191,189,240,159,152,128,239,191,189"},
      {"Array.from(__native.utf8Encode('x\\u0000y')).join()", "120,0,121"},
      {"__native.b64encode(__native.utf8Encode('foobar'))", "Zm9vYmFy"},
      {"__native.b64encode(new Uint8Array([1, 2, 3, 4]).subarray(1))", "AgME"},
      {"__native.b64decode('!!!').length", "0"},
      {"__native.sha256().length", "32"},
      {"__native.b64encode(__native.sha256(new ArrayBuffer(0)))", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
      {"__native.randomBytes()", "undefined"},
      {"(() => { const a = new Uint8Array(64); return __native.randomBytes(a) === a && a.some(b => b) })()", "true"},
      {"(() => { const a = new Uint8Array(8); __native.randomBytes(a.subarray(2, 4)); "
       "return a[0] === 0 && a[1] === 0 && a[4] === 0 })()",
       "true"},
      {"JSON.stringify(__native.parseURL('/x?y#z', 'http://h.test:8080/'))",
       R"({"href":"http://h.test:8080/x?y#z","origin":"http://h.test:8080","protocol":"http:","username":"",)"
       R"("password":"","host":"h.test:8080","hostname":"h.test","port":"8080","pathname":"/x","search":"?y","hash":"#z"})"},
      {"__native.parseURL('nothing', null)", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(realm, c.script), c.expected) << c.script;
}

// Scripts may write into the arrays they get, so two calls must not share memory: after a[0] = 0
// the second 'ab' still starts with 97. For b64decode, offset 0 and buffer length 3 also rule out
// a view into a larger buffer. Empty text must still give a Uint8Array.
TEST_F(NativeApiTest, ByteResultsAreFreshCopies) {
  auto realm = start("copies", 1);
  // In the sha256 check, a digest kept in one shared buffer would be overwritten by the second
  // call and both texts would be equal; with separate copies the flipped bit keeps them different.
  const char* checks[] = {
      "(() => { const a = __native.utf8Encode('ab'), b = __native.utf8Encode('ab'); a[0] = 0; "
      "return a.buffer !== b.buffer && b[0] === 97 })()",
      "(() => { const input = new Uint8Array([1, 2]); const d = __native.sha256(input); d[0] ^= 1; "
      "return __native.b64encode(__native.sha256(input)) !== __native.b64encode(d) })()",
      "(() => { const e = __native.utf8Encode(''); return e instanceof Uint8Array && e.byteLength === 0 })()",
      "(() => { const a = __native.b64decode('AQID'); const b = __native.b64decode('AQID'); a[1] = 9; "
      "return b[1] === 2 && a.byteOffset === 0 && a.buffer.byteLength === 3 })()",
  };
  for (const char* check : checks) EXPECT_EQ(evaluate(realm, check), "true") << check;
}

// The id from setTimeout is also the native timer id, which lets the script arm `rearmed` again
// through `__native.setTimer`. Had its first 1 ms deadline survived, "rearmed" would lead the list
// instead of following "300". Clearing 12345, an id the script was not given, must leave the
// others alone.
TEST_F(NativeApiTest, TimersFireInOrderOnTheRealmThread) {
  // Each delay counts from its own call, so the deadlines are 100 ms apart only while the
  // script runs in well under that; on a busy machine a thread can wait tens of milliseconds.
  auto realm = start("timers", 1, R"(
      setTimeout(() => __record('300'), 300);
      setTimeout(() => __record('100'), 100);
      setTimeout(() => __record('200'), 200);
      const cleared = setTimeout(() => __record('cleared'), 5);
      clearTimeout(cleared);
      __native.clearTimer(12345);
      // The same id armed again: only the second timer stays, so it fires last.
      const rearmed = setTimeout(() => __record('rearmed'), 1);
      __native.setTimer(rearmed, 400);
      // Fires after all of them: whatever else was going to fire has fired by then.
      setTimeout(() => __record('last'), 450);
  )");
  // Waits for at least five records, not exactly five, so a timer that should not have fired shows
  // up in the comparison below and fails it there.
  ASSERT_TRUE(dispatch::runMainUntil([&] { return recorded().size() >= 5; }, 5s));
  EXPECT_EQ(recorded(), (std::vector<std::string>{"100", "200", "300", "rearmed", "last"}));

  std::thread::id realmThread;
  performOnRealm(realm, [&] { realmThread = std::this_thread::get_id(); });
  ASSERT_TRUE(dispatch::runMainUntil([&] { return realmThread != std::thread::id(); }, 5s));
  // The ids were taken inside the callbacks, so this checks where the timers ran, not where they
  // were set.
  std::lock_guard lock(mutex);
  for (auto id : threads) EXPECT_EQ(id, realmThread);
}

TEST_F(NativeApiTest, TimersOfAStoppedRealmNeverFire) {
  auto realm = start("stopping", 1, "setTimeout(() => __record('late'), 30);");
  host->stopRealm(realm);
  // Without this wait the check below would also pass for a timer that was merely not due yet.
  ASSERT_TRUE(waitEnded(realm));
  // Its loop has ended, and its timers with it.
  EXPECT_TRUE(recorded().empty());
}

}  // namespace
}  // namespace tarvo::realm::testing
