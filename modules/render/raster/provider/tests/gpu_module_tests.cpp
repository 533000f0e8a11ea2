// The rendering module's device context from a realm script on the realm's WebGPU device: the
// script's device and queue cross through the handle store into the module, which makes its
// context over them; submissions, the memory methods, device loss and teardown as scripts see
// them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gfx_provider.h"
#include "gpu_realm_fixture.h"
#include "raster/gpu/yuva.h"

#include "modules/render/tests/render_realm_support.h"

namespace tarvo::render::raster {
namespace {

// The stream buffer is inserted whole, so line ends and spaces stay as they are. A path that
// cannot be opened raises no error here: the answer is then an empty string, and the caller has to
// notice from what happens next.
std::string fileText(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// K is the module object; ctx(effects) makes a device context over the script's device.
constexpr char kSetUp[] = R"(
  var store = { items: [null],
    add(v) { this.items.push(v); return this.items.length - 1; },
    get(i) { return this.items[i]; },
    remove(i) { this.items[i] = undefined; } };
  // The trace probes answer the next start number, and the end probe keeps "kind:start".
  var traceStart = 0, traces = [];
  var r = load('render', {
    _emscripten_asm_const_double: () => traceStart++,
    _emscripten_asm_const_int: (code, signature, args) => {
      var v = new DataView(aot.memoryBuffer(m.memory));
      traces.push(v.getInt32(args, true) + ':' + v.getFloat64(args + 8, true)); return 0; } });
  var m = r.instance, K = r.api;
  __tarvoCanvasKitLoaded({ HEAPU8: new Uint8Array(aot.memoryBuffer(m.memory)), JsValStore: store, WebGPU: {} });
  function ctx(effects) { return K._MakeGraphiteDeviceContext(store.add(device), store.add(device.queue), effects, 0); }
  function sub(c) { var s = c.submitRecording(); return [s.submitted, s.insertedRecordings, s.approximateMaskDraws].join('/'); }
  // What the module's loader gives it beside the handle store: the identity question and the
  // release notices, kept here in arrival order.
  var notices = [];
  K.graphiteJsValuesAreSame = (a, b) => store.get(a) === store.get(b);
  K.graphiteTextureImageReleased = (c) => { notices.push(c); };
  function heard() { var n = notices.join(' '); notices = []; return n; }
  // Handles the module has not given back.
  function held() { return store.items.filter((v, i) => i > 0 && v !== undefined).length; }
  'ready'
)";

// A known 4 × 3 picture in an rgba8unorm texture; textures that can be drawn, drawn into, and
// copied both ways; a module raster surface over script-visible memory and its pixels.
constexpr char kTextures[] = R"(
  var usage = 1 | 2 | 4 | 16;
  var source = device.createTexture({ size: [4, 3], format: 'rgba8unorm', usage });
  var target = device.createTexture({ size: [4, 3], format: 'bgra8unorm', usage });
  var known = new Uint8Array(48);
  for (let i = 0; i < 48; i += 4) { known[i] = 200 - i; known[i + 1] = i * 3; known[i + 2] = i * 5; known[i + 3] = 255; }
  device.queue.writeTexture({ texture: source }, known, { bytesPerRow: 16 }, [4, 3]);
  var mem = () => aot.memoryBuffer(m.memory);
  var info = { width: 4, height: 3, colorType: K.ColorType.RGBA_8888, alphaType: K.AlphaType.Unpremul,
               colorSpace: K.ColorSpace._MakeSRGB() };
  // The pixels of an image drawn at the origin of a fresh raster surface, RGBA.
  function drawn(image) {
    var px = m._malloc(48), out = m._malloc(48);
    new Uint8Array(mem(), px, 48).fill(0);
    var s = K.Surface._makeRasterDirect(info, px, 16), c = s._getCanvas();
    c._drawImage(image, 0, 0, null);
    var ok = c._readPixels(info, out, 16, 0, 0), bytes = Array.from(new Uint8Array(mem(), out, 48));
    s.delete(); m._free(out); m._free(px);
    return ok ? bytes : [];
  }
  function same(a, b) { return a.length === b.length && a.every((v, i) => v === b[i]); }
  var red = new K.Paint(); red.setColorInt(0xffff0000);
  var g = ctx([]);
  'textures'
)";

// The script's own read-back of a bgra8unorm texture as RGBA bytes (result).
constexpr char kReadTarget[] = R"(
  var buffer = device.createBuffer({ size: 256 * 3, usage: 8 | 1 });
  var encoder = device.createCommandEncoder();
  encoder.copyTextureToBuffer({ texture: target }, { buffer, bytesPerRow: 256 }, [4, 3]);
  device.queue.submit([encoder.finish()]);
  buffer.mapAsync(1).then(() => {
    var bytes = new Uint8Array(buffer.getMappedRange()), rgba = [];
    for (let y = 0; y < 3; ++y)
      for (let x = 0; x < 4; ++x) {
        const b = y * 256 + x * 4;
        rgba.push(bytes[b + 2], bytes[b + 1], bytes[b], bytes[b + 3]);
      }
    globalThis.readBack = rgba; result = 'read'; done = true;
  }, e => { result = 'failed ' + e; done = true; });
)";

