// WebGPU canvas frames shown in the window: frames per second of a 390 × 844 canvas context
// cleared on the GPU, presented into its native surface, committed across a realm channel and
// copied by the layer host; beside it, the same trip for a frame written on the CPU, measured in
// the same run as the reference.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "hosted_contents.h"
#include "realm/host/canvas_layer_hooks.h"
#include "realm/surfaces/layer_commit.h"
#include "realm/surfaces/surface_tree_adapter.h"
#include "realm/surfaces/tarvo_surfaces.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/webgpu/web_gpu.h"
#include "bench_exit.h"

using namespace tarvo;

namespace {

constexpr uint32_t kWidth = 390, kHeight = 844;

const char* kLayout = R"([{"id":1,"visible":true,"x":0,"y":0,"width":390,"height":844,
  "clip":{"x":0,"y":0,"width":390,"height":844},"order":1,"opacity":1,"radius":[0,0,0,0]}])";

// The realm process's half: a surface tree with one layer.
struct Surfaces {
  std::shared_ptr<realm::Layer> root = std::make_shared<realm::Layer>();
  std::shared_ptr<realm::TarvoSurfaces> surfaces = realm::TarvoSurfaces::create(
      root, [] { return 1.0; }, [](std::function<void()>) {});
  std::shared_ptr<realm::SurfaceTree> tree = realm::makeSurfaceTree(surfaces);
  std::shared_ptr<realm::SurfaceLayerHandle> handle = tree->add(1);
  std::shared_ptr<realm::TarvoSurfaceLayer> layer = realm::surfaceLayerOf(handle);

  Surfaces() {
    dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(10));
    surfaces->layout(kLayout);
  }
};

// The desktop's half: commits over a socket pair into the layer host's contents.
struct Channel {
  realm::LayerCommitWriter writer;
  layers::HostedContents contents;
  uint64_t received = 0, sent = 0;
  std::shared_ptr<realm::TarvoChannel> sender, receiver;

  Channel() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    sender = realm::TarvoChannel::create(fds[0], realm::TarvoChannel::Handler{});
    receiver = realm::TarvoChannel::create(
        fds[1],
        [this](const realm::TarvoChannel::Message& m, realm::TarvoChannel::Reply, realm::TarvoChannel::Descriptors d) {
          if (auto commit = realm::readLayerCommit(m)) contents.apply(*commit, std::move(d));
          ++received;
        });
  }
  ~Channel() {
    sender->close();
    receiver->close();
  }
  bool carry(realm::Layer& root) {
    realm::LayerCommit commit = writer.write(1, root);
    sender->send(commit.message, commit.descriptors);
    ++sent;
    return dispatch::runMainUntil([&] { return received == sent; }, std::chrono::milliseconds(5000));
  }
};

// A script context with WebGPU whose completions run when `pump` is called.
struct GpuRealm {
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  std::shared_ptr<std::pair<std::mutex, std::deque<webgpu::CompletionBlock>>> queue =
      std::make_shared<std::pair<std::mutex, std::deque<webgpu::CompletionBlock>>>();

  GpuRealm() {
    JSValueRef gpu = webgpu::installWebGpu(context, [queue = queue](webgpu::CompletionBlock block) {
      std::lock_guard lock(queue->first);
      queue->second.push_back(std::move(block));
    });
    JSStringRef name = JSStringCreateWithUTF8CString("gpu");
    JSObjectSetProperty(context, JSContextGetGlobalObject(context), name, gpu, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(name);
  }
  ~GpuRealm() {
    webgpu::closeWebGpu(context);
    JSGlobalContextRelease(context);
  }
  JSValueRef evaluate(const char* script) {
    JSStringRef text = JSStringCreateWithUTF8CString(script);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(context, text, nullptr, nullptr, 1, &exception);
    JSStringRelease(text);
    return exception ? nullptr : result;
  }
  void pump() {
    for (;;) {
      webgpu::CompletionBlock block;
      {
        std::lock_guard lock(queue->first);
        if (queue->second.empty()) break;
        block = std::move(queue->second.front());
        queue->second.pop_front();
      }
      block();
    }
    webgpu::processWebGpuEvents();
    evaluate("0");  // lets promise jobs run
  }
  bool until(const char* condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pump();
      JSValueRef value = evaluate(condition);
      if (value && JSValueToBoolean(context, value)) return true;
    }
    return false;
  }
};

// GPU clear → present into the surface → commit → layer host, one frame each.
void BM_WebGpuCanvasFramesToLayerHost(benchmark::State& state) {
  Surfaces surfaces;
  Channel channel;
  GpuRealm realm;
  realm::RealmExtensions hooks;
  realm::addCanvasLayerHooks(hooks);
  JSValueRef canvas = hooks.canvasContextForLayer(realm.context, surfaces.handle, kWidth, kHeight);
  JSStringRef name = JSStringCreateWithUTF8CString("canvas");
  JSObjectSetProperty(realm.context, JSContextGetGlobalObject(realm.context), name, canvas, kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(name);
  realm.evaluate(R"(globalThis.ready = false;
    gpu.requestAdapter().then(a => a.requestDevice()).then(device => {
      globalThis.device = device;
      canvas.configure({device});
      globalThis.frame = shade => {
        const encoder = device.createCommandEncoder();
        encoder.beginRenderPass({colorAttachments: [{view: canvas.getCurrentTexture().createView(), loadOp: 'clear',
                                 storeOp: 'store', clearValue: {r: shade, g: 1 - shade, b: 0.5, a: 1}}]}).end();
        device.queue.submit([encoder.finish()]);
      };
      ready = true;
    });)");
  if (!realm.until("ready")) {
    state.SkipWithError("no WebGPU device (is VK_ICD_FILENAMES set to the lavapipe driver?)");
    return;
  }
  uint64_t frames = 0;
  for (auto _ : state) {
    const int64_t shown = surfaces.layer->version();
    realm.evaluate(frames % 2 ? "frame(1)" : "frame(0)");
    hooks.presentCanvasContexts(realm.context);
    // The present waits on a map that Dawn answers through the realm's wake (a block handed to
    // the completion sink from another thread), so the wait runs those blocks as a realm would.
    const auto written = [&] {
      realm.pump();
      return surfaces.layer->version() > shown;
    };
    if (!dispatch::runMainUntil(written, std::chrono::milliseconds(5000))) {
      state.SkipWithError("a presented frame was never written");
      return;
    }
    channel.carry(*surfaces.root);
    ++frames;
  }
  state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WebGpuCanvasFramesToLayerHost)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: the same trip for a frame written into the drawable on the CPU.
void BM_CpuFramesToLayerHost(benchmark::State& state) {
  Surfaces surfaces;
  Channel channel;
  surfaces.layer->setDrawableSize(kWidth, kHeight);
  uint64_t frames = 0;
  for (auto _ : state) {
    auto drawable = surfaces.layer->nextDrawable();
    if (drawable) std::memset(drawable->texture->data(), int(frames), drawable->texture->byteSize());
    drawable.reset();
    surfaces.layer->presenting()();
    channel.carry(*surfaces.root);
    ++frames;
  }
  state.counters["frames_per_second"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CpuFramesToLayerHost)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TARVO_BENCHMARK_MAIN()
