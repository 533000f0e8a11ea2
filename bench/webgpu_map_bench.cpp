// The WebGPU buffer map round trip in a realm: copy 256 bytes into a mappable buffer, submit,
// await mapAsync for reading, read the range, unmap; 100 per run. The reference is Node's
// `webgpu` package (Dawn) on the same steps (webgpu_map_reference.mjs): a node process serving
// rounds runs one after each of ours, on the same Vulkan driver (Mesa's lavapipe, which the
// bench names itself when VK_ICD_FILENAMES is unset). Each side's figure is its median round;
// the counters give both, per round trip, and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_exit.h"
#include "idle_realm_stage.h"
#include "interleaved_rounds.h"
#include "js/EngineMainThread.h"
#include "reference_rounds.h"
#include "realm/host/page_messages.h"
#include "realm/host/tarvo_realm_host.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/webgpu/web_gpu.h"

namespace {

using namespace tarvo::realm;
using tarvo::bench::IdleStage;
using namespace std::chrono_literals;

constexpr int kRoundTrips = 100;

// Counts the realm's notes ("ready", "done", or an error's text), which reach the page
// through `tell` on the realm's thread. The bench waits for them on a condition of its own
// rather than by turning the main context: a waiting main context is woken after every realm
// task, which no realm process pays for.
class CountingPage final : public TarvoRealmPage {
 public:
  void tell(const std::optional<std::string>&, const std::string&, const std::optional<nlohmann::json>& args) override {
    {
      std::lock_guard lock(mutex_);
      if (args && args->contains("j")) last_ = (*args)["j"].get<std::string>();
      ++told_;
    }
    changed_.notify_all();
  }
  void afterPageUpdates(std::function<void()> callback) override { callback(); }
  void realmsLost() override {}

  int told() {
    std::lock_guard lock(mutex_);
    return told_;
  }
  std::string lastNote() {
    std::lock_guard lock(mutex_);
    return last_;
  }
  // Waits for the count of notes; false on timeout or when the last note is an error.
  bool waitFor(int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return told_ >= count; }) && last_.rfind("error", 0) != 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int told_ = 0;
  std::string last_;
};

const char* kScript = R"(
  const note = (text) => __native.post('m', 0, JSON.stringify(text));
  (async () => {
    const adapter = await __native.gpu.requestAdapter();
    const device = await adapter.requestDevice();
    const source = device.createBuffer({size: 256, usage: 4 | 8});  // COPY_SRC | COPY_DST
    device.queue.writeBuffer(source, 0, new Uint32Array(64).fill(7));
    const readback = device.createBuffer({size: 256, usage: 1 | 8});  // MAP_READ | COPY_DST
    globalThis.roundTrips = async (n) => {
      let sum = 0;
      for (let i = 0; i < n; i++) {
        const encoder = device.createCommandEncoder();
        encoder.copyBufferToBuffer(source, 0, readback, 0, 256);
        device.queue.submit([encoder.finish()]);
        await readback.mapAsync(1);  // READ
        sum += new Uint32Array(readback.getMappedRange())[0];
        readback.unmap();
      }
      if (sum !== 7 * n) throw new Error('read ' + sum);
    };
    await roundTrips(10);
    note('ready');
  })().catch((e) => note('error: ' + e.message));
  globalThis.run = (n) => roundTrips(n).then(() => note('done'), (e) => note('error: ' + e.message));
)";

std::string inlineScript(const std::string& source) {
  std::string url = "data:text/javascript,";
  for (unsigned char c : source) {
    if (std::isalnum(c)) {
      url += char(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

RealmExtensions webGpuExtensions() {
  RealmExtensions hooks;
  hooks.installWebGpu = tarvo::webgpu::installWebGpu;
  hooks.closeWebGpu = tarvo::webgpu::closeWebGpu;
  hooks.tickWebGpuDevices = tarvo::webgpu::tickWebGpuDevices;
  hooks.processWebGpuEvents = tarvo::webgpu::processWebGpuEvents;
  hooks.pollWebGpuAnswers = tarvo::webgpu::pollWebGpuAnswers;
  return withRealmServices(std::move(hooks));
}

// The Vulkan driver both sides run on: the one named, or the lavapipe the tests use. Named
// before any Dawn instance is made, and inherited by the node reference.
bool chooseVulkanDriver(std::string& problem) {
  if (!std::getenv("VK_ICD_FILENAMES")) {
    const std::string lavapipe = std::string(TARVO_THIRD_PARTY) + "/mesa25/lvp_icd.json";
    if (!std::filesystem::exists(lavapipe)) {
      problem = "no Vulkan driver: set VK_ICD_FILENAMES, or set up " + lavapipe + " with tools/setup";
      return false;
    }
    setenv("VK_ICD_FILENAMES", lavapipe.c_str(), 0);
  }
  setenv("EGL_PLATFORM", "surfaceless", 0);
  return true;
}

void BM_WebGpuMapRoundTrip(benchmark::State& state) {
  std::string problem;
  if (!chooseVulkanDriver(problem)) {
    state.SkipWithError(problem.c_str());
    return;
  }
  // As in the realm process: the engine's collector checks memory pressure on its main thread,
  // which it crashes without once a realm has collected enough.
  tarvo::js::makeThisTheEngineMainThread();
  tarvo::bench::ReferenceRounds node({TARVO_BENCH_MAP_REFERENCE, "serve"}, TARVO_THIRD_PARTY);
  if (!node.ready()) {
    state.SkipWithError("the node reference (webgpu_map_reference.mjs serve) did not start");
    return;
  }
  auto page = std::make_shared<CountingPage>();
  auto host = TarvoRealmHost::create(page, std::make_shared<IdleStage>(), TARVO_REALM_SCRIPTS, webGpuExtensions());
  auto realm = host->startRealm(inlineScript(kScript), "bench gpu", nullptr, "bench", "null", 1);
  // Starting needs the main context turned; the measured runs do not.
  const bool started =
      tarvo::dispatch::runMainUntil([&] { return page->told() >= 1; }, 60s) && page->lastNote().rfind("error", 0) != 0;
  if (!started) {
    state.SkipWithError(("the realm found no device: " + page->lastNote()).c_str());
  } else {
    std::vector<double> ours, reference;
    for (auto _ : state) {
      const int before = page->told();
      const auto began = std::chrono::steady_clock::now();
      performOnRealm(realm, [realm] { realm->context->evaluate("run(" + std::to_string(kRoundTrips) + ")"); });
      if (!page->waitFor(before + 1, 60s)) {
        state.SkipWithError(("the round trips did not finish: " + page->lastNote()).c_str());
        break;
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
      state.SetIterationTime(ms / 1000);
      ours.push_back(ms / kRoundTrips);
      auto round = node.ask(std::to_string(kRoundTrips), 1);
      if (!round) {
        state.SkipWithError("the node reference stopped answering");
        break;
      }
      reference.push_back(round->front() / kRoundTrips);
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
    if (!ours.empty() && ours.size() == reference.size()) {
      state.counters["ours_ms"] = tarvo::bench::median(ours);
      state.counters["node_ms"] = tarvo::bench::median(reference);
      state.counters["ratio"] = tarvo::bench::median(ours) / tarvo::bench::median(reference);
    }
  }
  host->stopRealm(realm);
  tarvo::dispatch::runMainUntil([&] { return realm->waitEnded(0ms); }, 30s);
  host->close();
}
// Our rounds alone are timed; the reference's run between them.
BENCHMARK(BM_WebGpuMapRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

TARVO_BENCHMARK_MAIN()