// Each test gets its own SetUp, and the scripts of one test all run in the same realm, so a var
// made by one evaluate call is still there for the next. Two different counts share the name held:
// the C++ one below asks the native side, while the script function held() counts handles still
// sitting in the script's store. A test that mixes them up compares unrelated numbers.
class GpuModuleTest : public GpuRealmFixture {
 protected:
  // The order matters. The base fixture has to provide the realm first, the host object has to
  // exist before the bindings text runs, and the setup script needs the loaded bindings. A fatal
  // assertion here makes the test framework skip the test body, so no test starts on a
  // half-prepared realm.
  void SetUp() override {
    GpuRealmFixture::SetUp();
    // The binding runtime reaches the module host as the realm process gives it.
    ASSERT_EQ(realm_.evaluate("globalThis.__native = { aot: aot, utf8Decode: b => String.fromCharCode(...b) };"
                              "typeof __native.aot"),
              "object");
    // The appended ;0 makes a plain number the value of the whole script. That value is not
    // compared, so trouble in the bindings first shows at the next assertion.
    realm_.evaluate(fileText(TARVO_RENDER_BINDINGS_JS) + ";0");
    // Helpers and setup are evaluated as one text whose last expression is 'ready', so that answer
    // means every statement before it ran to the end.
    ASSERT_EQ(realm_.evaluate(render::testing::realmHelpers() + kSetUp), "ready");
    // The device can come last because ctx() reads the global device when it is called, not when
    // it is defined. For the same reason a test may ask for another device later and the next
    // ctx() call picks it up.
    ASSERT_EQ(requestDevice(), "device");
  }

  // What the realm's module instances hold natively and in the WebGPU bridge's slots, as
  // "contexts images surfaces dawn-references bridge-objects".
  std::string held() {
    std::string text;
    // The callback fills text by reference and the string is returned straight afterwards, so this
    // relies on withContext having run it before coming back. The first four numbers come from one
    // census of the realm, the fifth from the WebGPU bridge, and the tests compare the joined
    // text, so their order must not change.
    realm_.withContext([&](void* context) {
      auto realm = static_cast<JSGlobalContextRef>(context);
      const NativeObjectCensus census = nativeObjectCensus(realm);
      text = std::to_string(census.gpuContexts) + " " + std::to_string(census.gpuImages) + " " +
             std::to_string(census.gpuSurfaces) + " " + std::to_string(census.dawnReferences) + " " +
             std::to_string(webgpu::moduleLiveObjectCount(realm));
    });
    return text;
  }
};

