// Messages between a realm and its worker: 100,000 small messages per run, sent in windows
// of 1,000 with one acknowledgement per window, to the worker and to its parent. The
// reference is Node's worker_threads on the same pattern (realm_messages_reference.js): a node
// process serving rounds runs one after each of ours, so both are timed on the machine as it is
// at that moment (Node's own rate moved 370 k/s to 1.06 M/s between separate runs). Each
// side's figure is its median round; the counters give both and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_exit.h"
#include "idle_realm_stage.h"
#include "interleaved_rounds.h"
#include "reference_rounds.h"
#include "realm/host/page_messages.h"
#include "realm/host/tarvo_realm_host.h"
#include "tarvo/dispatch/queue.h"

namespace {

using namespace tarvo::realm;
using tarvo::bench::IdleStage;
using namespace std::chrono_literals;

constexpr int kMessages = 100000;

// Counts the parent's notes, which reach the page through `tell` on the parent's thread. The
// bench waits for them on a condition of its own rather than by turning the main context: a
// waiting main context is woken after every realm task, which no realm process pays for.
class CountingPage final : public TarvoRealmPage {
 public:
  void tell(const std::optional<std::string>&, const std::string&, const std::optional<nlohmann::json>&) override {
    {
      std::lock_guard lock(mutex_);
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
  bool waitFor(int count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return told_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int told_ = 0;
};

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

// The worker answers each window: to the parent's messages with one "ack" per 1,000; to the
// parent's "go" with a window of its own, and to each "ack" with the next one.
const char* kWorker =
    "let got = 0, sent = 0;"
    "const window = () => { for (let i = 0; i < 1000; i++) __native.post('w', 0, JSON.stringify({i: sent++})); };"
    "globalThis.onmessage = (m) => {"
    "  if (m.data === 'go') { sent = 0; window(); return; }"
    "  if (m.data === 'ack') { if (sent < 100000) window(); return; }"
    "  if (++got % 1000 === 0) __native.post('w', 0, '\"ack\"');"
    "};"
    "__native.post('w', 0, '\"ready\"');";

std::string parentScript() {
  return "const worker = __native.spawnWorker('" + inlineScript(kWorker) +
         "', 'bench sink');"
         "let sent = 0, got = 0;"
         "const window = () => { for (let i = 0; i < 1000; i++) __native.postToWorker(worker, JSON.stringify({i: sent++}), []); };"
         "globalThis.onworkermessage = (m) => {"
         "  if (m.data === 'ready') { __native.post('m', 0, '\"ready\"'); return; }"
         "  if (m.data === 'ack') { if (sent < 100000) window(); else __native.post('m', 0, '\"done\"'); return; }"
         "  if (++got % 1000 === 0) {"
         "    if (got === 100000) __native.post('m', 0, '\"done\"'); else __native.postToWorker(worker, '\"ack\"', []); }"
         "};"
         "globalThis.toWorker = () => { sent = 0; window(); };"
         "globalThis.toParent = () => { got = 0; __native.postToWorker(worker, '\"go\"', []); };";
}

class MessagingRealms {
 public:
  MessagingRealms()
      : page_(std::make_shared<CountingPage>()),
        host_(
            TarvoRealmHost::create(page_, std::make_shared<IdleStage>(), TARVO_REALM_SCRIPTS, withRealmServices({}))) {
    parent_ = host_->startRealm(inlineScript(parentScript()), "bench parent", nullptr, "bench", "null", 1);
    // Starting needs the main context turned; the measured runs do not.
    if (!tarvo::dispatch::runMainUntil([&] { return page_->told() >= 1; }, 60s))
      throw std::runtime_error("the realms did not start");
  }
  ~MessagingRealms() {
    host_->stopRealm(parent_);
    tarvo::dispatch::runMainUntil([&] { return parent_->waitEnded(0ms); }, 30s);
    host_->close();
  }

  // Runs the named script function on the parent and waits for its "done".
  bool run(const char* function) {
    const int before = page_->told();
    performOnRealm(parent_, [realm = parent_, call = std::string(function) + "()"] { realm->context->evaluate(call); });
    return page_->waitFor(before + 1, 60s);
  }

 private:
  std::shared_ptr<CountingPage> page_;
  std::shared_ptr<TarvoRealmHost> host_;
  std::shared_ptr<Realm> parent_;
};

void runMessages(benchmark::State& state, const char* function) {
  MessagingRealms realms;
  tarvo::bench::ReferenceRounds node({TARVO_BENCH_MESSAGES_REFERENCE, "serve"}, TARVO_THIRD_PARTY);
  if (!node.ready()) {
    state.SkipWithError("the node reference (realm_messages_reference.js serve) did not start");
    return;
  }
  std::vector<double> ours, reference;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    if (!realms.run(function)) {
      state.SkipWithError("the messages did not all arrive in time");
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.SetIterationTime(seconds);
    ours.push_back(seconds);
    auto round = node.ask(function, 1);
    if (!round) {
      state.SkipWithError("the node reference stopped answering");
      return;
    }
    reference.push_back(round->front() / 1000.0);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  const double oursRate = kMessages / tarvo::bench::median(ours),
               nodeRate = kMessages / tarvo::bench::median(reference);
  state.counters["ours_k/s"] = oursRate / 1000;
  state.counters["node_k/s"] = nodeRate / 1000;
  state.counters["ratio"] = oursRate / nodeRate;
}

void BM_PostMessageToWorker(benchmark::State& state) { runMessages(state, "toWorker"); }
void BM_PostMessageToParent(benchmark::State& state) { runMessages(state, "toParent"); }

// Our rounds alone are timed; the reference's run between them.
BENCHMARK(BM_PostMessageToWorker)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PostMessageToParent)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

TARVO_BENCHMARK_MAIN()
