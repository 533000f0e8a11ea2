// Frames of the demo home screen at scale 3 (1170 × 2532 pixels): one call of the rendering
// module's frame export to the presented surface, the whole frame repainted and only the damaged
// parts (the springing tile) repainted, with each frame's share of the 8.33 ms budget of a
// 120 Hz display. Each frame runs with the raster on one thread ("threads:1") and with its pool
// on every core; the scaling series repaints scenes of 10 to 5,000 nodes (a grid of that many
// tiles, most of them scrolled out of the clip). The module runs translated ahead of time in a
// script context with the runtime page's own scene script; the surface wraps a buffer as a realm
// surface would. Every row draws with the cross-frame caches off (the raster's kept program
// colours, filtered layers and retained coverage, the glass's backdrop cache) unless its name
// says what it replays ("WithCaches": on, as the program ships; "Retained"; "MotionCache"), and
// each such row stands beside its twin without. The references, in the same run: the same
// frames of the scene without shadows, and clearing the same buffer once (the cost of touching
// every pixel). The heap runs take 6,000 damage-only frames and report how much the script
// engine's heap capacity, the module's linear memory and the process's resident memory grew,
// without and with a full collection after every 1,000 frames, and once more over the home
// screen with its content. The home screen rows run the page's home screen with its content
// (icons decoded by the module, names and the time laid out by its paragraph engine, the
// settings card, the clock icon's Lottie animation, the grid's rows as compositor hosts): every
// frame repainted whole, and the grid scrolling, on a phone and on a tablet (112 and 448 apps),
// in the shipped layout (the grid's view ends above the dock) and under the glass dock (the
// backdrop changes every frame); the phone's scroll also with the rows as plain boxes and as a
// time-driven walk drawing moved subtrees from motion images for reference. One row alone:
// --benchmark_filter='^BM_HomeScreenScrollUnderDock/tablet:0/apps:36/threads:1$'.
#include <benchmark/benchmark.h>

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "aot/script/install_aot.h"

// The engine's heap statistics and its full, synchronous collection (private entry points the
// library exports).
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
#include "gfx_provider.h"
#include "bench_exit.h"

