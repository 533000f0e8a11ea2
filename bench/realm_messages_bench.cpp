// Messages between a realm and its worker: 100,000 small messages per run, sent in windows
// of 1,000 with one acknowledgement per window, to the worker and to its parent. The
// reference is Node's worker_threads on the same pattern (realm_messages_reference.js, run
// with node; it prints the same figure).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>

#include "bench_exit.h"
#include "idle_realm_stage.h"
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
  return "const worker = __native.spawnWorker('" + inlineScript(kWorker) + "', 'bench sink');"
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
        host_(TarvoRealmHost::create(page_, std::make_shared<IdleStage>(), TARVO_REALM_SCRIPTS, withRealmServices({}))) {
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
  for (auto _ : state) {
    if (!realms.run(function)) {
      state.SkipWithError("the messages did not all arrive in time");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_PostMessageToWorker(benchmark::State& state) { runMessages(state, "toWorker"); }
void BM_PostMessageToParent(benchmark::State& state) { runMessages(state, "toParent"); }

BENCHMARK(BM_PostMessageToWorker)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostMessageToParent)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

TARVO_BENCHMARK_MAIN()