// The cases form one sequence, not independent checks: a is made in the first and used until it is
// deleted, b is made where it is marked lost. The statistics depend on that history. Two
// successful sub(a) calls give recordingSnapshots 2, the deferred and the transient cleanup
// together give cleanupRequests 2, and the single submission after _destroy gives submitFailures
// 1. Inserting or moving a case that touches a changes these numbers.
TEST_F(GpuModuleTest, MakeSubmitAndTearDown) {
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  // In the trace case the start probe hands out 5 for the whole submission and 6 for taking its
  // recording. The inner span ends first, hence 9:6 before 10:5. The refused submission on b takes
  // no recording, so only 10:7 appears. With traceStart at -Infinity the increment leaves it at
  // -Infinity, a negative start, and no end is reported, which leaves the last part empty.
  const Case cases[] = {
      {"made over the device with no effects, nothing recorded yet",
       "var a = ctx([]); [a instanceof K.GraphiteDeviceContext, sub(a), a.isDeviceLost()].join()",
       "true,true/0/0,false"},
      {"the class's methods in the order scripts see them",
       "Object.getOwnPropertyNames(K.GraphiteDeviceContext.prototype).filter(n => a[n] && n !== 'constructor' &&"
       " !['delete', 'isDeleted', 'clone', 'deleteLater', 'isAliasOf'].includes(n)).join(' ')",
       "_verifyDeviceIdentity checkAsyncWorkCompletion hasPendingPipelineCompiles pollOutstandingSubmissionDepth "
       "beginProfileMeasurement finishProfileMeasurement createTextureSurface makeImageFromTexture "
       "makeImageFromYUVATextureViews submitRecording "
       "setWholeMaskResampling setResourceCacheMaxBytes performDeferredCleanup performTransientDeferredCleanup "
       "freeGpuResources markDeviceLost isDeviceLost getStats setReplayInstrumentationEnabled residencyReport "
       "capturePipelineBlobs _precompilePipelines _warmPipelines _destroy"},
      {"runtime effects are taken; any other element refuses the context",
       "var e = K.p1(), d = ctx([e, e]); [d instanceof K.GraphiteDeviceContext, ctx([e, {}]), ctx([1]), ctx([null])]"
       ".map(String).join()",
       "true,null,null,null"},
      {"the memory methods and the mask switch answer nothing and keep the context usable",
       "a.setResourceCacheMaxBytes(101); a.performDeferredCleanup(0); a.performTransientDeferredCleanup(5);"
       "a.freeGpuResources(); a.setWholeMaskResampling(true); a.setWholeMaskResampling(false);"
       "[sub(a), a.isDeviceLost()].join()",
       "true/0/0,false"},
      {"the statistics count what was asked; the 101-byte budget splits 50 / 51",
       "var s = a.getStats(); [s.recordingSnapshots, s.cleanupRequests, s.freeGpuResourcesCalls,"
       " s.contextMaxBudgetedBytes, s.imageCacheMaxBytes, s.deviceLost, a.pollOutstandingSubmissionDepth().deviceLost]"
       ".join()",
       "2,2,1,50,51,false,false"},
      {"marked lost: submissions refused", "var b = ctx([]); b.markDeviceLost(); [b.isDeviceLost(), sub(b)].join()",
       "true,false/0/0"},
      {"destroyed: lost, refused, destroying again does nothing; the counters still answer",
       "a._destroy(); a._destroy(); [a.isDeviceLost(), sub(a), a.getStats().submitFailures].join()",
       "true,false/0/0,1"},
      {"a submission is traced whole, and taking its recording inside it; a refused one only whole; negative starts are not ended",
       "var u = ctx([]); traces = []; traceStart = 5; sub(u); var usable = traces.join(' '); traces = []; sub(b);"
       "var refused = traces.join(' '); traces = []; traceStart = -Infinity; sub(u); u.delete();"
       "[usable, refused, traces.join(' ')].join('|')",
       "9:6 10:5|10:7|"},
      {"deleting the script objects releases them", "a.delete(); b.delete(); [a.isDeleted(), b.isDeleted()].join()",
       "true,true"},
      {"device loss mid-frame: a later context sees it, the realm goes on",
       "var c = ctx([]); device.destroy(); [sub(c), c.isDeviceLost(), 1 + 1].join()", "false/0/0,true,2"},
  };
  // EXPECT lets the loop go on after a mismatch. Since later cases build on the state of earlier
  // ones, one failure can bring others with it, so the first one reported is the one to look at.
  for (const Case& c : cases) EXPECT_EQ(realm_.evaluate(c.script), c.expected) << c.name;
}

