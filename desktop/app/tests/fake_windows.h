/*
 * Lets tests drive the desktop delegate entirely in memory. FakeEnvironment is the entry point: it
 * builds the hosts, companions and tray the delegate asks for and keeps a shared pointer to each,
 * so a test can inspect them or act on them later. Requests that finish later, such as starting
 * the runtime or stopping the node host, are stored as callbacks until the test runs them. Hosts,
 * their models and the environment write to one journal, which shows the order in which they were
 * closed.
 */
#pragma once
// Window controllers, device models and application services that record what the delegate
// asks of them, so the window rules can be checked without a display.

#include "tarvo/desktop/app/desktop_application.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::test {

// Tests set the plain fields to choose what the delegate reads, and look at the lists and counters
// to see what it did.
class FakeModel : public DeviceModel {
 public:
  std::optional<std::string> launch;
  std::string profileName = "default";
  bool personal = false;
  bool menuOwner = false;
  nlohmann::json state = nlohmann::json::object();
  std::vector<std::string> authURLs;
  std::vector<std::pair<std::string, nlohmann::json>> actions;
  int menusInstalled = 0;
  int closed = 0;
  // Keeps the delegate's callback, so a test can ask for a window by calling it.
  OpenWindow openWindow;
  // Not owned. It stays null for a model built outside FakeEnvironment::makeHost, and close() then
  // only counts.
  std::vector<std::string>* journal = nullptr;

  std::optional<std::string> launchURL() const override { return launch; }
  std::string profile() const override { return profileName; }
  bool personalHome() const override { return personal; }
  void setPersonalHome(bool value) override { personal = value; }
  bool ownsMenu() const override { return menuOwner; }
  nlohmann::json deviceState() const override { return state; }
  // Reports every URL as handled, so the path for a refused URL cannot be reached through this
  // model.
  bool handleAuthURL(const std::string& url) override {
    authURLs.push_back(url);
    return true;
  }
  void installMenu() override { ++menusInstalled; }
  void performAction(const std::string& name, const nlohmann::json& payload) override {
    actions.emplace_back(name, payload);
  }
  // Counts instead of guarding, so closing twice shows as 2. For the profile "work" the journal
  // entry is "model work".
  void close() override {
    ++closed;
    if (journal) journal->push_back("model " + profileName);
  }
  void setOpenWindow(OpenWindow callback) override { openWindow = std::move(callback); }
};

// The model is a member, so the reference from product() is valid only as long as the host lives.
class FakeHost : public WindowController {
 public:
  FakeModel model;
  // Set by the test alone: loadRuntimeURL() adds to loads and leaves this unchanged.
  std::optional<std::string> current;
  bool window = true;
  bool grid = false;
  // Applies to a host built directly; FakeEnvironment::makeHost replaces it with {0, 0, 300, 400}.
  WindowFrame windowFrame{100, 300, 400, 500};
  WindowFrame visible{0, 0, 1440, 875};
  int shown = 0;
  std::optional<std::string> key;
  std::optional<std::string> pending;
  bool splashLoading = true;
  int owner = 0;
  // A legal name, since override is a keyword only after a member function's declarator.
  std::optional<std::string> override;
  std::vector<std::string> loads;
  std::vector<std::pair<std::string, std::string>> splashes;
  int compositorClosed = 0;
  std::function<void()> closedHandler;
  std::vector<std::string>* journal = nullptr;

  DeviceModel& product() override { return model; }
  std::optional<std::string> currentURL() const override { return current; }
  bool hasWindow() const override { return window; }
  bool gridMode() const override { return grid; }
  WindowFrame frame() const override { return windowFrame; }
  void setFrame(const WindowFrame& frame) override { windowFrame = frame; }
  WindowFrame screenVisibleFrame() const override { return visible; }
  void showWindow() override { ++shown; }
  std::optional<std::string> projectKey() const override { return key; }
  void setProjectKey(const std::optional<std::string>& value) override { key = value; }
  std::optional<std::string> pendingRuntimeURL() const override { return pending; }
  void setPendingRuntimeURL(const std::optional<std::string>& value) override { pending = value; }
  void setSplashLoading(bool value) override { splashLoading = value; }
  int ownerPid() const override { return owner; }
  void setOwner(int pid) override { owner = pid; }
  std::optional<std::string> deviceOverride() const override { return override; }
  void setDeviceOverride(const std::optional<std::string>& device) override { override = device; }
  void loadRuntimeURL(const std::string& url) override { loads.push_back(url); }
  void showSplash(const std::string& title, const std::string& detail) override {
    splashes.emplace_back(title, detail);
  }
  // Leaves window as it is and does not call closedHandler; closeWindow() is what plays the
  // closing of the window.
  void closeCompositor() override {
    ++compositorClosed;
    if (journal) journal->push_back("compositor " + model.profileName);
  }
  void setClosedHandler(std::function<void()> closed) override { closedHandler = std::move(closed); }

