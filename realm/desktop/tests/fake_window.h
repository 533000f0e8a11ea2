// Stand-ins for the window side of a realm process handle: the overlay with its layer
// host, and the page (compositor host) that realms talk back to.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "realm/desktop/realm_overlay.h"
#include "realm/protocols/tarvo_realm_page.h"

namespace tarvo::realm::fakes {

// Records what the handle does to its layer host. The handle owns the host, so the records sit in
// a State shared with the overlay, where a test can still read them after the host is gone.
struct FakeLayerHost final : RealmLayerHost {
  struct State {
    uint32_t contextId = 0;
    std::vector<uint32_t> shown;  // every identifier set, in order
    std::map<std::string, LayerAnimation> animations;
    bool removed = false;
  };
  explicit FakeLayerHost(std::shared_ptr<State> state) : state(std::move(state)) {}
  void setContextId(uint32_t id) override {
    state->contextId = id;
    // Zeros are kept too: context 7, a lost child and then context 9 give {7, 0, 9}.
    state->shown.push_back(id);
  }
  uint32_t contextId() const override { return state->contextId; }
  void addAnimation(LayerAnimation animation, const std::string& key) override { state->animations[key] = animation; }
  void removeFromSuperlayer() override { state->removed = true; }
  std::shared_ptr<State> state;
};

// An overlay whose values a test sets directly. Setting one tells nobody: call windowChanged after
// changing scale or screen, and frameChanged after changing bounds, to run the handle's callbacks.
struct FakeOverlay final : RealmOverlay {
  double scale = 0;  // no window
  int64_t screen = 1;
  std::array<double, 2> bounds{390, 844};
  // Shared by all hosts that addLayerHost makes, so their records run together.
  std::shared_ptr<FakeLayerHost::State> layers = std::make_shared<FakeLayerHost::State>();
  // Ending an observation lowers liveObservations but leaves its callback in these lists, so
  // windowChanged and frameChanged still run it.
  std::vector<std::function<void()>> windowObservers;
  std::vector<std::function<void()>> frameObservers;
  // Stands at 2 once one handle is made and at 0 after its close.
  std::shared_ptr<int> liveObservations = std::make_shared<int>(0);
  std::vector<std::string> notices;  // every notice shown, in order

  struct Observation final : OverlayObservation {
    // The parameter hides the member and has been moved from, so the increment has to go through
    // this->count.
    explicit Observation(std::shared_ptr<int> count) : count(std::move(count)) { ++*this->count; }
    ~Observation() override { --*count; }
    std::shared_ptr<int> count;
  };

  double backingScale() const override { return scale; }
  int64_t screenNumber() const override { return screen; }
  std::array<double, 2> boundsSize() const override { return bounds; }
  std::unique_ptr<RealmLayerHost> addLayerHost() override { return std::make_unique<FakeLayerHost>(layers); }
  std::unique_ptr<OverlayObservation> observeScreenAndBacking(std::function<void()> changed) override {
    windowObservers.push_back(std::move(changed));
    return std::make_unique<Observation>(liveObservations);
  }
  std::unique_ptr<OverlayObservation> observeFrame(std::function<void()> changed) override {
    frameObservers.push_back(std::move(changed));
    return std::make_unique<Observation>(liveObservations);
  }
  void showNotice(const std::string& text) override { notices.push_back(text); }
  void windowChanged() {
    for (auto& f : windowObservers) f();
  }
  void frameChanged() {
    for (auto& f : frameObservers) f();
  }
};

// Records the calls made to the page. Callbacks given to afterPageUpdates wait in afterCallbacks
// until a test runs them, so the test decides when an "after" request is answered.
struct FakePage final : TarvoRealmPage {
  struct Tell {
    std::optional<std::string> session;
    std::string call;
    std::optional<nlohmann::json> args;
  };
  std::vector<Tell> tells;
  // Goes up once per restart, as the handle reports it after trying to start the next child.
  int lost = 0;
  std::vector<std::function<void()>> afterCallbacks;

  void tell(const std::optional<std::string>& session, const std::string& call,
            const std::optional<nlohmann::json>& args) override {
    tells.push_back({session, call, args});
  }
  void afterPageUpdates(std::function<void()> callback) override { afterCallbacks.push_back(std::move(callback)); }
  void realmsLost() override { ++lost; }
};

}  // namespace tarvo::realm::fakes