// The device destroyed while a texture surface is drawn and not yet submitted: the context
// sees the loss, refuses every later submission, and its teardown gives every Dawn reference
// back (the images and the surface the script still holds included); deleting the script
// objects then frees the native ones. The realm goes on with a new device.
TEST_F(GpuModuleTest, DeviceLossMidFrameGivesEverythingBack) {
  // The baseline is taken with the script's device already made in SetUp, and still reads all
  // zeros, so the device a script holds by itself is in none of the five numbers. The same string
  // is compared again once everything has been deleted.
  const std::string start = held();
  EXPECT_EQ("0 0 0 0 0", start) << "nothing held before the first context";
  ASSERT_EQ(realm_.evaluate(kTextures), "textures");
  // The texture image carries release context 41, which is looked for below. Drawing it once makes
  // the module read its pixels, and the rectangle leaves the surface with a drawing that no
  // submission has taken yet, which is the state the loss has to hit. The formats 18 and 23 match
  // the rgba8unorm source and the bgra8unorm target.
  EXPECT_EQ(realm_.evaluate("var img = g.makeImageFromTexture(store.add(source), 18, 4, 3, false, 41);"
                            "var ts = g.createTextureSurface(store.add(target), 23, 4, 3, 0);"
                            "drawn(img); ts._getCanvas()._drawRect4f(0, 0, 2, 2, red); 'mid-frame'"),
            "mid-frame");
  EXPECT_EQ("1 1 1 6 2", held())
      << "the provider: device, queue, adapter, instance and the two textures; the module: its device and queue";
  // The loss reaches scripts through a promise, so this waits for device.lost to resolve before
  // the context is questioned.
  EXPECT_EQ(realm_.run("device.destroy(); device.lost.then(() => { result = 'lost'; done = true; });"), "lost");
  // Both submissions are refused and counted, giving submitFailures 2, while recordingSubmissions
  // stays 0 because the pending rectangle never went in. The empty field after the last comma is
  // heard(): the loss alone does not release the wrapped texture, so notice 41 has not come yet.
  EXPECT_EQ(realm_.evaluate("[g.isDeviceLost(), sub(g), sub(g), g.getStats().submitFailures,"
                            " g.getStats().recordingSubmissions, heard()].join()"),
            "true,false/0/0,false/0/0,2,0,");
  EXPECT_EQ(realm_.evaluate("g._destroy(); [heard(), g.isDeviceLost(), sub(g)].join()"), "41,true,false/0/0")
      << "teardown lets go of the wrapped texture, once";
  EXPECT_EQ("1 1 1 0 0", held()) << "every Dawn reference given back while the script objects live";
  // The empty first field shows that deleting the image does not repeat notice 41. The 0 is the
  // script's count of unreturned store handles, not the native census, which is checked on the
  // next line.
  EXPECT_EQ(realm_.evaluate("img.delete(); ts.delete(); g.delete(); [heard(), held()].join()"), ",0");
  EXPECT_EQ(start, held()) << "the native objects are gone";
  // This replaces the global device that ctx() reads, so the context made below sits on the new
  // device and not on the destroyed one.
  ASSERT_EQ(requestDevice(), "device");
  EXPECT_EQ(realm_.evaluate("var again = ctx([]); [again.isDeviceLost(), sub(again), 1 + 1].join()"),
            "false,true/0/0,2")
      << "the realm survives and makes a working context on a new device";
}