  // The window closes: the controller tells the delegate.
  void closeWindow() {
    // Cleared before the handler runs, so a delegate that asks hasWindow() in reply already sees
    // false.
    window = false;
    // Calling an empty std::function throws, and a host may be closed before a handler was set.
    if (closedHandler) closedHandler();
  }
};

class FakeCompanion : public CompanionWindow {
 public:
  int focused = 0;
  // A test calls this to tell the delegate that the companion has closed.
  std::function<void()> closed;
  void focus() override { ++focused; }
  void setClosed(std::function<void()> callback) override { closed = std::move(callback); }
};

class FakeTray : public DesktopTray {
 public:
  DesktopTrayCallbacks callbacks;
  int started = 0;
  bool visible = true;  // a tray host shows it
  void setCallbacks(DesktopTrayCallbacks value) override { callbacks = std::move(value); }
  void start() override { ++started; }
  bool shown() const override { return visible; }
};

class FakeEnvironment : public DesktopEnvironment {
 public:
  // The arguments of one makeHost call, recorded even when the call fails.
  struct Made {
    std::optional<std::string> url;
    std::string profile;
    bool ephemeral;
  };
  std::vector<Made> made;
  std::vector<std::shared_ptr<FakeHost>> createdHosts;
  // Despite the name it is not reset after one host: it holds for each host made until the test
  // changes it.
  bool nextInGrid = false;
  // While true, made still grows but createdHosts does not, so the same index may then mean
  // different calls in the two lists.
  bool hostsFail = false;
  std::vector<std::shared_ptr<FakeCompanion>> companions;
  std::shared_ptr<FakeTray> trayMade;
  bool personalHome = true;
  int activations = 0;
  int terminations = 0;
  std::vector<bool> terminateReplies;
  std::vector<RuntimeCompletion> runtimeRequests;
  int runtimeClosed = 0;
  // Not run by the environment: the node host counts as stopping until the test calls the stored
  // function.
  std::vector<std::function<void()>> nodeStops;
  std::vector<std::string> journal;

  std::shared_ptr<WindowController> makeHost(const std::optional<std::string>& url, const std::string& profile,
                                             bool ephemeral) override {
    made.push_back({url, profile, ephemeral});
    if (hostsFail) return nullptr;
    auto host = std::make_shared<FakeHost>();
    host->model.launch = url;
    host->model.profileName = profile;
    host->grid = nextInGrid;
    host->windowFrame = {0, 0, 300, 400};
    // Host and model point into this environment, so it must outlive any closing they do and must
    // not be moved.
    host->journal = &journal;
    host->model.journal = &journal;
    createdHosts.push_back(host);
    return host;
  }
  std::shared_ptr<CompanionWindow> makeCompanion() override {
    companions.push_back(std::make_shared<FakeCompanion>());
    return companions.back();
  }
  std::shared_ptr<DesktopTray> makeTray() override {
    trayMade = std::make_shared<FakeTray>();
    return trayMade;
  }
  bool usesPersonalHome() override { return personalHome; }
  void activate() override { ++activations; }
  void terminate() override { ++terminations; }
  void replyToTerminate(bool value) override { terminateReplies.push_back(value); }
  void startRuntime(RuntimeCompletion completion) override { runtimeRequests.push_back(std::move(completion)); }
  void closeRuntime() override {
    ++runtimeClosed;
    journal.push_back("runtime");
  }
  void stopNodeHost(std::function<void()> stopped) override { nodeStops.push_back(std::move(stopped)); }
  // One choice, [{"model": "phone"}]. The list is shorter than what validDevice() accepts, so
  // "duo" and "tablet" are valid without being offered.
  std::optional<nlohmann::json> deviceChoices() override { return nlohmann::json::array({{{"model", "phone"}}}); }
  std::string defaultDevice() override { return "phone"; }
  bool validDevice(const std::string& device) override {
    return device == "phone" || device == "duo" || device == "tablet";
  }
  // The profile name picks the case: "work" has the saved device "duo", any other profile has
  // none.
  std::optional<std::string> savedDevice(const std::string& profile) override {
    return profile == "work" ? std::optional<std::string>("duo") : std::nullopt;
  }

  // Answers every runtime request made so far, first made first.
  void settleRuntime(std::optional<std::string> url, std::optional<std::string> error) {
    // The list is taken out before the callbacks run, because one of them may call startRuntime()
    // again. Such a request joins the emptied list and waits for the next settleRuntime(), instead
    // of growing the vector being walked.
    auto requests = std::move(runtimeRequests);
    runtimeRequests.clear();
    for (auto& request : requests) request(url, error);
  }
};

}  // namespace tarvo::test
