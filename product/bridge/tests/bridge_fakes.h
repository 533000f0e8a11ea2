#pragma once
// A window, page and services that record what the bridge asks of them.

#include "tarvo/page/popup_budget.h"
#include "tarvo/product/bridge/desktop_bridge.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::test {

class RecordingWindow final : public BridgeWindow {
 public:
  bool grid = false;
  nlohmann::json state = nlohmann::json::object();
  bool personalHome = false;
  std::optional<double> ppi = 110.0;
  bool hasCaptureHook = true;
  std::vector<std::string> calls;

  bool gridMode() const override { return grid; }
  nlohmann::json liveState() const override { return state; }
  bool offersPersonalHomeApps() const override { return personalHome; }
  std::optional<double> measuredPPI() const override { return ppi; }
  void focus() override { calls.push_back("focus"); }
  void minimize() override { calls.push_back("minimize"); }
  void toggleFullScreen() override { calls.push_back("fullscreen"); }
  void closeWindow() override { calls.push_back("close-window"); }
  void setStayOnTop(bool on) override { calls.push_back(std::string("stay-on-top:") + (on ? "1" : "0")); }
  void setDarkAppearance(bool dark) override { calls.push_back(dark ? "appearance:dark" : "appearance:light"); }
  void showDevtools(bool show) override { calls.push_back(std::string("devtools:") + (show ? "1" : "0")); }
  bool captureScreen(bool toClipboard, DesktopBridgeReply reply) override {
    if (!hasCaptureHook) return false;
    calls.push_back(std::string("capture:") + (toClipboard ? "1" : "0"));
    reply(BridgeAnswer::value({{"captured", toClipboard ? "clipboard" : "file"}}));
    return true;
  }
};

class RecordingPage final : public BridgePage {
 public:
  std::vector<std::string> bridgeScripts;
  std::vector<std::string> evaluated;
  // The origin each evaluated script was meant for, in the same order.
  std::vector<std::string> origins;
  void replaceBridgeScript(const std::string& source) override { bridgeScripts.push_back(source); }
  void evaluate(const std::string& script, const std::string& origin) override {
    evaluated.push_back(script);
    origins.push_back(origin);
  }
  // The origins told trusted for the clipboard, in order.
  std::vector<std::string> trustedOrigins;
  void setTrustedOrigin(const std::string& origin) override { trustedOrigins.push_back(origin); }
  // The page's new windows, as a real page counts them; the tests give the user's input.
  page::PopupBudget popups;
  std::optional<std::string> takePopup(bool gesture) override { return popups.take(gesture); }
};

// A browser window that reports its close the way a real one does: the closed callback runs.
class FakeBrowserWindow final : public BrowserWindowHandle {
 public:
  FakeBrowserWindow(std::shared_ptr<std::vector<std::string>> log, std::string url, std::function<void()> closed)
      : log_(std::move(log)), url_(std::move(url)), closed_(std::move(closed)) {}
  void close() override {
    log_->push_back("closed " + url_);
    if (auto closed = std::exchange(closed_, nullptr)) closed();
  }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
  std::string url_;
  std::function<void()> closed_;
};

// Services whose calls land in `log`; browser windows stay reachable to be closed "by the user".
struct RecordingServices {
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<std::function<void()>>> userCloses =
      std::make_shared<std::vector<std::function<void()>>>();
  bool externalOpens = true;
  // Replaces the fake browser windows, for tests with real ones.
  std::function<std::unique_ptr<BrowserWindowHandle>(const std::string&, std::function<void()>, double, double)>
      openBrowserWindowOverride;
  std::optional<std::string> runtime;
  bool personalHome = false;

  BridgeServices make() {
    BridgeServices services;
    services.installPendingUpdate = [log = log] { log->push_back("install-update"); };
    services.openExternalURL = [this](const std::string& url) {
      log->push_back("external " + url);
      return externalOpens;
    };
    services.openLaunchURL = [log = log](const std::string& url) { log->push_back("open-window " + url); };
    services.openBrowserWindow = [log = log, closes = userCloses](const std::string& url, std::function<void()> closed,
                                                                  double width, double height) {
      log->push_back("browser " + url + " " + std::to_string(int(width)) + "x" + std::to_string(int(height)));
      closes->push_back(closed);
      return std::make_unique<FakeBrowserWindow>(log, url, closed);
    };
    if (openBrowserWindowOverride) services.openBrowserWindow = openBrowserWindowOverride;
    services.cancelWebAuthentication = [log = log] { log->push_back("cancel web authentication"); };
    services.runtimeOrigin = [this] { return runtime; };
    services.personalHome = [this] { return personalHome; };
    return services;
  }
};

}  // namespace tarvo::test