// Texture images draw the texture's pixels; a texture surface's drawing reaches its texture at
// submission, and an image of that texture sees each change when next drawn.
TEST_F(GpuModuleTest, TextureImagesAndSurfacesCarryPixelsBothWays) {
  ASSERT_EQ(realm_.evaluate(kTextures), "textures");
  // The call passes a size of 1 by 1, yet the image answers 4 by 3: the dimensions come from the
  // texture itself, not from the arguments.
  EXPECT_EQ(realm_.evaluate("var img = g.makeImageFromTexture(store.add(source), 18, 1, 1, true, 0);"
                            "[img instanceof K.Image, img.width(), img.height(), same(drawn(img), Array.from(known)),"
                            " held()].join()"),
            "true,4,3,true,0")
      << "an image of the texture's own size with its pixels, the handle given back";
  // One recording is inserted because the surface was drawn into since it was made. The submission
  // has to precede the read-back below, since a surface's drawing reaches its texture only then.
  EXPECT_EQ(realm_.evaluate("var ts = K._MakeGPUTextureSurface(g, store.add(target), 23, 4, 3, 0);"
                            "ts._getCanvas()._drawImage(img, 0, 0, null); [ts instanceof K.Surface, sub(g)].join()"),
            "true,true/1/0")
      << "a bgra8unorm texture surface drawn into and submitted";
  // A row of the picture is 16 bytes, but WebGPU wants bytesPerRow in a texture-to-buffer copy to
  // be a multiple of 256, so rows lie 256 apart. The script also swaps blue and red back: for x 1,
  // y 1 the texel starts at 260, and its red is read from 262 and its blue from 260.
  ASSERT_EQ(realm_.run(kReadTarget), "read");
  EXPECT_EQ(realm_.evaluate("same(readBack, Array.from(known))"), "true") << "the texture holds the drawing";
  // The image back is made once and drawn twice, with a new drawing submitted in between. The
  // one-pixel red rectangle must change only the first four bytes, so the rest, from byte 4 on, is
  // still compared with the known picture. A copy of the pixels kept from the first draw would
  // fail here.
  EXPECT_EQ(realm_.evaluate("var back = g.makeImageFromTexture(store.add(target), 23, 4, 3, false, 0);"
                            "var first = same(drawn(back), Array.from(known));"
                            "ts._getCanvas()._drawRect4f(0, 0, 1, 1, red); sub(g);"
                            "var second = drawn(back); [first, second.slice(0, 4).join(' '),"
                            " same(second.slice(4), Array.from(known).slice(4))].join()"),
            "true,255 0 0 255,true")
      << "an image of the surface's texture is read again after the next submission changed it";
  EXPECT_EQ(realm_.evaluate("[sub(g), String(g.createTextureSurface(store.add(target), 23, 0, 3, 0)),"
                            " String(K._MakeGPUTextureSurface(null, store.add(target), 23, 4, 3, 0)), held()].join()"),
            "true/0/0,null,null,0")
      << "nothing drawn: nothing inserted; refused surfaces give their handles back too";
}

// A width × height picture from two planes: script views of an r8unorm luma texture and an
// rg8unorm chroma texture of half size rounded up, with the bytes the test gives.
constexpr char kPlanes[] = R"(
  var g = ctx([]), mem = () => aot.memoryBuffer(m.memory);
  function texture(w, h, format, bytes, texel) {
    var t = device.createTexture({ size: [w, h], format, usage: 1 | 2 | 4 });
    if (bytes) device.queue.writeTexture({ texture: t }, bytes, { bytesPerRow: w * texel }, [w, h]);
    return t;
  }
  var y = texture(101, 51, 'r8unorm', lumaBytes, 1), uv = texture(51, 26, 'rg8unorm', chromaBytes, 2);
  // makeImageFromYUVATextureViews with fresh handles of views of the two planes.
  function yuva(c, yt, uvt, w, h, space, xs, ys, release) {
    return K._MakeGPUTextureYUVAImage(c, store.add(yt.createView()), store.add(uvt.createView()), w, h, space, xs, ys,
                                      null, release);
  }
  var limited = K.YUVColorSpace.Rec601_Limited, centred = K.YUVASiting.Centered;
  // An image's pixels drawn at the origin of a fresh raster surface of its size, RGBA.
  function pixelsOf(image) {
    var w = image.width(), h = image.height(), n = w * h * 4, px = m._malloc(n), out = m._malloc(n);
    new Uint8Array(mem(), px, n).fill(0);
    var info = { width: w, height: h, colorType: K.ColorType.RGBA_8888, alphaType: K.AlphaType.Unpremul,
                 colorSpace: K.ColorSpace._MakeSRGB() };
    var s = K.Surface._makeRasterDirect(info, px, w * 4), c = s._getCanvas();
    c._drawImage(image, 0, 0, null);
    var ok = c._readPixels(info, out, w * 4, 0, 0), bytes = Array.from(new Uint8Array(mem(), out, n));
    s.delete(); m._free(out); m._free(px);
    return ok ? bytes.join(' ') : 'unread';
  }
  'planes'
)";

// The bytes become decimal numbers in a script literal. Each is followed by a comma, also the
// last, which is harmless because a trailing comma adds no element in a JavaScript array: the
// bytes 1 and 2 give new Uint8Array([1,2,]), of length 2. An empty vector gives an empty array.
std::string jsBytes(const std::vector<uint8_t>& bytes) {
  std::string text = "new Uint8Array([";
  for (uint8_t b : bytes) text += std::to_string(b) + ",";
  return text + "])";
}

