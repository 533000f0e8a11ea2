#include "tarvo/product/bridge/desktop_bridge.h"

#include "net/Url.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/dispatch/queue.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/product/bridge/bridge_methods.h"
#include "tarvo/product/bridge/bridge_script.h"
#include "tarvo/product/bridge/document_routes.h"
#include "tarvo/product/crash_log.h"
#include "tarvo/product/home_apps.h"
#include "tarvo/product/state_files.h"
#include "tarvo/product/url_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <set>
#include <vector>

#ifndef TARVO_PRODUCT_VERSION
#define TARVO_PRODUCT_VERSION ""
#endif

namespace tarvo {
namespace fs = std::filesystem;
namespace {

// The set of live window bridges, which does not keep its members alive.
std::set<DesktopBridge*>& liveBridges() {
  static std::set<DesktopBridge*> bridges;
  return bridges;
}

// Methods this class serves itself; the rest of the table is served by installed handlers.
constexpr std::array kOwnMethods{
    std::string_view("install-update"),
    std::string_view("scan"),
    std::string_view("config-write"),
    std::string_view("web-authentication"),
    std::string_view("browser-window-open"),
    std::string_view("browser-window-close"),
    std::string_view("open-external"),
    std::string_view("open-window"),
    std::string_view("focus"),
    std::string_view("minimize"),
    std::string_view("close"),
    std::string_view("fullscreen"),
    std::string_view("stay-on-top"),
    std::string_view("appearance"),
    std::string_view("devtools"),
    std::string_view("capture"),
};

bool ownMethod(std::string_view name) {
  return std::find(kOwnMethods.begin(), kOwnMethods.end(), name) != kOwnMethods.end();
}

struct ParsedURL {
  std::string scheme;  // as written
  std::string host;    // as written, without brackets
};

// The URL's scheme as written and its host; none when the text does not parse as a URL.
std::optional<ParsedURL> parseURL(const std::string& text) {
  auto uri = net::parseURL(text);
  if (!uri) return std::nullopt;
  ParsedURL parsed;
  // The parser lower-cases schemes; the rules below compare the scheme as the page wrote it.
  parsed.scheme = text.substr(0, text.find(':'));
  parsed.host = uri->host.value_or("");
  return parsed;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Settings files are read and written on a thread of their own, one request after another: a read
// that waits (a hung network file system under the home folder, a credential file on one) never
// holds the main thread, and two windows' writes never interleave their reads and writes. Never
// destroyed: a read still waiting when the program ends must not hold up its exit.
dispatch::SerialQueue& settingsQueue() {
  static dispatch::SerialQueue& queue = *new dispatch::SerialQueue("settings files");
  return queue;
}

// The read, merge and write of writeConfig without its broadcast; on the settings thread.
std::optional<nlohmann::json> storeConfig(const nlohmann::json& object);

}  // namespace

bool loopbackOrigin(const std::optional<std::string>& url) {
  if (!url) return false;
  auto parsed = parseURL(*url);
  if (!parsed) return false;
  auto host = lowered(parsed->host);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

std::optional<nlohmann::json> writeConfig(const nlohmann::json& object) {
  std::optional<nlohmann::json> stored;
  settingsQueue().sync([&stored, &object] { stored = storeConfig(object); });
  if (stored) DesktopBridge::broadcast("config-changed", *stored);
  return stored;
}

namespace {

std::optional<nlohmann::json> storeConfig(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto path = desktopHomePath(configFileName);
  auto read = readJSONDictionaryFile(path);
  if (read.error) {
    // Settings the program could not read are never overwritten: a file is kept aside first;
    // anything else in its place (a folder, a pipe) is left alone and nothing is written.
    std::error_code ignored;
    auto aside = fs::is_regular_file(fs::symlink_status(path, ignored)) ? keepUnreadableAside(path) : std::nullopt;
    if (!aside) {
      std::fprintf(stderr, "[desktop] %s: %s; not overwritten, and it could not be moved aside\n", path.c_str(),
                   read.error->c_str());
      return std::nullopt;
    }
    std::fprintf(stderr, "[desktop] %s: %s; kept as %s\n", path.c_str(), read.error->c_str(), aside->c_str());
    appendCrashLog("unreadable settings kept as " + aside->string() + " (" + *read.error + ")");
  }
  const auto& stored = read.value;
  nlohmann::json copy = stored;
  for (const auto& [key, value] : object.items()) copy[key] = value;
  if (auto settings = object.find("settings"); settings != object.end() && settings->is_object()) {
    const auto& storedSettings = jsonMember(stored, "settings");
    nlohmann::json merged = storedSettings.is_object() ? storedSettings : nlohmann::json::object();
    for (const auto& [key, value] : settings->items()) merged[key] = value;
    copy["settings"] = std::move(merged);
  }
  if (!writeJSONDictionary(path, copy)) return std::nullopt;
  return copy;
}

}  // namespace

DesktopBridge::DesktopBridge(BridgeWindow& window, BridgeServices services)
    : window_(window),
      services_(std::move(services)),
      browserWindows_(services_.browserWindows ? *services_.browserWindows : ownBrowserWindows_),
      self_(std::make_shared<DesktopBridge*>(this)) {
  liveBridges().insert(this);
}

DesktopBridge::~DesktopBridge() {
  close();
  *self_ = nullptr;
}

bool DesktopBridge::setMethodHandler(std::string_view name, MethodHandler handler) {
  const auto methods = bridgeMethods();
  bool inTable = std::any_of(methods.begin(), methods.end(), [&](const BridgeMethod& m) { return m.name == name; });
  if (!inTable || ownMethod(name)) return false;
  handlers_.insert_or_assign(std::string(name), std::move(handler));
  return true;
}

void DesktopBridge::expectLaunchURL(const std::optional<std::string>& url) {
  if (url == launchURL_) expectedLaunchURL_.reset();
  else expectedLaunchURL_ = url;
}

void DesktopBridge::documentCommitted(const std::string& url) {
  if (expectedLaunchURL_ && sameOrigin(url, expectedLaunchURL_))
    launchURL_ = std::exchange(expectedLaunchURL_, std::nullopt);
}

void DesktopBridge::prepareNavigation(std::function<void()> ready) {
  if (services_.cancelWebAuthentication) services_.cancelWebAuthentication();
  closeBrowserWindows();
  windowsOpened_ = 0;
  if (!page_) {
    if (ready) ready();
    return;
  }

  BridgeSeedInputs inputs;
  // The script is for the document about to load; only a document of its origin runs it.
  inputs.launchURL = expectedLaunchURL_ ? expectedLaunchURL_ : launchURL_;
  inputs.grid = window_.gridMode();
  inputs.liveState = window_.liveState();
  inputs.offersPersonalHome = window_.offersPersonalHomeApps();
  inputs.measuredPPI = window_.measuredPPI();
  inputs.version = TARVO_PRODUCT_VERSION;
  inputs.privileged = privilegedURL(inputs.launchURL);
  // The clipboard's switches serve the documents of a privileged launch origin only.
  std::string trusted =
      inputs.privileged && inputs.launchURL ? documentOriginOf(*inputs.launchURL).value_or("") : std::string();
  // The files go on the settings thread, after any write still queued there; scripts are
  // installed in the order their navigations asked for them.
  settingsQueue().async([inputs = std::move(inputs), trusted = std::move(trusted), weak = std::weak_ptr(self_),
                         ready = std::move(ready)]() mutable {
    readBridgePorts(inputs);
    if (inputs.privileged) {
      inputs.config = readJSONDictionary(desktopHomePath(configFileName));
      // The home apps come from the same read, so they agree with the config beside them.
      if (inputs.offersPersonalHome) inputs.personalHomeApps = homeAppsIn(*inputs.config);
    }
    auto source = bridgeScriptSource(inputs.launchURL, bridgeSeed(inputs), desktopScriptText());
    dispatch::mainQueue().async(
        [weak, source = std::move(source), trusted = std::move(trusted), ready = std::move(ready)] {
          auto self = weak.lock();
          DesktopBridge* bridge = self ? *self : nullptr;
          if (!bridge) return;
          if (bridge->page_) {
            bridge->page_->setTrustedOrigin(trusted);
            bridge->page_->replaceBridgeScript(source);
          }
          if (ready) ready();
        });
  });
}

void DesktopBridge::handleMessage(const BridgeFrame& frame, const std::optional<nlohmann::json>& body,
                                  DesktopBridgeReply reply) {
  // Only the main frame's document of the launch origin speaks for the window; what it may ask
  // depends on whether that launch is the window's own page or another site's.
  const auto kind = frame.mainFrame ? documentKind(frame.url, launchURL_, privilegedOrigin()) : DocumentKind::other;
  if (kind == DocumentKind::other || !body || !body->is_object()) {
    reply(BridgeAnswer::failure(bridge_error::untrusted));
    return;
  }
  auto method = body->find("method");
  if (method == body->end() || !method->is_string()) {
    reply(BridgeAnswer::failure(bridge_error::invalidMethod));
    return;
  }
  std::optional<nlohmann::json> value;
  if (auto found = body->find("value"); found != body->end() && !found->is_null()) value = *found;
  dispatch(frame, kind, method->get<std::string>(), value, std::move(reply));
}

void DesktopBridge::dispatch(const BridgeFrame& frame, DocumentKind kind, const std::string& method,
                             const std::optional<nlohmann::json>& value, DesktopBridgeReply reply) {
  bool gridChecked = false;
  for (const auto& entry : bridgeMethods()) {
    // Between "stay-on-top" and "solid": grid windows keep their own frame and opacity.
    if (!gridChecked && entry.name == "solid") {
      gridChecked = true;
      if (ignoredInGrid(method) && window_.gridMode() &&
          routeAnswer(RouteKind::method, method, kind) != RouteAnswer::refused) {
        reply(BridgeAnswer::value(nullptr));
        return;
      }
    }
    if (entry.name == method && valueHasType(value, entry.type)) {
      const auto answer = routeAnswer(RouteKind::method, entry.name, kind);
      if (answer == RouteAnswer::refused) return reply(BridgeAnswer::failure(bridge_error::untrusted));
      if (answer == RouteAnswer::afterInput && !frame.userGesture)
        return reply(BridgeAnswer::failure(bridge_error::needsInput));
      run(frame, entry.name, value, std::move(reply));
      return;
    }
  }
  reply(BridgeAnswer::failure(bridge_error::unsupported));
}

bool DesktopBridge::privilegedURL(const std::optional<std::string>& url) const {
  if (loopbackOrigin(url)) return true;
  auto runtime = services_.runtimeOrigin ? services_.runtimeOrigin() : std::nullopt;
  return runtime && sameOrigin(url, runtime);
}

bool DesktopBridge::privilegedOrigin() const { return privilegedURL(launchURL_); }

void DesktopBridge::run(const BridgeFrame& frame, std::string_view method, const std::optional<nlohmann::json>& value,
                        DesktopBridgeReply reply) {
  const auto done = [&reply] { reply(BridgeAnswer::value(nullptr)); };

  if (method == "install-update") {
    if (services_.installPendingUpdate) services_.installPendingUpdate();
    done();
  } else if (method == "scan") {
    if (services_.scanServers) services_.scanServers(std::move(reply));
    else reply(BridgeAnswer::failure(bridge_error::discoveryFailed));
  } else if (method == "config-write") {
    // Read, merged and written on the settings thread; broadcast and answered back here.
    settingsQueue().async([object = *value, reply = std::move(reply)] {
      auto stored = storeConfig(object);
      dispatch::mainQueue().async([stored = std::move(stored), reply] {
        if (stored) DesktopBridge::broadcast("config-changed", *stored);
        reply(stored ? BridgeAnswer::value(*stored) : BridgeAnswer::failure(bridge_error::settingsNotWritten));
      });
    });
  } else if (method == "home-app-storage") {
    if (!services_.personalHome || !services_.personalHome()) {
      reply(BridgeAnswer::value(nlohmann::json::array()));
      return;
    }
    // The settings and the credential files they name are read on the settings thread.
    settingsQueue().async([url = value.value_or(nullptr), reply = std::move(reply)] {
      auto storage = resolveHomeApp(url);
      dispatch::mainQueue().async([storage = std::move(storage), reply] {
        reply(storage.error ? BridgeAnswer::failure(*storage.error) : BridgeAnswer::value(storage.entries));
      });
    });
  } else if (method == "web-authentication") {
    if (services_.webAuthentication) services_.webAuthentication(value.value_or(nullptr), std::move(reply));
    else reply(BridgeAnswer::failure(bridge_error::unsupported));
  } else if (method == "browser-window-open") {
    openBrowserWindow(frame, value, std::move(reply));
  } else if (method == "browser-window-close") {
    closeBrowserWindow(value->get<std::string>());
    done();
  } else if (method == "open-external") {
    openExternal(value, std::move(reply));
  } else if (method == "open-window") {
    openWindow(value, std::move(reply));
  } else if (method == "focus") {
    window_.focus();
    done();
  } else if (method == "minimize") {
    window_.minimize();
    done();
  } else if (method == "close") {
    window_.closeWindow();
    done();
  } else if (method == "fullscreen") {
    window_.toggleFullScreen();
    done();
  } else if (method == "stay-on-top") {
    window_.setStayOnTop(bridgeTruth(value));
    done();
  } else if (method == "appearance") {
    window_.setDarkAppearance(*value == "dark");
    done();
  } else if (method == "devtools") {
    window_.showDevtools(bridgeTruth(value));
    done();
  } else if (method == "capture") {
    // A window without a capture hook has nothing to capture: the request simply completes.
    auto shared = std::make_shared<DesktopBridgeReply>(std::move(reply));
    if (!window_.captureScreen(bridgeTruth(value), [shared](BridgeAnswer answer) { (*shared)(std::move(answer)); }))
      (*shared)(BridgeAnswer::value(nullptr));
  } else if (auto handler = handlers_.find(method); handler != handlers_.end() && handler->second) {
    handler->second(value, std::move(reply));
  } else {
    reply(BridgeAnswer::failure(bridge_error::unsupported));
  }
}

void DesktopBridge::openBrowserWindow(const BridgeFrame& frame, const std::optional<nlohmann::json>& value,
                                      DesktopBridgeReply reply) {
  const auto failed = [&reply] { reply(BridgeAnswer::failure(bridge_error::browserWindowNotOpened)); };
  if (browserWindows_.size() >= static_cast<std::size_t>(maxBrowserWindowsPerPage))
    return reply(BridgeAnswer::failure(std::string(bridge_error::browserWindowNotOpened) +
                                       ": a page may keep at most " + std::to_string(maxBrowserWindowsPerPage) +
                                       " browser windows open"));
  if (!value || !value->is_object()) return failed();
  const auto& id = jsonMember(*value, "id");
  const auto& url = jsonMember(*value, "url");
  if (!id.is_string() || !url.is_string()) return failed();
  auto parsed = parseURL(url.get<std::string>());
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return failed();
  const auto key = id.get<std::string>();
  if (browserWindows_.contains(key) || !services_.openBrowserWindow) return failed();
  // A window the user did not ask for is a pop-up: one for each click or key of the user's in the
  // page, counted with the page's other new windows.
  auto refused = page_ ? page_->takePopup(frame.userGesture) : std::optional<std::string>("the window has no page");
  if (refused) return reply(BridgeAnswer::failure(std::string(bridge_error::browserWindowNotOpened) + ": " + *refused));

  const auto size = [&](const char* name) {
    const auto& side = jsonMember(*value, name);
    return side.is_number() ? side.get<double>() : 0.0;
  };
  std::weak_ptr<DesktopBridge*> weak = self_;
  auto closed = [weak, key] {
    auto self = weak.lock();
    if (!self || !*self) return;
    auto* bridge = *self;
    auto entry = bridge->browserWindows_.find(key);
    if (entry == bridge->browserWindows_.end()) return;
    // The window is gone already; dropping its closer closes nothing.
    auto closer = std::move(entry->second);
    bridge->browserWindows_.erase(entry);
    bridge->emit("browser-window-closed", key);
  };
  auto handle = services_.openBrowserWindow(url.get<std::string>(), std::move(closed), size("width"), size("height"));
  if (!handle) return failed();
  // Dropping the closer drops the handle, which leaves the window open.
  browserWindows_.emplace(key, [handle = std::shared_ptr<BrowserWindowHandle>(std::move(handle))] { handle->close(); });
  reply(BridgeAnswer::value(nullptr));
}

void DesktopBridge::closeBrowserWindow(const std::string& id) {
  auto entry = browserWindows_.find(id);
  if (entry == browserWindows_.end()) return;
  // The entry goes first, so the window's closing sends no "browser-window-closed".
  auto closeWindow = std::move(entry->second);
  browserWindows_.erase(entry);
  if (closeWindow) closeWindow();
}

void DesktopBridge::closeBrowserWindows() {
  auto windows = std::exchange(browserWindows_, {});
  for (auto& [id, closeWindow] : windows)
    if (closeWindow) closeWindow();
}

void DesktopBridge::openExternal(const std::optional<nlohmann::json>& value, DesktopBridgeReply reply) {
  std::optional<ParsedURL> parsed;
  if (value && value->is_string()) parsed = parseURL(value->get<std::string>());
  const auto scheme = parsed ? lowered(parsed->scheme) : std::string();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    reply(BridgeAnswer::failure(bridge_error::unsupportedExternalURL));
    return;
  }
  if (services_.openExternalURL && services_.openExternalURL(value->get<std::string>()))
    reply(BridgeAnswer::value(nullptr));
  else reply(BridgeAnswer::failure(bridge_error::externalURLNotOpened));
}

void DesktopBridge::openWindow(const std::optional<nlohmann::json>& value, DesktopBridgeReply reply) {
  std::optional<ParsedURL> parsed;
  if (value && value->is_string()) parsed = parseURL(value->get<std::string>());
  if (!parsed || parsed->scheme != "tarvo" || parsed->host != "dev") {
    reply(BridgeAnswer::failure(bridge_error::invalidLaunchURL));
    return;
  }
  // Without the application nothing opens, and the page must not be told otherwise.
  if (!services_.openLaunchURL) {
    reply(BridgeAnswer::failure(bridge_error::unsupported));
    return;
  }
  if (windowsOpened_ >= maxWindowsOpenedPerPage) {
    reply(BridgeAnswer::failure("could not open window: a page may open at most " +
                                std::to_string(maxWindowsOpenedPerPage) + " simulator windows"));
    return;
  }
  ++windowsOpened_;
  services_.openLaunchURL(value->get<std::string>());
  reply(BridgeAnswer::value(nlohmann::json{{"opened", true}}));
}

void DesktopBridge::emit(const std::string& name, const std::optional<nlohmann::json>& value) {
  // Only a document of the trusted origin hears the window's events, however long another one
  // stays shown.
  auto origin = launchURL_ ? documentOriginOf(*launchURL_) : std::nullopt;
  if (page_ && origin) page_->evaluate(emitScript(name, value), *origin);
}

void DesktopBridge::evaluateInTrustedPage(const std::string& script) {
  auto origin = launchURL_ ? documentOriginOf(*launchURL_) : std::nullopt;
  if (page_ && origin) page_->evaluate(script, *origin);
}

void DesktopBridge::broadcast(const std::string& name, const std::optional<nlohmann::json>& value) {
  // Settings and the sign-in record reach only pages that may read them through the bridge.
  const bool privateEvent = name == "config-changed" || name == "auth-changed";
  // Copied: a page's event may close a window and change the set.
  std::vector<DesktopBridge*> bridges(liveBridges().begin(), liveBridges().end());
  for (auto* bridge : bridges) {
    if (liveBridges().contains(bridge) && (!privateEvent || bridge->privilegedOrigin())) bridge->emit(name, value);
  }
}

void DesktopBridge::logFailure(const std::string& message) { appendCrashLog(message); }

void DesktopBridge::close() {
  if (live_) {
    live_ = false;
    liveBridges().erase(this);
  }
  closeBrowserWindows();
}

}  // namespace tarvo
