// The WebGPU buffer map round trip in a realm: copy 256 bytes into a mappable buffer, submit,
// await mapAsync for reading, read the range, unmap; 100 per run. The reference is Node's
// `webgpu` package (Dawn) on the same steps (webgpu_map_reference.mjs, run with node).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench_exit.h"
#include "idle_realm_stage.h"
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
// through `tell`.
class CountingPage final : public TarvoRealmPage {
 public:
  void tell(const std::optional<std::string>&, const std::string&, const std::optional<nlohmann::json>& args) override {
    if (args && args->contains("j")) {
      std::lock_guard lock(mutex);
      last = (*args)["j"].get<std::string>();
    }
    told.fetch_add(1);
    tarvo::dispatch::wakeMainWaiters();
  }
  void afterPageUpdates(std::function<void()> callback) override { callback(); }
  void realmsLost() override {}
  std::string lastNote() {
    std::lock_guard lock(mutex);
    return last;
  }
  std::atomic<int> told{0};
  std::mutex mutex;
  std::string last;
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
  return withRealmServices(std::move(hooks));
}

void BM_WebGpuMapRoundTrip(benchmark::State& state) {
  auto page = std::make_shared<CountingPage>();
  auto host = TarvoRealmHost::create(page, std::make_shared<IdleStage>(), TARVO_REALM_SCRIPTS, webGpuExtensions());
  auto realm = host->startRealm(inlineScript(kScript), "bench gpu", nullptr, "bench", "null", 1);
  auto waitForNote = [&](int count) {
    return tarvo::dispatch::runMainUntil([&] { return page->told.load() >= count; }, 60s) &&
           page->lastNote().rfind("error", 0) != 0;
  };
  if (!waitForNote(1)) {
    state.SkipWithError(("the realm found no device: " + page->lastNote()).c_str());
  } else {
    for (auto _ : state) {
      const int before = page->told.load();
      performOnRealm(realm, [realm] { realm->context->evaluate("run(" + std::to_string(kRoundTrips) + ")"); });
      if (!waitForNote(before + 1)) {
        state.SkipWithError(("the round trips did not finish: " + page->lastNote()).c_str());
        break;
      }
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
  }
  host->stopRealm(realm);
  tarvo::dispatch::runMainUntil([&] { return realm->waitEnded(0ms); }, 30s);
  host->close();
}
BENCHMARK(BM_WebGpuMapRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

TARVO_BENCHMARK_MAIN()