// A 101 × 51 picture takes a 51 × 26 chroma plane: the image converts as the native
// conversion does, and the release context is heard once, during the call. Planes of another
// size or format, an unknown colour space or siting, a size below 1, no context or a destroyed
// one are refused, each heard once too; every handle is given back.
TEST_F(GpuModuleTest, YuvaImageFromTwoPlaneViews) {
  using tarvo::raster::gpu::YuvColorSpace;
  // Both sizes are odd on purpose for the rounding: half of 101 rounded up is 51 and half of 51 is
  // 26. With even sizes, rounding down would give the same chroma plane and the difference would
  // go untested.
  const int w = 101, h = 51, cw = 51, ch = 26;
  std::vector<uint8_t> luma(size_t(w) * h), chroma(size_t(cw) * ch * 2);
  // The luma values stay within 16 to 235, the limited range, and the row term shifts the pattern
  // from row to row. For i 101, the first pixel of the second row, 707 + 3 is 710, the remainder
  // by 220 is 50, and the byte is 66. The chroma bytes below run through the full 0 to 255.
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint8_t(16 + (i * 7 + i / w * 3) % 220);
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = uint8_t((i * 37 + 11) % 256);
  // The expected pixels come from the native conversion called directly, with row strides of 101
  // bytes for luma and 102 for the two-channel chroma. The test therefore shows that the path
  // through script and module agrees with that function, not that its arithmetic is right.
  const std::vector<uint8_t> expected = tarvo::raster::gpu::yuvaToRgba(
      luma.data(), size_t(w), chroma.data(), size_t(cw) * 2, w, h, YuvColorSpace::Rec601Limited);
  // The numbers are joined by single spaces, without one at the front, because pixelsOf() joins
  // its bytes the same way and the two texts are compared whole.
  std::string expectedText;
  for (uint8_t b : expected) expectedText += (expectedText.empty() ? "" : " ") + std::to_string(b);
  // The two byte arrays must be declared ahead of kPlanes, which reads them while creating the
  // plane textures.
  ASSERT_EQ(realm_.evaluate("var lumaBytes = " + jsBytes(luma) + ", chromaBytes = " + jsBytes(chroma) + ";" + kPlanes),
            "planes");

  EXPECT_EQ(realm_.evaluate("var img = g.makeImageFromYUVATextureViews(store.add(y.createView()),"
                            " store.add(uv.createView()), 101, 51, limited, centred, centred, null, 5);"
                            "[img instanceof K.Image, img.width(), img.height(), heard(), held()].join()"),
            "true,101,51,5,0")
      << "made from the two planes; the notice comes at once, the handles are given back";
  EXPECT_EQ(realm_.evaluate("pixelsOf(img)"), expectedText) << "the conversion's pixels";
  EXPECT_EQ(realm_.evaluate("img.delete(); [heard(), String(yuva(g, y, uv, 101, 51, 3, centred, centred, 0) instanceof"
                            " K.Image), heard()].join()"),
            ",true,")
      << "deleting the image is not heard again; release context 0 asks for nothing";

  struct Case {
    const char* name;
    const char* call;  // without its last argument, the release context
    int release;
  };
  // Each entry departs from the accepted call in one argument, so a refusal can be put down to
  // that argument. The odd planes are created without bytes, since their size or format is what is
  // being refused. Every entry has its own release number, so a notice left over from another case
  // could not pass for the right one.
  const Case refusals[] = {
      {"a chroma plane one row and column short",
       "g, y, texture(50, 25, 'rg8unorm'), 101, 51, limited, centred, centred", 21},
      {"a chroma plane one column wide", "g, y, texture(52, 26, 'rg8unorm'), 101, 51, limited, centred, centred", 22},
      {"a luma plane of another size", "g, texture(100, 51, 'r8unorm'), uv, 101, 51, limited, centred, centred", 23},
      {"a chroma plane of one channel", "g, y, texture(51, 26, 'r8unorm'), 101, 51, limited, centred, centred", 24},
      {"a luma plane of two channels", "g, texture(101, 51, 'rg8unorm'), uv, 101, 51, limited, centred, centred", 25},
      {"colour space 6", "g, y, uv, 101, 51, 6, centred, centred", 26},
      {"x siting 1", "g, y, uv, 101, 51, limited, 1, centred", 27},
      {"y siting 1", "g, y, uv, 101, 51, limited, centred, 1", 28},
      {"width 0", "g, y, uv, 0, 51, limited, centred, centred", 29},
      {"no context", "null, y, uv, 101, 51, limited, centred, centred", 30},
  };
  for (const Case& c : refusals) {
    const std::string release = std::to_string(c.release);
    // For the first entry the expected text is null,21,0. heard() empties the list of notices as
    // it reads it, so each case starts clean and a second notice would show. yuva() stores two
    // fresh view handles before the call, and the final 0 means a refusal took both back.
    EXPECT_EQ(realm_.evaluate("[String(yuva(" + std::string(c.call) + ", " + release + ")), heard(), held()].join()"),
              "null," + release + ",0")
        << c.name;
  }
  EXPECT_EQ(realm_.evaluate("g._destroy(); [String(yuva(g, y, uv, 101, 51, limited, centred, centred, 31)), heard(),"
                            " held()].join()"),
            "null,31,0")
      << "a destroyed context refuses";
}

