// Realm start-up (start to the first task on the new realm's thread) and the cost of
// calls from realm script into native functions; each beside a reference taken inside
// the realm in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>

#include "realm/host/tarvo_realm_host.h"
#include "tarvo/dispatch/queue.h"
#include "bench_exit.h"
#include "idle_realm_stage.h"

namespace {

using namespace tarvo::realm;
using tarvo::bench::IdleStage;
using namespace std::chrono_literals;

class QuietPage final : public TarvoRealmPage {
 public:
  void tell(const std::optional<std::string>&, const std::string&, const std::optional<nlohmann::json>&) override {}
  void afterPageUpdates(std::function<void()> callback) override { callback(); }
  void realmsLost() override {}
};

std::shared_ptr<TarvoRealmHost> makeHost() {
  return TarvoRealmHost::create(std::make_shared<QuietPage>(), std::make_shared<IdleStage>(), TARVO_REALM_SCRIPTS);
}

// Runs `work` as a task on the realm and waits for it, turning the main context meanwhile.
void runOn(const std::shared_ptr<Realm>& realm, std::function<void()> work) {
  std::atomic<bool> done{false};
  performOnRealm(realm, [&] {
    work();
    done = true;
  });
  tarvo::dispatch::runMainUntil([&] { return done.load(); }, 30s);
}

void stopAndWait(TarvoRealmHost& host, const std::shared_ptr<Realm>& realm) {
  host.stopRealm(realm);
  tarvo::dispatch::runMainUntil([&] { return realm->waitEnded(0ms); }, 30s);
}

// Reference: when the first task began on the realm's thread, taken inside it; the
// figure itself is when the waiting main thread saw it finish.
void BM_RealmStartToFirstTask(benchmark::State& state) {
  auto host = makeHost();
  double firstTaskRanMs = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto realm = host->startRealm("data:text/javascript,", "bench worker", nullptr, "bench", "null", 1);
    runOn(realm, [&] {
      firstTaskRanMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    stopAndWait(*host, realm);
  }
  state.counters["first_task_ran_ms"] = benchmark::Counter(firstTaskRanMs, benchmark::Counter::kAvgIterations);
  host->close();
}
BENCHMARK(BM_RealmStartToFirstTask)->UseManualTime()->Unit(benchmark::kMillisecond);

// 10,000 calls of a native function that finds its realm and touches its timer table.
// Reference: the same calls timed inside the realm task.
void BM_NativeRoundTrip10k(benchmark::State& state) {
  auto host = makeHost();
  auto realm = host->startRealm("data:text/javascript,", "bench worker", nullptr, "bench", "null", 1);
  runOn(realm, [] {});
  double inRealmMs = 0;
  for (auto _ : state) {
    runOn(realm, [&] {
      const auto began = std::chrono::steady_clock::now();
      auto completion = realm->context->evaluate("for (let i = 0; i < 10000; i++) __native.clearTimer(i & 7);");
      benchmark::DoNotOptimize(completion.value);
      inRealmMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    });
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.counters["in_realm_ms"] = benchmark::Counter(inRealmMs, benchmark::Counter::kAvgIterations);
  stopAndWait(*host, realm);
  host->close();
}
BENCHMARK(BM_NativeRoundTrip10k)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

TARVO_BENCHMARK_MAIN()
