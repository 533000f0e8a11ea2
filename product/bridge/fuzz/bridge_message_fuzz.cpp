// libFuzzer entry: the requests a page posts to its simulator window's desktop bridge, with the
// facts the web process adds about the frame. The first byte gives those facts (bit 0 the main
// frame, 1 the user's input, 2 a grid window, 3 the launch origin is the runtime's, 4 the window
// offers a personal home); then a line with the launch URL (empty: none), a line with the
// document's URL, and one posted body a line, read as the web page reads them. Every request is
// answered exactly once, with a result or an error; a frame other than the main one, or a body
// that is not an object, reaches nothing of the window's; a method handler sees only values its
// table entry admits; and no page holds more windows than the bridge allows.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/BoundedJSON.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/product/bridge/bridge_methods.h"
#include "tarvo/product/bridge/desktop_bridge.h"

using namespace tarvo;

namespace {

// The settings home of the run, named once (setting it again for each input would leave the
// environment's old text behind each time); it is there only while an input runs, so that
// nothing stays behind when the run ends.
const std::filesystem::path& runHome() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-bridge-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    setenv("TARVO_HOME", pattern.c_str(), 1);
    return std::filesystem::path(pattern);
  }();
  return home;
}

class InputHome {
 public:
  InputHome() {
    std::error_code error;
    std::filesystem::create_directory(runHome(), error);
    if (error) std::abort();
  }
  ~InputHome() {
    std::error_code ignored;
    std::filesystem::remove_all(runHome(), ignored);
  }
  InputHome(const InputHome&) = delete;
  InputHome& operator=(const InputHome&) = delete;
};

// The window's part: every call counts as reaching it.
class CountingWindow final : public BridgeWindow {
 public:
  explicit CountingWindow(bool grid) : grid_(grid) {}
  int reached = 0;

  bool gridMode() const override { return grid_; }
  nlohmann::json liveState() const override { return nlohmann::json::object(); }
  bool offersPersonalHomeApps() const override { return false; }
  std::optional<double> measuredPPI() const override { return 110.0; }
  void focus() override { ++reached; }
  void minimize() override { ++reached; }
  void toggleFullScreen() override { ++reached; }
  void closeWindow() override { ++reached; }
  void setStayOnTop(bool) override { ++reached; }
  void setDarkAppearance(bool) override { ++reached; }
  void showDevtools(bool) override { ++reached; }
  bool captureScreen(bool, DesktopBridgeReply reply) override {
    ++reached;
    reply(BridgeAnswer::value(nullptr));
    return true;
  }

 private:
  bool grid_;
};

// A page that lets one new window open for each of the user's inputs.
class QuietPage final : public BridgePage {
 public:
  void replaceBridgeScript(const std::string&) override {}
  void evaluate(const std::string&, const std::string&) override {}
  void setTrustedOrigin(const std::string&) override {}
  std::optional<std::string> takePopup(bool gesture) override {
    if (gesture) return std::nullopt;
    return std::string("no input of the user's");
  }
};

class Handle final : public BrowserWindowHandle {
 public:
  explicit Handle(std::function<void()> closed) : closed_(std::move(closed)) {}
  void close() override {
    if (auto closed = std::exchange(closed_, nullptr)) closed();
  }

 private:
  std::function<void()> closed_;
};

struct Reach {
  int services = 0;
  int browserWindows = 0;  // open now
  int launches = 0;
};

BridgeServices countingServices(const std::shared_ptr<Reach>& reach, bool runtimeIsLaunch,
                                const std::optional<std::string>& launch, bool personalHome) {
  BridgeServices services;
  services.installPendingUpdate = [reach] { ++reach->services; };
  services.openExternalURL = [reach](const std::string&) {
    ++reach->services;
    return true;
  };
  services.openLaunchURL = [reach](const std::string&) {
    ++reach->services;
    ++reach->launches;
  };
  services.openBrowserWindow = [reach](const std::string&, std::function<void()> closed, double, double) {
    ++reach->services;
    ++reach->browserWindows;
    return std::make_unique<Handle>([reach, closed = std::move(closed)] {
      --reach->browserWindows;
      closed();
    });
  };
  services.scanServers = [reach](DesktopBridgeReply reply) {
    ++reach->services;
    reply(BridgeAnswer::value(nlohmann::json::array()));
  };
  services.webAuthentication = [reach](const nlohmann::json&, DesktopBridgeReply reply) {
    ++reach->services;
    reply(BridgeAnswer::value(nullptr));
  };
  services.personalHome = [personalHome] { return personalHome; };
  services.runtimeOrigin = [runtimeIsLaunch, launch] { return runtimeIsLaunch ? launch : std::nullopt; };
  return services;
}

std::string_view nextLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t facts = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string launchText(nextLine(rest));
  const std::optional<std::string> launch = launchText.empty() ? std::nullopt : std::optional(launchText);
  const BridgeFrame frame{7, (facts & 1) != 0, std::string(nextLine(rest)), (facts & 2) != 0};

  InputHome home;
  auto reach = std::make_shared<Reach>();
  CountingWindow window((facts & 4) != 0);
  QuietPage page;
  {
    DesktopBridge bridge(window, countingServices(reach, (facts & 8) != 0, launch, (facts & 16) != 0));
    bridge.setPage(&page);
    bridge.setLaunchURL(launch);
    // Every method served elsewhere is served here by a handler that checks the value it gets.
    for (const BridgeMethod& method : bridgeMethods())
      bridge.setMethodHandler(method.name, [reach, type = method.type](const std::optional<nlohmann::json>& value,
                                                                       DesktopBridgeReply reply) {
        if (!valueHasType(value, type)) std::abort();
        ++reach->services;
        reply(BridgeAnswer::value(nullptr));
      });

    while (!rest.empty()) {
      const std::string text(nextLine(rest));
      const nlohmann::json parsed = tarvo::parseJSON(text);
      std::optional<nlohmann::json> body;
      if (!parsed.is_discarded()) body = parsed;

      const int before = window.reached + reach->services;
      auto replies = std::make_shared<std::vector<BridgeAnswer>>();
      bridge.handleMessage(frame, body, [replies](BridgeAnswer answer) { replies->push_back(std::move(answer)); });
      // Requests that read or write files answer from the main loop once that is done.
      if (!dispatch::runMainUntil([&] { return !replies->empty(); }, std::chrono::seconds(10))) std::abort();
      if (!dispatch::drainMainQueue(std::chrono::seconds(10))) std::abort();
      if (replies->size() != 1) std::abort();
      const BridgeAnswer& answer = replies->front();
      if (answer.error && !answer.result.is_null()) std::abort();

      const bool unread = !body || !body->is_object();
      if (!frame.mainFrame || unread) {
        if (answer.error != std::optional<std::string>(bridge_error::untrusted)) std::abort();
        if (window.reached + reach->services != before) std::abort();
      }
      if (reach->browserWindows > maxBrowserWindowsPerPage || reach->launches > maxWindowsOpenedPerPage) std::abort();
    }
  }
  // The bridge closes what it opened when it goes.
  if (reach->browserWindows != 0) std::abort();
  return 0;
}
