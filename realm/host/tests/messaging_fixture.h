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
};

}  // namespace tarvo::realm::testing
