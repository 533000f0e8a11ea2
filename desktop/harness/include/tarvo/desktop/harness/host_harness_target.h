#pragma once
// The harness's routes acting on a simulator window of this process: its page web view, its
// snapshot, the application's windows and main menu, and the realm processes' present records.
// Main thread only. The window controller is held for the life of the harness (its snapshot
// stays callable); once its window has closed, pointer input acts on nothing.

#include "tarvo/desktop/harness/harness_routes.h"
#include "tarvo/desktop/harness/paced_pointer.h"

#include <glib-object.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvo {
class Host;
}

namespace tarvo::harness {

class HostHarnessTarget final : public HarnessTarget {
 public:
  // `quit` asks the application to terminate.
  HostHarnessTarget(std::shared_ptr<Host> host, std::function<void()> quit);
  ~HostHarnessTarget() override;
  HostHarnessTarget(const HostHarnessTarget&) = delete;
  HostHarnessTarget& operator=(const HostHarnessTarget&) = delete;

  void runScript(const std::string& code, std::function<void(ScriptResult)> done) override;
  void pointerMove(double x, double y) override;
  void pointerDown(double x, double y) override;
  void pointerDrag(double x, double y) override;
  void pointerUp(double x, double y) override;
  void afterPointerInput(std::function<void()> then) override;
  Clock::time_point now() const override { return Clock::now(); }
  void runAt(Clock::time_point when, std::function<void()> then) override;
  void snapshot(const std::filesystem::path& path, std::function<void(bool written)> done) override;
  nlohmann::json surfaceCommits() override;
  void collectPresents(bool on, std::function<void(nlohmann::json presents, nlohmann::json ticks)> done) override;
  MenuChoice chooseMenuItem(const std::vector<std::string>& titles) override;
  nlohmann::json windows() override;
  void makeKey(const std::string& title, std::function<void(std::optional<bool> key)> done) override;
  void webProcessIdentifier(std::function<void(long long pid)> done) override;
  void quitSoon() override;

 private:
  // The served page web view while its window is open.
  WebKitWebView* webView() const;
  static void loadingChanged(WebKitWebView* view, GParamSpec*, gpointer self);
  // Follows the ends of `view`'s web process: scripts then wait for the page to commit again.
  void followProcessEnds(WebKitWebView* view);
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  // Runs `code` in the page now; its answer is `done`'s, unless the page's web process ends first.
  void evaluateNow(WebKitWebView* view, const std::string& code, std::function<void(ScriptResult)> done);
  // Scripts running in a web process that ended will never answer: they answer with an error.
  static void webProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self);
  // Runs `then` on the main queue after `delayMs` (0: on the next turn) unless this goes first.
  void runOnMain(guint delayMs, std::function<void()> then);

  struct WaitingScript {
    std::string code;
    std::function<void(ScriptResult)> done;
  };

  std::shared_ptr<Host> host_;
  std::function<void()> quit_;
  GWeakRef watched_;  // the web view whose loading the waiting scripts follow
  std::vector<WaitingScript> waiting_;
  GWeakRef runningView_;  // the web view the running scripts run in
  std::map<std::uint64_t, std::function<void(ScriptResult)>> running_;
  std::uint64_t lastScript_ = 0;
  bool processEnded_ = false;  // the page's web process ended and no document committed since
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // answers arriving later find it gone
  std::set<guint> timers_;
  PacedPointer pointer_;
};

// The web view shows a document a script can run in: it is not loading and its URL is not an
// "about:" one.
bool pageReady(WebKitWebView* view);

// A page result as JSON the way a client receives it: null, booleans, finite numbers, text,
// arrays and plain objects; none for anything else (dates, functions, infinite numbers, cycles).
std::optional<nlohmann::json> pageResultJson(JSCValue* value);

}  // namespace tarvo::harness
