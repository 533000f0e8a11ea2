/*
 * Turns calls on a window and on a product's motion hooks into text entries and stored values that
 * a test can compare. The window takes on a new frame at once, but callers waiting for it to
 * settle are held back while isSettled is false. install() points the product's hooks at the
 * motion object, which must therefore outlive their use. Callbacks wait in maps by id until tick()
 * or fireTimers() runs them, and destroying the handle a hook returned removes its entry.
 */
#pragma once
// A window that records what sizing and the window methods did to it, and a display clock,
// timers and mouse the tests drive by hand.

#include "tarvo/product/desktop_product.h"
#include "tarvo/product/window_sizing.h"

#include <functional>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tarvo::test {

using page::PageRect;

class FakeSizingWindow final : public SizingWindow {
 public:
  PageRect windowFrame{100, 100, 800, 600};
  SizingScreen mainScreen{{0, 0, 1440, 875}, 2, 110};
  std::vector<PageRect> screens{{0, 0, 1440, 875}};
  bool onTop = false;
  std::vector<std::string> calls;
  // In the order of setSizeLimits: minimum width, minimum height, maximum width, maximum height.
  double limits[4] = {};

  PageRect frame() const override { return windowFrame; }
  SizingScreen screen() const override { return mainScreen; }
  std::vector<PageRect> screenVisibleFrames() const override { return screens; }
  void setSizeLimits(double minWidth, double minHeight, double maxWidth, double maxHeight) override {
    limits[0] = minWidth;
    limits[1] = minHeight;
    limits[2] = maxWidth;
    limits[3] = maxHeight;
  }
  void moveTo(const PageRect& frame) override {
    calls.push_back("move " + text(frame));
    windowFrame = frame;
  }
  void setFrame(const PageRect& frame) override {
    // Logged as "restore" so a test can tell this call from moveTo, which has the same effect on
    // the frame.
    calls.push_back("restore " + text(frame));
    windowFrame = frame;
  }
  bool floating() const override { return onTop; }
  // Unsettled: a frame on its way; settle() lets the waiting callers know.
  bool isSettled = true;
  std::vector<std::function<void()>> settleWaiters;
  bool settled() const override { return isSettled; }
  void whenSettled(std::function<void()> then) override {
    // When already settled the callback runs inside this call, before it returns.
    if (isSettled) then();
    else settleWaiters.push_back(std::move(then));
  }
  void settle(const PageRect& frame) {
    windowFrame = frame;
    isSettled = true;
    // The list is emptied before the callbacks run, so one that has to wait again joins a fresh
    // list and not the one being walked.
    for (auto& then : std::exchange(settleWaiters, {})) then();
  }

  static std::string text(const PageRect& r) {
    // JSON prints a whole double with a decimal, so the default frame reads "100.0,100.0
    // 800.0x600.0".
    auto n = [](double v) { return nlohmann::json(v).dump(); };
    return n(r.x) + "," + n(r.y) + " " + n(r.width) + "x" + n(r.height);
  }
};

// Display links and timers run when the test says so; the mouse is where the test puts it.
class FakeMotion {
 public:
  double now = 100;
  double epoch = 1'700'000'000;
  std::optional<ScreenPoint> mouse;
  bool buttonDown = true;
  std::vector<std::string> calls;
  // The delay of every timer started.
  std::vector<double> delays;

  void install(DesktopProduct& product) {
    auto& m = product.motion;
    m.displayLink = [this](std::function<void(double)> step) {
      int id = next_++;
      links_[id] = std::move(step);
      return TickingHandle(std::make_unique<Handle<decltype(links_)>>(links_, id));
    };
    m.after = [this](double seconds, std::function<void()> fire) {
      int id = next_++;
      timers_[id] = std::move(fire);
      // Stays in the list after the timer fires or is cancelled, so tests can check delays
      // afterwards.
      delays.push_back(seconds);
      return TickingHandle(std::make_unique<Handle<decltype(timers_)>>(timers_, id));
    };
    m.mediaTime = [this] { return now; };
    m.epochSeconds = [this] { return epoch; };
    m.mouseLocation = [this] { return mouse; };
    m.primaryButtonDown = [this] { return buttonDown; };
    m.performWindowDrag = [this] { calls.push_back("drag"); };
    m.orderAmongAppWindows = [this](const std::string& order) { calls.push_back("order " + order); };
    m.invalidateShadow = [this] { calls.push_back("shadow"); };
    m.setSolid = [this](bool solid) { calls.push_back(solid ? "solid" : "clear"); };
    m.suspendWindowFrame = [this](bool suspended) { calls.push_back(suspended ? "suspend frame" : "resume frame"); };
    m.windowNumber = [] { return std::uint64_t(42); };
    m.installMenu = [this] { calls.push_back("menu"); };
    m.positionDevtools = [this] { calls.push_back("position devtools"); };
    m.retargetDevtools = [this] { calls.push_back("retarget devtools"); };
    m.setInputRegion = [this](const std::optional<std::vector<PageRect>>& region) {
      std::string text = "input";
      // No region logs "input all", while an empty list logs just "input".
      if (!region) text += " all";
      else
        for (const auto& r : *region) text += " " + FakeSizingWindow::text(r);
      calls.push_back(text);
    };
  }

  size_t runningLinks() const { return links_.size(); }
  size_t pendingTimers() const { return timers_.size(); }

  // One display frame at `time`.
  void tick(double time) {
    now = time;
    // Walks a copy, since a step may start or drop links. One dropped by an earlier step is
    // skipped, and one started now waits for the next tick.
    auto running = links_;
    for (auto& [id, step] : running)
      if (links_.contains(id)) step(time);
  }

  // Fires every pending timer once.
  void fireTimers() {
    // Timers started by a callback land in the emptied map and wait for the next call.
    auto pending = std::exchange(timers_, {});
    for (auto& [id, fire] : pending) fire();
  }

 private:
  template <typename Map>
  struct Handle final : Ticking {
    Handle(Map& map, int id) : map(map), id(id) {}
    ~Handle() override { map.erase(id); }
    // Refers to the map inside FakeMotion, so handles must be gone before it is.
    Map& map;
    int id;
  };

  std::map<int, std::function<void(double)>> links_;
  std::map<int, std::function<void()>> timers_;
  // Shared by both maps and never reset, so a late handle cannot erase a newer entry.
  int next_ = 0;
};

}  // namespace tarvo::test
