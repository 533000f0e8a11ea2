#pragma once
// The control server's routes: what each request path does to the served window and what it
// answers. The window side is a HarnessTarget, so the table runs (and is tested) without one.
// Main thread only.

#include "tarvo/desktop/harness/snapshot_paths.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::harness {

using Reply = std::function<void(nlohmann::json reply)>;

// The answer of a script run in the page: its value, or the error text.
struct ScriptResult {
  nlohmann::json value;
  std::optional<std::string> error;
};

enum class MenuChoice { chosen, noSuchItem, disabled };

// What the routes act on. Pointer positions are page points from the web view's top left.
class HarnessTarget {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~HarnessTarget() = default;

  // Runs `code` as the body of an asynchronous function in the page's main frame once the
  // page is ready; `done` may never run when it never is.
  virtual void runScript(const std::string& code, std::function<void(ScriptResult)> done) = 0;
  virtual void pointerMove(double x, double y) = 0;
  virtual void pointerDown(double x, double y) = 0;
  virtual void pointerDrag(double x, double y) = 0;
  virtual void pointerUp(double x, double y) = 0;
  // Calls then once the pointer input given so far has reached the display server.
  virtual void afterPointerInput(std::function<void()> then) = 0;
  virtual Clock::time_point now() const = 0;
  // Runs `then` on the main queue at `when` (at once, on a later turn, when it is past).
  virtual void runAt(Clock::time_point when, std::function<void()> then) = 0;
  virtual void snapshot(const std::filesystem::path& path, std::function<void(bool written)> done) = 0;
  virtual nlohmann::json surfaceCommits() = 0;
  virtual void collectPresents(bool on, std::function<void(nlohmann::json presents, nlohmann::json ticks)> done) = 0;
  virtual MenuChoice chooseMenuItem(const std::vector<std::string>& titles) = 0;
  virtual nlohmann::json windows() = 0;
  // Makes the first visible window with this title key; none when there is no such window,
  // else whether it is key now.
  virtual void makeKey(const std::string& title, std::function<void(std::optional<bool> key)> done) = 0;
  virtual void webProcessIdentifier(std::function<void(long long pid)> done) = 0;
  virtual void quitSoon() = 0;
};

// The longest a "/click" holds the button, and the latest a "/drag" step comes after the start:
// longer times are cut to this, so every press is released and answered.
constexpr double longestPointerHoldMs = 60'000;

class HarnessRoutes {
 public:
  HarnessRoutes(HarnessTarget& target, SnapshotFolders snapshots);
  // Releases a button still held by a click or drag that had not ended.
  ~HarnessRoutes();
  HarnessRoutes(const HarnessRoutes&) = delete;
  HarnessRoutes& operator=(const HarnessRoutes&) = delete;

  // Answers `route` (the request target as sent, query included) through `reply`, exactly once
  // unless the route waits for something that never comes.
  void handle(const std::string& route, const nlohmann::json& body, Reply reply);

 private:
  void click(double x, double y, double holdMs, Reply reply);
  void drag(const nlohmann::json& points, Reply reply);
  void dragStep(std::vector<std::array<double, 3>> points, std::size_t index, HarnessTarget::Clock::time_point start,
                Reply reply);

  void press(double x, double y);
  void release(double x, double y);
  void releaseThenAnswer(double x, double y, Reply reply);

  HarnessTarget& target_;
  SnapshotFolders snapshots_;
  std::optional<std::array<double, 2>> held_;  // where the button went down, while it is held
  // Timers of clicks and drags hold this weakly: they do nothing once the routes are gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvo::harness