// The residency report buckets what the context holds by type and label, in order of first
// appearance; a lost context reports nothing.
TEST_F(GpuModuleTest, ResidencyBucketsByTypeAndLabel) {
  ASSERT_EQ(realm_.evaluate(kTextures), "textures");
  // A 4 by 3 texture of four bytes a pixel is 48 bytes. The two images share one bucket with count
  // 2 and 96 bytes, although the surface was made between them, and the surface's bucket adds 48,
  // for 144 bytes in 3 objects. The target texture is counted twice, once under its surface and
  // once under the image i2, so the total goes by wrapping object and not by distinct texture.
  EXPECT_EQ(
      realm_.evaluate("var i1 = g.makeImageFromTexture(store.add(source), 18, 4, 3, false, 0);"
                      "var ts = g.createTextureSurface(store.add(target), 23, 4, 3, 0);"
                      "var i2 = g.makeImageFromTexture(store.add(target), 23, 4, 3, true, 0);"
                      "var r = g.residencyReport(), c = r.recorder;"
                      "[Object.keys(r).join(' '), Object.keys(c).join(' '),"
                      " c.buckets.map(b => Object.values(b).join('/')).join(' '),"
                      " c.nonpurgeableBytes, c.nonpurgeableCount, c.maxBytes > 0, r.context.buckets.length].join('|')"),
      "context recorder|buckets nonpurgeableBytes purgeableBytes budgetedBytes maxBytes nonpurgeableCount "
      "purgeableCount|Texture/CalvexGraphiteTextureImage/2/96/0/96/0/0 "
      "TextureSurface/CalvexGraphiteTextureSurface/1/48/0/48/0/0|144|3|true|0");
  EXPECT_EQ(realm_.evaluate("i1.delete(); var after = g.residencyReport().recorder.buckets.map(b => b.count).join();"
                            "g.markDeviceLost(); [after, Object.keys(g.residencyReport()).length].join('|')"),
            "1,1|0")
      << "a deleted image leaves its bucket; a lost context gives an empty object";
}

// Every wrap with a release context is heard of exactly once: refusals during the call (also
// without a context), a wrapped texture once nothing uses it any more.
TEST_F(GpuModuleTest, ReleaseNoticesComeExactlyOnce) {
  ASSERT_EQ(realm_.evaluate(kTextures), "textures");
  struct Case {
    const char* name;
    const char* script;
    const char* expected;
  };
  // These cases share g, and the one that destroys it has to stay behind those that use it. The
  // last entry checks the store over the whole run, refusals included. In the expected texts an
  // empty field means that nothing was heard at that point: ,11,true/0/0, reads as silence before
  // the delete, notice 11 after it, and silence again after the next submission.
  const Case cases[] = {
      {"format 20 is refused", "[String(g.makeImageFromTexture(store.add(source), 20, 4, 3, false, 7)), heard()]",
       "null,7"},
      {"width 0 is refused", "[String(g.makeImageFromTexture(store.add(source), 18, 0, 3, false, 8)), heard()]",
       "null,8"},
      {"no context", "[String(K._MakeGPUTextureImage(null, store.add(source), 18, 4, 3, false, 9)), heard()]",
       "null,9"},
      {"release context 0 asks for nothing",
       "[String(g.makeImageFromTexture(store.add(source), 20, 4, 3, false, 0)), heard()]", "null,"},
      {"a wrapped texture: nothing while the image lives, once when it is deleted",
       "var a = K._MakeGPUTextureImage(g, store.add(source), 18, 4, 3, false, 11); drawn(a); sub(g);"
       "var before = heard(); a.delete(); [before, heard(), sub(g), heard()]",
       ",11,true/0/0,"},
      {"destroying the context lets go of what it wrapped, once",
       "var b = g.makeImageFromTexture(store.add(source), 18, 4, 3, false, 12); g._destroy();"
       "var first = heard(); b.delete(); g.delete(); [first, heard()]",
       "12,"},
      {"every handle was given back", "[held()]", "0"},
  };
  // Each script ends in an array literal, and the .join() added here applies to that array alone,
  // not to the statements before it. A new case has to end the same way.
  for (const Case& c : cases) EXPECT_EQ(realm_.evaluate(std::string(c.script) + ".join()"), c.expected) << c.name;
}

