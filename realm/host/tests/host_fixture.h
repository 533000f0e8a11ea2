// A realm host with a recording page, a stage of hand-fired display links and the
// runtime's own realm scripts, for tests that drive realms on their threads.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "js/EngineMainThread.h"
#include "js/Value.h"
#include "realm/host/tarvo_realm_host.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm::testing {

using namespace std::chrono_literals;

struct Told {
  std::string session, call;
  nlohmann::json args;
};

class RecordingPage final : public TarvoRealmPage {
 public:
  void tell(const std::optional<std::string>& session, const std::string& call,
            const std::optional<nlohmann::json>& args) override {
    std::lock_guard lock(mutex);
    told.push_back({session.value_or(""), call, args.value_or(nlohmann::json())});
  }
  void afterPageUpdates(std::function<void()> callback) override { callback(); }
  void realmsLost() override {}

  std::vector<Told> calls() {
    std::lock_guard lock(mutex);
    return told;
  }

  std::mutex mutex;
  std::vector<Told> told;
};

// Ticks only when the test fires it, on the queue it was attached to.
class ManualLink final : public DisplayLink {
 public:
  explicit ManualLink(Target target) : target_(std::move(target)) {}
  uint32_t screen() const override { return 0; }
  void setFrameRateRange(float minimum, float maximum, float preferred) override {
    range = {minimum, maximum, preferred};
  }
  void attach(dispatch::Queue& queue) override { queue_ = &queue; }
  void setPaused(bool paused) override { paused_ = paused; }
  bool paused() const override { return paused_; }
  void invalidate() override { invalid_ = true; }
  bool attached() const { return queue_ != nullptr; }
  bool invalid() const { return invalid_; }

  // Delivers one tick at `timestamp` (media seconds) unless paused or invalid.
  bool fire(double timestamp) {
    dispatch::Queue* queue = queue_.load();
    if (!queue || paused_ || invalid_) return false;
    queue->async([target = target_, timestamp] { target({timestamp, timestamp + 1.0 / 120}); });
    return true;
  }

  std::array<float, 3> range{};

 private:
  Target target_;
  std::atomic<dispatch::Queue*> queue_{nullptr};
  std::atomic<bool> paused_{false};
  std::atomic<bool> invalid_{false};
};

// What the host owns: a forwarder, so the test's link outlives the host's handle.
class SharedLink final : public DisplayLink {
 public:
  explicit SharedLink(std::shared_ptr<ManualLink> link) : link_(std::move(link)) {}
  uint32_t screen() const override { return link_->screen(); }
  void setFrameRateRange(float minimum, float maximum, float preferred) override {
    link_->setFrameRateRange(minimum, maximum, preferred);
  }
  void attach(dispatch::Queue& queue) override { link_->attach(queue); }
  void setPaused(bool paused) override { link_->setPaused(paused); }
  bool paused() const override { return link_->paused(); }
  void invalidate() override { link_->invalidate(); }

 private:
  std::shared_ptr<ManualLink> link_;
};

class ManualStage final : public TarvoRealmStage {
 public:
  std::unique_ptr<DisplayLink> displayLink(DisplayLink::Target target) override {
    auto link = std::make_shared<ManualLink>(std::move(target));
    std::lock_guard lock(mutex);
    links.push_back(link);
    return std::make_unique<SharedLink>(link);
  }
  std::shared_ptr<Layer> surfaceRoot() override { return root; }
  double scale() const override { return 2; }

  ManualLink* link(size_t index) {
    std::lock_guard lock(mutex);
    return index < links.size() ? links[index].get() : nullptr;
  }

  std::mutex mutex;
  std::vector<std::shared_ptr<ManualLink>> links;
  std::shared_ptr<Layer> root = std::make_shared<Layer>();
};

// Threads of this process with the given name (realm threads are named after their realm).
inline size_t threadsNamed(const std::string& name) {
  size_t count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// Looks at `done` every few milliseconds, turning the main context meanwhile: what it reads
// (threads, memory) wakes no waiter when it changes.
inline bool polledUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    dispatch::runMainUntil([] { return false; }, std::chrono::milliseconds(5));
  }
  return true;
}

inline bool threadGone(const std::string& name) {
  return polledUntil([&] { return threadsNamed(name) == 0; }, std::chrono::seconds(5));
}

// An entry URL running `source` in the realm.
inline std::string inlineEntry(const std::string& source) {
  std::string encoded;
  for (unsigned char c : source) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", c);
    encoded += std::isalnum(c) ? std::string(1, char(c)) : escape;
  }
  return "data:text/javascript," + encoded;
}

class RealmHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in both processes: the test's thread, which turns the default main context, is the
    // script engine's main thread before any realm runs script.
    js::makeThisTheEngineMainThread();
    host = TarvoRealmHost::create(page, stage, TARVO_SOURCE_DIR "/resources/js", extensions());
  }
  void TearDown() override {
    host->close();
    for (auto& realm : started) {
      host->stopRealm(realm);
      EXPECT_TRUE(waitEnded(realm));
    }
  }
  virtual RealmExtensions extensions() { return {}; }

  // Starts a realm on the main (test) thread and waits until its entry ran.
  std::shared_ptr<Realm> start(const std::string& name, int32_t ident, const std::string& entry = "",
                               const std::shared_ptr<Realm>& parent = nullptr) {
    auto realm = host->startRealm(inlineEntry(entry + ";globalThis.__entered = true;"), name, parent, "session-1",
                                  "https://example.test", ident);
    started.push_back(realm);
    EXPECT_TRUE(eventually(realm, "globalThis.__entered === true")) << name << " did not boot";
    return realm;
  }

  // Runs `script` as a task on the realm's thread and answers String(result) or "throws: …".
  std::string evaluate(const std::shared_ptr<Realm>& realm, const std::string& script) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto result = answer->get_future();
    performOnRealm(realm, [realm, script, answer] {
      if (!realm->context) return answer->set_value("no context");
      auto completion = realm->context->evaluate(script);
      answer->set_value(completion.ok() ? js::toUtf8(realm->context->get(), completion.value)
                                        : "throws: " + completion.exception->text());
    });
    // The main context keeps turning so boot's main-thread step can run meanwhile. The limit only
    // guards against a script that never ends: heavy cases (a million-verb path, megabytes of
    // messages) take seconds on a machine busy with other builds, and must not read as a hang.
    dispatch::runMainUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
    return result.wait_for(0s) == std::future_status::ready ? result.get() : "timed out";
  }

  // Waits, turning the main context, until `script` evaluates to "true". Looks again every few
  // milliseconds, not when woken: each look waits for its own answer, and that wait takes the
  // wake the realm sends as the look's turn ends, after the microtasks it ran. What they changed
  // (a promise's continuation settled just then) woke no one, and the next look came only at
  // the deadline.
  bool eventually(const std::shared_ptr<Realm>& realm, const std::string& script,
                  std::chrono::milliseconds timeout = 5s) {
    return polledUntil([&] { return evaluate(realm, script) == "true"; }, timeout);
  }

  static bool waitEnded(const std::shared_ptr<Realm>& realm) {
    return dispatch::runMainUntil([&] { return realm->waitEnded(0ms); }, 5s);
  }

  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  std::shared_ptr<ManualStage> stage = std::make_shared<ManualStage>();
  std::shared_ptr<TarvoRealmHost> host;
  std::vector<std::shared_ptr<Realm>> started;
};

}  // namespace tarvo::realm::testing