namespace {

constexpr int kWidth = 1170, kHeight = 2532;

// The screen a frame is drawn for: its size in points and the device pixels a point takes.
struct Screen {
  int width, height, scale;
  int pixelWidth() const { return width * scale; }
  int pixelHeight() const { return height * scale; }
};
constexpr Screen kPhone{390, 844, 3}, kTablet{820, 1180, 2};
constexpr double kBudgetMs = 1000.0 / 120.0;
constexpr std::uint32_t kBufferKey = 1;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

JSValueRef steadyMilliseconds(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return JSValueMakeNumber(context, std::chrono::duration<double, std::milli>(since).count());
}

// A file's bytes as a script expression.
std::string bytesLiteral(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string text = "new Uint8Array([", bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (unsigned char b : bytes) text += std::to_string(b) + ",";
  return text + "])";
}

// The page's content as the runtime page hands it to its realm: the icons decoded by the module,
// the two faces registered, the clock icon's animation; the wall clock stands at 9:41.
std::string contentScript(int scale) {
  const std::string runtime = TARVO_BENCH_RUNTIME;
  const std::string icons = bytesLiteral(runtime + "/icons/apps.png");
  const std::string faces = bytesLiteral("/usr/share/fonts/opentype/tlwg/Loma.otf") + "," +
                            bytesLiteral("/usr/share/fonts/opentype/tlwg/Loma-Bold.otf");
  std::string lottie = readFile(runtime + "/icons/clock.json");
  std::string quoted = "'";
  for (char c : lottie) quoted += c == '\n' ? std::string("\\n") : c == '\'' ? std::string("\\'") : std::string(1, c);
  quoted += "'";
  return "var text = tarvoHomeText(m, mem, bindings, [" + faces +
         "]);"
         "var icons = ((bytes) => { var at = m._malloc(bytes.length);"
         "  new Uint8Array(mem(), at, bytes.length).set(bytes); var image = bindings.object._decodeImage(at, bytes.length);"
         "  m._free(at); if (!image) throw new Error('the icons did not decode'); return image; })(" +
         icons +
         ");"
         "if (m._tarvo_skottie_install(m.tarvo_skottie_abi()) !== 1) throw new Error('no Lottie player');"
         "var clock = bindings.object.MakeAnimation(" +
         quoted +
         ");"
         "if (!clock) throw new Error('the clock animation did not load');"
         "var content = { text: text, icons: icons, clock: clock, scale: " +
         std::to_string(scale) + ", now: () => new Date(2026, 0, 9, 9, 41).getTime() };";
}

// What a run of frames draws and how.
struct FrameOptions {
  // Every frame repaints the whole surface; pan: a drive scrolls the grid back and forth.
  bool fullFrames = false, pan = false;
  // shadows: the scene's tiles and dock cast their shadows; retain: the walk may record static
  // subtrees once and play them back on later frames.
  bool shadows = true, retain = false;
  // The demo scene's size (its 28 tiles and 4 dock icons unless given).
  int tiles = 28, dockIcons = 4;
  // content: the home screen with the page's content (tiles and dockIcons then go unused);
  // hosts: its grid's rows are compositor hosts, as the page has them; apps: how many apps its
  // grid holds (the page's 36 built-in ones when 0; more repeat their names and icons);
  // gridUnderDock: the grid's scroll view reaches the screen's foot, so that the grid scrolls
  // under the glass dock (the shipped layout ends it above the dots and the dock).
  bool content = false, hosts = true;
  int apps = 0;
  bool gridUnderDock = false;
  // The cross-frame caches, on as the program ships them: the raster keeping program colours,
  // filtered layers and retained coverage for later frames, and the glass's backdrop cache.
  // Off, every frame draws what it shows.
  bool caches = true;
  Screen screen = kPhone;
  // A script run after the frames are made and before the first frame.
  std::string setup;
};

// The module with the home screen on one wrapped surface; frame() runs the next frame 8.33 ms
// later and returns its status.
class HomeFrames {
 public:
  explicit HomeFrames(const FrameOptions& o)
      : buffer_(std::make_shared<std::vector<std::uint8_t>>(
            std::size_t(o.screen.pixelWidth()) * o.screen.pixelHeight() * 4, 0)),
        context_(JSGlobalContextCreate(nullptr)) {
    auto pixels = buffer_;
    const int width = o.screen.pixelWidth(), height = o.screen.pixelHeight();
    tarvo::render::raster::setSurfaceBufferSource([pixels, width, height](JSGlobalContextRef, std::uint32_t key) {
      if (key != kBufferKey) return tarvo::render::raster::WrappedBuffer{};
      return tarvo::render::raster::WrappedBuffer{pixels->data(), width, height, std::size_t(width) * 4, pixels};
    });
    JSObjectRef global = JSContextGetGlobalObject(context_);
    JSObjectRef native = JSObjectMake(context_, nullptr, nullptr);
    JSStringRef name = JSStringCreateWithUTF8CString("__native");
    JSObjectSetProperty(context_, global, name, native, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
    tarvo_aot::installAotWebAssembly(context_, native);
    // The binding runtime reads the names of registered classes as UTF-8.
    evaluate("__native.utf8Decode = (bytes) => decodeURIComponent(escape(String.fromCharCode.apply(null, bytes)));");
    evaluate(readFile(std::string(TARVO_BENCH_SCRIPTS) + "/render-bindings.js"));
    for (const char* script : {"/home-apps.js", "/home-layout.js", "/home-scene.js"})
      evaluate(readFile(std::string(TARVO_BENCH_RUNTIME) + script));
    evaluate(readFile(std::string(TARVO_BENCH_RUNTIME) + "/home-text.js"));
    // A steady clock in milliseconds for the stage breakdown.
    JSStringRef clockName = JSStringCreateWithUTF8CString("benchClock");
    JSObjectSetProperty(context_, global, clockName,
                        JSObjectMakeFunctionWithCallback(context_, clockName, &steadyMilliseconds),
                        kJSPropertyAttributeNone, nullptr);
    JSStringRelease(clockName);
    evaluate(
        "__native.utf8Encode = (text) => Uint8Array.from(unescape(encodeURIComponent(text)), (c) => c.charCodeAt(0));"
        "var scene = null;");
    evaluate(
        std::string(
            "var aot = __native.aot, module = aot.module('render'), bindings = __tarvoRenderBindings.create(), m;"
            "var presented = 0, presentAt = 0, walkEnd = 0;"
            "var stages = { layout: 0, walk: 0, recording: 0, raster: 0, present: 0, total: 0, frames: 0 };"
            "var given = { tarvo_bind: bindings.imports, env: { abort: () => { throw new Error('abort'); },"
            "  emscripten_notify_memory_growth: () => {},"
            "  tarvo_frame_present_js: () => { presented++; presentAt = benchClock(); return 1; },"
            // The module's trace probes: the begin probe answers the time, the end probe reports
            // the kind (7 layout, 8 the paint walk with its recording, 9 a script's picture
            // recording) and that start.
            "  _emscripten_asm_const_double: () => benchClock(),"
            "  _emscripten_asm_const_int: (code, signature, args) => { var v = new DataView(mem()), t = benchClock();"
            "    var kind = v.getInt32(args, true), start = v.getFloat64(args + 8, true);"
            "    if (kind === 7) stages.layout += t - start;"
            "    if (kind === 8) { stages.walk += t - start; walkEnd = t; }"
            "    if (kind === 9) stages.recording += t - start; return 0; },"
            // As the page does: the painted-image list emptied after each surface.
            "  tarvo_frame_painted_images_js: () => { var at = m._tarvo_walk_painted_images();"
            "    if (at) new Int32Array(mem(), at, 1)[0] = 0; },"
            "  tarvo_walk_leaf: (slot, x, y, w, h) => (scene ? scene.leaf(slot, w, h) : 0) },"
            "  wasi_snapshot_preview1: { fd_write: () => 0 } };"
            "for (var entry of JSON.parse(aot.imports(module))) {"
            "  if (entry.kind !== 'function') continue;"
            "  var group = given[entry.module] = given[entry.module] || {};"
            "  if (!(entry.name in group)) group[entry.name] = () => 0; }"
            "m = aot.instantiate(module, given); bindings.attach(m); m.___wasm_call_ctors();"
            "function mem() { return aot.memoryBuffer(m.memory); }") +
        (o.content ? contentScript(o.screen.scale) : "var content = null;") +
        "var size = { width: " + std::to_string(o.screen.width) + ", height: " + std::to_string(o.screen.height) +
        ", glassCache: " + flag(o.caches) + " };" +
        (o.content ? "scene = tarvoHomeScene(m, mem, Object.assign(size, { content: content, hosts: " + flag(o.hosts) +
                         ", gridUnderDock: " + flag(o.gridUnderDock) + ", apps: " + appsList(o.apps) + " }));"
                   : "scene = tarvoHomeScene(m, mem, Object.assign(size, { shadows: " + flag(o.shadows) + ", tiles: " +
                         std::to_string(o.tiles) + ", dockIcons: " + std::to_string(o.dockIcons) + " }));") +
        "var canvas = m._tarvo_frame_surface_wrap(1, " + std::to_string(width) + ", " + std::to_string(height) +
        ");"
        "if (!canvas) throw new Error('no surface');"
        "var frames = tarvoHomeFrames(m, mem, scene, { canvas: canvas, scale: " +
        std::to_string(o.screen.scale) + ", fullFrames: " + flag(o.fullFrames) + ", pan: " + flag(o.pan) +
        " });"
        "frames.surface()[14] = 2 | 0x10000" +
        (o.retain ? std::string(" | 0x100") : std::string()) + ";" + o.setup +
        // The home screen with content holds still between changes: its full frames are asked
        // for every time, and its scroll frames step by the drive's own 60 positions a second so
        // that each one moves the grid.
        std::string("var now = 0, still = ") + flag(o.content) +
        ";"
        "function frame() { now += still && !" +
        flag(o.fullFrames) +
        " ? 1000 / 60 : 1000 / 120;"
        "  if (still) frames.surface()[20] = 1;"
        "  var begin = benchClock(); walkEnd = begin; var status = frames.step(now), end = benchClock();"
        "  if (status === 9) { stages.frames++; stages.total += end - begin; stages.raster += presentAt - walkEnd;"
        "    stages.present += end - presentAt; }"
        "  return status; }"
        // Milliseconds a frame of each stage since the last call (and starts again).
        "function stageTimes() { var n = Math.max(1, stages.frames), out = {};"
        "  for (var k of ['layout', 'walk', 'recording', 'raster', 'present', 'total']) out[k] = stages[k] / n;"
        "  stages = { layout: 0, walk: 0, recording: 0, raster: 0, present: 0, total: 0, frames: 0 };"
        "  return JSON.stringify(out); }"
        "function census(i) { return new Float64Array(mem(), m._tarvo_walk_retained_census(), 16)[i]; }"
        "if (frame() !== 9) throw new Error('the first frame did not present');");
    // The module's device was made with the instance; from the second frame on it keeps nothing
    // when the caches are off (the first frame's results are never taken back then).
    if (!o.caches && tarvo::render::raster::setKeepsDrawResults(context_, false) == 0)
      throw std::runtime_error("the module's raster device was not found to turn its caches off");
  }
  ~HomeFrames() {
    tarvo_aot::dropAotRealm(context_);
    JSGlobalContextRelease(context_);
    tarvo::render::raster::setSurfaceBufferSource(nullptr);
  }

  int frame() { return static_cast<int>(JSValueToNumber(context_, evaluate("frame()"), nullptr)); }
  // The engine's heap capacity in bytes (blocks held, live or not, plus memory reported by
  // objects such as the module's memory buffer).
  double heapCapacity() {
    JSObjectRef statistics = JSGetMemoryUsageStatistics(context_);
    JSStringRef name = JSStringCreateWithUTF8CString("heapCapacity");
    const double bytes = JSValueToNumber(context_, JSObjectGetProperty(context_, statistics, name, nullptr), nullptr);
    JSStringRelease(name);
    return bytes;
  }
  void collect() { JSSynchronousGarbageCollectForDebugging(context_); }
  // The size of the module's linear memory in bytes.
  double moduleBytes() { return JSValueToNumber(context_, evaluate("mem().byteLength"), nullptr); }
  // A thousand frames in one call, so that only the frames' own script runs.
  int thousandFrames() {
    return static_cast<int>(JSValueToNumber(
        context_,
        evaluate("(() => { let n = 0; for (let i = 0; i < 1000; ++i) n += frame() === 9 ? 1 : 0; return n; })()"),
        nullptr));
  }
  int nodes() { return static_cast<int>(JSValueToNumber(context_, evaluate("scene.nodes"), nullptr)); }
  // The dock's pixels as the last frame left them (rows of the buffer), empty without content.
  std::vector<std::uint8_t> dockPixels() {
    const auto box = [&](int i) {
      return JSValueToNumber(
          context_, evaluate("scene.layout() ? scene.layout().dock[" + std::to_string(i) + "] * " + scaleOf() + " : 0"),
          nullptr);
    };
    const int x = int(box(0)), y = int(box(1)), w = int(box(2)), h = int(box(3)), stride = pixelWidth();
    std::vector<std::uint8_t> pixels;
    for (int row = y; row < y + h && w > 0; ++row) {
      const std::uint8_t* at = buffer_->data() + (std::size_t(row) * stride + x) * 4;
      pixels.insert(pixels.end(), at, at + std::size_t(w) * 4);
    }
    return pixels;
  }
  // The frames' stage times since the last call, ms a frame, as "layout walk recording raster
  // present total".
  std::vector<double> stageTimes() {
    JSValueRef text = evaluate(
        "(() => { var t = JSON.parse(stageTimes()); return [t.layout, t.walk, t.recording,"
        " t.raster, t.present, t.total].join(' '); })()");
    JSStringRef string = JSValueToStringCopy(context_, text, nullptr);
    std::string line(JSStringGetMaximumUTF8CStringSize(string), '\0');
    line.resize(JSStringGetUTF8CString(string, line.data(), line.size()) - 1);
    JSStringRelease(string);
    std::vector<double> times;
    std::istringstream in(line);
    for (double t; in >> t;) times.push_back(t);
    return times;
  }
  // A slot of the last walk's census (1 records made, 2 pictures played).
  double census(int slot) {
    return JSValueToNumber(context_, evaluate("census(" + std::to_string(slot) + ")"), nullptr);
  }

 private:
  JSValueRef evaluate(const std::string& script) {
    JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(context_, source, nullptr, nullptr, 1, &exception);
    JSStringRelease(source);
    if (exception) {
      JSStringRef text = JSValueToStringCopy(context_, exception, nullptr);
      std::string message(JSStringGetMaximumUTF8CStringSize(text), '\0');
      message.resize(JSStringGetUTF8CString(text, message.data(), message.size()) - 1);
      JSStringRelease(text);
      throw std::runtime_error(message);
    }
    return result;
  }

  std::string scaleOf() {
    return std::to_string(int(JSValueToNumber(context_, evaluate("frames.surface()[11]"), nullptr)));
  }
  int pixelWidth() { return int(JSValueToNumber(context_, evaluate("frames.surface()[9]"), nullptr)); }
  static std::string flag(bool on) { return on ? "true" : "false"; }
  // The grid's apps as the scene takes them: the built-in ones over and over, or null for the
  // page's own list.
  static std::string appsList(int apps) {
    if (apps <= 0) return "null";
    return "Array.from({ length: " + std::to_string(apps) +
           " }, (_, i) => ({ name: tarvoHomeApps.builtIn[i % tarvoHomeApps.builtIn.length] }))";
  }

  std::shared_ptr<std::vector<std::uint8_t>> buffer_;
  JSGlobalContextRef context_;
};

void reportBudget(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["budget_share"] = benchmark::Counter(double(state.iterations()) * kBudgetMs / 1000.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The raster's thread count for the frames made while it lives: the device reads the setting
// when the module is instantiated.
class RasterThreads {
 public:
  explicit RasterThreads(int threads) { setenv("TARVO_RASTER_THREADS", std::to_string(threads).c_str(), 1); }
  ~RasterThreads() { unsetenv("TARVO_RASTER_THREADS"); }
  RasterThreads(const RasterThreads&) = delete;
  RasterThreads& operator=(const RasterThreads&) = delete;
};

int poolThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

// The thread counts every frame kind runs with: one, and the pool on every core.
void frameRows(benchmark::internal::Benchmark* bench) {
  bench->ArgName("threads")->Arg(1)->Arg(poolThreads())->Unit(benchmark::kMillisecond)->UseRealTime();
}
// The scroll rows: the phone with the page's apps, the tablet with 112 and 448, each on one thread
// and the pool.
void scrollRows(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"tablet", "apps", "threads"});
  for (const auto& [tablet, apps] : {std::pair{0, 36}, std::pair{1, 112}, std::pair{1, 448}})
    for (int threads : {1, poolThreads()}) bench->Args({tablet, apps, threads});
  bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

void runFrames(benchmark::State& state, const FrameOptions& options, int threadCount) {
  RasterThreads threads(threadCount);
  HomeFrames frames(options);
  if (options.retain) {
    // The static tiles are recorded on the first walk and played back from the second.
    frames.frame();
    if (!(frames.census(2) > 0)) {
      state.SkipWithError("no retained picture was played");
      return;
    }
  }
  frames.stageTimes();
  int painted = 0;
  for (auto _ : state) painted += frames.frame() == 9 ? 1 : 0;
  if (painted != static_cast<int>(state.iterations())) state.SkipWithError("a frame did not present");
  reportBudget(state);
  {
    // Where a frame's time goes: layout and the paint walk (with the walk's own recording of
    // retained pictures) from the module's trace probes; the pictures the scene's script records
    // on the module's recorders (the time, the card, the animated icon) from theirs; raster from
    // the walk's end to the present call, present from there to the frame call's return; the
    // rest of the frame the scene's own script. Glass, where the scene has any, is drawn by the
    // walk; a glass that takes a backdrop snapshot rasterises every draw before it there and
    // then, so that raster counts in walk_ms, not raster_ms.
    const auto times = frames.stageTimes();
    const char* names[] = {"layout_ms", "walk_ms", "recording_ms", "raster_ms", "present_ms"};
    double staged = 0;
    for (std::size_t i = 0; i < 5 && i < times.size(); ++i) {
      state.counters[names[i]] = times[i];
      staged += times[i];
    }
    if (times.size() == 6) state.counters["script_ms"] = times[5] - staged;
  }
  if (options.content && !options.fullFrames) {
    // Of 20 more frames, those that changed the dock's pixels (none where its backdrop holds
    // still): that the row draws the glass it says it does.
    int changed = 0;
    for (int i = 0; i < 20; ++i) {
      const std::vector<std::uint8_t> before = frames.dockPixels();
      frames.frame();
      changed += frames.dockPixels() != before ? 1 : 0;
    }
    state.counters["dock_changed_of_20"] = changed;
  }
}

// The rows' options. Rows run with every cross-frame cache off unless their name says what they
// replay ("WithCaches": the caches on, as the program ships them; "Retained", "MotionCache"); each
// such row stands beside its twin without.
FrameOptions demo(bool fullFrames, bool pan, bool shadows = true) {
  FrameOptions o;
  o.fullFrames = fullFrames, o.pan = pan, o.shadows = shadows, o.caches = false;
  return o;
}
FrameOptions withCaches(FrameOptions o) {
  o.caches = true;
  return o;
}
FrameOptions homeScreen(bool fullFrames, bool pan) {
  FrameOptions o = demo(fullFrames, pan);
  o.content = true;
  return o;
}

// The rows of one thread count (range 0).
void runRow(benchmark::State& state, const FrameOptions& options) {
  runFrames(state, options, static_cast<int>(state.range(0)));
}

// Every frame repaints the whole screen, as the demo in the window does.
void BM_HomeFrameFull(benchmark::State& state) { runRow(state, demo(true, false)); }
// The same full frames as shipped: shadows' filtered layers taken back from the frame before.
void BM_HomeFrameRepaintWithCaches(benchmark::State& state) { runRow(state, withCaches(demo(true, false))); }
// The same full frames with the static tiles retained: recorded once, then played back (and the
// raster's caches on).
void BM_HomeFrameFullRetained(benchmark::State& state) {
  FrameOptions o = withCaches(demo(true, false));
  o.retain = true;
  runRow(state, o);
}
// Only the damage: the springing tile's old and new place.
void BM_HomeFrameDamageOnly(benchmark::State& state) { runRow(state, demo(false, false)); }
// Damage of a panning grid: the scroll view and the tile.
void BM_HomeFramePanning(benchmark::State& state) { runRow(state, demo(false, true)); }

// The home screen with its content: every frame repainted whole, and the grid scrolling (its
// damage: the scroll view, and the clock icon's animation). A whole frame damages the whole
// surface (the surface record's force-full slot) over content that stays as it was: the walk
// draws every node again (nothing retained). With the caches on, as shipped, the dock's glass
// keeps its blurred, sharp and narrow backdrop views (its cache entry is damaged, but its
// backdrop signature, which nothing behind the dock changes, still matches) and the raster takes
// the program's colours back from the frame before when every input they are made from (the
// views' pixels, the uniforms, the placement) is the same, as it is here: that row replays the
// glass rather than drawing it. Off, every frame captures, blurs and shades the glass afresh.
void BM_HomeScreenFull(benchmark::State& state) { runRow(state, homeScreen(true, false)); }
void BM_HomeScreenRepaintWithCaches(benchmark::State& state) { runRow(state, withCaches(homeScreen(true, false))); }

// The grid scrolling on a phone (390 x 844 points at scale 3, the page's 36 apps) or a tablet
// (820 x 1180 at scale 2, 112 or 448 apps: its nine columns hold the page's 36 in four rows,
// which fit its view and never scroll): range 0 the tablet, 1 the apps, 2 the threads. In the
// shipped layout the grid's view ends above the page dots and the dock, so the dock's backdrop
// never changes while the grid scrolls; under the dock the grid passes behind the glass and the
// backdrop changes every frame, as in an app whose content scrolls under a glass bar.
FrameOptions scrolling(benchmark::State& state, bool underDock) {
  FrameOptions o = homeScreen(false, true);
  o.screen = state.range(0) ? kTablet : kPhone;
  o.apps = static_cast<int>(state.range(1));
  o.gridUnderDock = underDock;
  return o;
}
void runScroll(benchmark::State& state, FrameOptions o) { runFrames(state, o, static_cast<int>(state.range(2))); }
void BM_HomeScreenScroll(benchmark::State& state) { runScroll(state, scrolling(state, false)); }
void BM_HomeScreenScrollWithCaches(benchmark::State& state) { runScroll(state, withCaches(scrolling(state, false))); }
void BM_HomeScreenScrollUnderDock(benchmark::State& state) { runScroll(state, scrolling(state, true)); }
void BM_HomeScreenScrollUnderDockWithCaches(benchmark::State& state) {
  runScroll(state, withCaches(scrolling(state, true)));
}
// Reference: the same scroll drawn the way moving content may be drawn instead: a time-driven
// walk (0x8000) that retains static subtrees (0x100) and draws the moved ones from motion images
// (a 256 MiB motion budget; the host configuration only gives the images their 4,096-pixel edge
// and leaves host images off, as the page has them), the raster's caches on.
void BM_HomeScreenScrollMotionCache(benchmark::State& state) {
  FrameOptions o = withCaches(homeScreen(false, true));
  o.setup =
      "frames.surface()[14] = 2 | 0x10000 | 0x8000 | 0x100; m._tarvo_layer_motion_configure(256 * 1024 * 1024);"
      "m._tarvo_host_configure(0, 0, 0, 4096, 0, 2 * 1024 * 1024);";
  runRow(state, o);
}
// Reference: the same scroll with the grid's rows as plain boxes instead of hosts.
void BM_HomeScreenScrollPlainRows(benchmark::State& state) {
  FrameOptions o = homeScreen(false, true);
  o.hosts = false;
  runRow(state, o);
}

// Reference: the same scene without its shadows, so shadows are priced against the boxes they
// decorate.
void BM_HomeFrameFullNoShadows(benchmark::State& state) { runRow(state, demo(true, false, false)); }
void BM_HomeFrameDamageOnlyNoShadows(benchmark::State& state) { runRow(state, demo(false, false, false)); }
void BM_HomeFramePanningNoShadows(benchmark::State& state) { runRow(state, demo(false, true, false)); }

// Scene-size scaling: full repaints of scenes of 10 to 5,000 nodes (the grid's tiles grow; the
// 10-node scene keeps one tile and three dock icons).
void BM_HomeFrameFullNodes(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  RasterThreads threads(static_cast<int>(state.range(1)));
  const bool smallest = nodes <= 10;
  FrameOptions o = demo(true, false);
  o.tiles = smallest ? 1 : nodes - 10, o.dockIcons = smallest ? 3 : 4;
  HomeFrames frames(o);
  if (frames.nodes() != nodes) {
    state.SkipWithError(("the scene has " + std::to_string(frames.nodes()) + " nodes").c_str());
    return;
  }
  int painted = 0;
  for (auto _ : state) painted += frames.frame() == 9 ? 1 : 0;
  if (painted != static_cast<int>(state.iterations())) state.SkipWithError("a frame did not present");
  reportBudget(state);
}

double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * 4096;
}

// Memory while the home screen animates: 6,000 damage-only frames after 1,000 to settle; the
// growth of the engine's heap capacity, of the module's linear memory and of resident memory per
// 1,000 frames. "collect" runs a full collection after every 1,000 frames, the reference;
// "content" runs the home screen with the page's content (its still frames redraw the clock). The
// caches are on, as shipped: what they hold is part of what grows, or must not.
void BM_HomeFrameHeapGrowth(benchmark::State& state) {
  const bool collect = state.range(0) != 0;
  RasterThreads threads(4);
  FrameOptions o = withCaches(demo(false, false));
  o.content = state.range(1) != 0;
  HomeFrames frames(o);
  frames.thousandFrames();
  double heapGrowth = 0, moduleGrowth = 0, residentGrowth = 0;
  for (auto _ : state) {
    const double heap0 = frames.heapCapacity(), module0 = frames.moduleBytes(), resident0 = residentBytes();
    for (int round = 0; round < 6; ++round) {
      if (frames.thousandFrames() != 1000) state.SkipWithError("a frame did not present");
      if (collect) frames.collect();
    }
    heapGrowth += (frames.heapCapacity() - heap0) / 6;
    moduleGrowth += (frames.moduleBytes() - module0) / 6;
    residentGrowth += (residentBytes() - resident0) / 6;
  }
  state.counters["heap_growth_per_1000"] = benchmark::Counter(
      heapGrowth / double(state.iterations()), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  state.counters["module_growth_per_1000"] = benchmark::Counter(
      moduleGrowth / double(state.iterations()), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  state.counters["rss_growth_per_1000"] = benchmark::Counter(
      residentGrowth / double(state.iterations()), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

// Reference: clearing the same 1170 × 2532 buffer once.
void BM_ReferenceClearSurface(benchmark::State& state) {
  std::vector<std::uint8_t> buffer(std::size_t(kWidth) * kHeight * 4);
  std::uint8_t value = 0;
  for (auto _ : state) {
    std::memset(buffer.data(), ++value, buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  reportBudget(state);
}

BENCHMARK(BM_HomeFrameFull)->Apply(frameRows);
BENCHMARK(BM_HomeFrameRepaintWithCaches)->Apply(frameRows);
BENCHMARK(BM_HomeFrameFullRetained)->Apply(frameRows);
BENCHMARK(BM_HomeFrameDamageOnly)->Apply(frameRows);
BENCHMARK(BM_HomeFramePanning)->Apply(frameRows);
BENCHMARK(BM_HomeScreenFull)->Apply(frameRows);
BENCHMARK(BM_HomeScreenRepaintWithCaches)->Apply(frameRows);
BENCHMARK(BM_HomeScreenScroll)->Apply(scrollRows);
BENCHMARK(BM_HomeScreenScrollWithCaches)->Apply(scrollRows);
BENCHMARK(BM_HomeScreenScrollUnderDock)->Apply(scrollRows);
BENCHMARK(BM_HomeScreenScrollUnderDockWithCaches)->Apply(scrollRows);
BENCHMARK(BM_HomeScreenScrollMotionCache)->Apply(frameRows);
BENCHMARK(BM_HomeScreenScrollPlainRows)->Apply(frameRows);
BENCHMARK(BM_HomeFrameFullNoShadows)->Apply(frameRows);
BENCHMARK(BM_HomeFrameDamageOnlyNoShadows)->Apply(frameRows);
BENCHMARK(BM_HomeFramePanningNoShadows)->Apply(frameRows);
BENCHMARK(BM_HomeFrameHeapGrowth)
    ->ArgNames({"collect", "content"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_HomeFrameFullNodes)
    ->ArgNames({"nodes", "threads"})
    ->ArgsProduct({{10, 100, 1000, 5000}, {1, poolThreads()}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReferenceClearSurface)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