// The identity check asks the loader whether two handles name one script object: true for the
// context's own device and queue, false for another device's; counted; the handles consumed.
TEST_F(GpuModuleTest, DeviceIdentityIsTheContextsOwn) {
  // The second device is kept as other, leaving the global device alone, so ctx() below still
  // builds on the first. It comes from a newly requested adapter, because in WebGPU an adapter
  // yields only one device.
  ASSERT_EQ(realm_.run("navigator.gpu.requestAdapter().then(a => a.requestDevice()).then(d => {"
                       "  globalThis.other = d; result = 'other'; done = true; });"),
            "other");
  // The second call pairs a foreign device with the right queue. Both checks are still counted,
  // giving 2 and 2, and the queue is still verified, while sameDeviceVerified is false although
  // the first call had matched.
  EXPECT_EQ(
      realm_.evaluate("var g = ctx([]), mine = g._verifyDeviceIdentity(store.add(device), store.add(device.queue));"
                      "var theirs = g._verifyDeviceIdentity(store.add(other), store.add(device.queue));"
                      "var s = g.getStats(); [mine, theirs, s.deviceIdentityChecks, s.queueIdentityChecks,"
                      " s.sameDeviceVerified, s.sameQueueVerified, held()].join()"),
      "true,false,2,2,false,true,0");
  EXPECT_EQ(realm_.evaluate("g._destroy(); var s = g.getStats();"
                            "[g._verifyDeviceIdentity(store.add(device), store.add(device.queue)),"
                            " s.deviceIdentityChecks, held()].join()"),
            "false,2,0")
      << "a destroyed context answers false and counts nothing";
}

// Pipeline blobs as scripts see them: nothing captured is a count-0 blob; loading is lenient
// and warming all or nothing. The raster layer has no GPU pipelines, so loaded keys are
// counted as rejected and any blob with entries cannot warm.
TEST_F(GpuModuleTest, PipelineBlobs) {
  // A blob is a 32-bit little-endian count followed by entries of a 32-bit length and that many
  // bytes. threeHoldingTwo claims three but holds only the keys 65 and 66 67: lenient loading
  // takes the two it can read, loads 0 and rejects 2. Warming answers 0 for the empty blob, but -1
  // for a count of 0 with a trailing byte and for a well-formed blob with one key. The rejected
  // count is read after the loading call because array elements are evaluated left to right.
  EXPECT_EQ(
      realm_.evaluate(
          "var g = ctx([]), put = (bytes) => { var at = m._malloc(bytes.length + 1);"
          "  new Uint8Array(aot.memoryBuffer(m.memory), at, bytes.length).set(bytes); return at; };"
          "var mem = () => aot.memoryBuffer(m.memory);"
          "var threeHoldingTwo = [3, 0, 0, 0, 1, 0, 0, 0, 65, 2, 0, 0, 0, 66, 67], empty = [0, 0, 0, 0];"
          "[Array.from(g.capturePipelineBlobs()).join(' '),"
          " g._precompilePipelines(put(threeHoldingTwo), threeHoldingTwo.length),"
          " g.getStats().precompiledPipelinesRejected,"
          " g._warmPipelines(put(empty), 4), g._warmPipelines(put([0, 0, 0, 0, 9]), 5),"
          " g._warmPipelines(put([1, 0, 0, 0, 1, 0, 0, 0, 65]), 9), g._precompilePipelines(put(empty), 0)].join()"),
      "0 0 0 0,0,2,0,-1,-1,0");
}

}  // namespace
}  // namespace tarvo::render::raster
