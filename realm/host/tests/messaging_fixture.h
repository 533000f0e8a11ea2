// A realm host with every realm service in place and realms started the page's way ("s").
#pragma once

#include "realm/host/page_messages.h"
#include "realm/host/tests/host_fixture.h"

namespace tarvo::realm::testing {

// Records what the page asks of its surfaces.
class RecordedSurfaces final : public SurfaceTree {
 public:
  void layout(const std::string& json) override { record("layout", 0, json); }
  void capture(std::function<void(std::function<void()>)>, CaptureCompletion done) override { done({}); }
  std::shared_ptr<SurfaceLayerHandle> add(int32_t) override { return nullptr; }
  void picture(int32_t id, const std::string& json) override { record("picture", id, json); }
  void drop(int32_t id) override { record("drop", id, ""); }
  void remove(const std::shared_ptr<SurfaceLayerHandle>&) override {}
  void forget() override {}
  std::vector<std::pair<double, std::shared_ptr<SurfaceLayerHandle>>> layers() const override { return {}; }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return made;
  }

 private:
  void record(const std::string& what, int32_t id, const std::string& json) {
    std::lock_guard lock(mutex);
    made.push_back(what + " " + std::to_string(id) + " " + json);
  }
  std::mutex mutex;
  std::vector<std::string> made;
};

constexpr const char* kRecordAll =
    "globalThis.messages = []; globalThis.onmessage = (m) => messages.push(m);"
    "globalThis.workerMessages = []; globalThis.onworkermessage = (m) => workerMessages.push(m);"
    "globalThis.wakeups = []; globalThis.onwoke = (tokens) => wakeups.push(tokens);";

class MessagingTest : public RealmHostTest {
 protected:
  RealmExtensions extensions() override {
    RealmExtensions hooks;
    hooks.makeSurfaces = [this](auto, auto, auto) { return surfaces; };
    return withRealmServices(std::move(hooks));
  }

  // Starts a page realm with the page message "s" and waits until its entry ran.
  std::shared_ptr<Realm> startByPage(int32_t ident, const std::string& session = "session-1",
                                     const std::string& entry = kRecordAll) {
    nlohmann::json request = {{"url", inlineEntry(entry + ";globalThis.__entered = true;")},
                              {"name", "realm-" + std::to_string(ident)},
                              {"origin", "https://example.test"},
                              {"userAgent", "test agent"}};
    host->message("s", ident, session, request.dump());
    auto found = host->pageRealms.find(sessionKey(session, ident));
    if (found == host->pageRealms.end()) return nullptr;
    auto realm = found->second;
    started.push_back(realm);
    EXPECT_TRUE(eventually(realm, "globalThis.__entered === true")) << ident << " did not boot";
    return realm;
  }

  // The realm's only worker, read on the realm's own thread. It is also waited for at teardown.
  std::shared_ptr<Realm> onlyWorker(const std::shared_ptr<Realm>& parent) {
    auto found = std::make_shared<std::promise<std::shared_ptr<Realm>>>();
    auto future = found->get_future();
    performOnRealm(parent, [parent, found] {
      found->set_value(parent->workers.empty() ? nullptr : parent->workers.begin()->second);
    });
    dispatch::runMainUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 5s);
    auto worker = future.wait_for(0s) == std::future_status::ready ? future.get() : nullptr;
    if (worker) workersFound.push_back(worker);
    return worker;
  }

  // A page realm and the worker it spawned, both entered; `producer` posts and `consumer` hears,
  // the parent producing when `toWorker`. Empty realms (and a failed assertion) when the worker
  // did not start.
  struct PostingPair {
    std::shared_ptr<Realm> parent, worker, producer, consumer;
  };
  PostingPair startPostingPair(int32_t ident, bool toWorker) {
    PostingPair pair;
    pair.parent = startByPage(ident);
    const std::string workerEntry = inlineEntry(std::string(kRecordAll) + "globalThis.__entered = true;");
    evaluate(pair.parent, "globalThis.worker = __native.spawnWorker('" + workerEntry + "', 'producer')");
    pair.worker = onlyWorker(pair.parent);
    EXPECT_TRUE(pair.worker) << "the worker did not start";
    if (!pair.worker || !eventually(pair.worker, "globalThis.__entered === true")) {
      ADD_FAILURE() << "the worker did not enter";
      return {};
    }
    pair.producer = toWorker ? pair.parent : pair.worker;
    pair.consumer = toWorker ? pair.worker : pair.parent;
    return pair;
  }

  // A worker ends after its parent, on its own thread: a test that returned while one was still
  // releasing its script engine would let the process exit halfway through that, and the leak
  // check at exit then reports the engine's half-freed strings. Weak, so a test can still see a
  // worker's memory go once it has ended.
  void TearDown() override {
    RealmHostTest::TearDown();
    for (auto& found : workersFound) {
      if (auto worker = found.lock()) {
        EXPECT_TRUE(waitEnded(worker)) << worker->name << " did not end";
      }
    }
  }

  // The page calls told so far with this call text.
  std::vector<Told> toldCalls(const std::string& call) {
    std::vector<Told> found;
    for (auto& told : page->calls())
      if (told.call == call) found.push_back(told);
    return found;
  }

  bool toldEventually(const std::string& call, size_t count = 1) {
    return dispatch::runMainUntil([&] { return toldCalls(call).size() >= count; }, 5s);
  }

  std::shared_ptr<RecordedSurfaces> surfaces = std::make_shared<RecordedSurfaces>();
  std::vector<std::weak_ptr<Realm>> workersFound;
};

}  // namespace tarvo::realm::testing
