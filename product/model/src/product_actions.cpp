// The window's named actions: one entry point for the menus, the window-frame buttons, the device
// menu and the page. Each runs on the main thread; what it needs of the window comes in through
// the action hooks.

#include "tarvo/product/desktop_product.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/launch_url.h"
#include "tarvo/product/crash_log.h"
#include "tarvo/product/state_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvo {
namespace {

// Skips a hook that is not set, so an action can run with only some hooks in place. The hook's
// result is dropped, so code that needs it, such as the settings write in erase-all, tests and
// calls the hook directly.
template <typename Function, typename... Arguments>
void call(const Function& function, Arguments&&... arguments) {
  if (function) function(std::forward<Arguments>(arguments)...);
}

// A website-data action's data and kind.
std::optional<std::pair<std::string, std::string>> clearing(const std::string& action) {
  // The pair holds the two arguments performAction hands to actions.clearData. Any name but the
  // four here gives nullopt, which lets performAction go on to its later branches.
  if (action == "clear-cache") return std::pair<std::string, std::string>{"caches", "caches"};
  if (action == "clear-localstorage") return std::pair<std::string, std::string>{"local-storage", "none"};
  if (action == "clear-indexeddb") return std::pair<std::string, std::string>{"indexeddb", "indexeddb"};
  if (action == "clear-serviceworkers") return std::pair<std::string, std::string>{"service-workers", "none"};
  return std::nullopt;
}

// The URL with its "device" items replaced by one holding `device`, placed last.
std::string withDevice(const std::string& url, const std::string& device) { return urlWithDevice(url, device); }

}  // namespace

// Names are tried from top to bottom and the first match returns. Some branches also test the
// payload or the profile, and a failed test lets the name fall through: "profile-delete" in the
// default profile matches nothing further down and is handed to the page like an unknown name.
void DesktopProduct::performAction(const std::string& name, const nlohmann::json& payload) {
  // Reads the URL when called, so the profile branches that wait for a confirmation get the page
  // shown at that later moment.
  auto pageURL = [this]() -> std::optional<std::string> { return webURL ? webURL() : std::nullopt; };
  auto logged = [](std::optional<std::string> error) {
    if (error) appendCrashLog(*error);
  };

  if (name == "close-window") {
    // A window with a parent is closed through that parent, which hides it and is then told. In a
    // window whose developer tools are open, the action closes only the tools; closeHost is
    // reached when neither case holds.
    if (parentProduct) {
      call(parentProduct->showDevtools, false);
      call(parentProduct->links.emit, "devtools-closed", nullptr);
    } else if (devtoolsOpen) {
      call(links.emit, "command", "close-devtools");
    } else {
      call(closeHost);
    }
    return;
  }
  if (name == "erase-all") {
    // The order matters: settings are reset first, data is cleared only if that write succeeded,
    // and the page reloads only if clearing gave no error.
    call(actions.confirm, name, [this] {
      loadSizing();
      nlohmann::json defaults = nlohmann::json::object();
      if (auto script = sizing.settingDefaults ? sizing.settingDefaults() : std::nullopt; script && script->is_object())
        defaults = *script;
      // A missing hook counts as a failed write here, so data is not cleared while the old
      // settings remain.
      if (!actions.writeSettings || !actions.writeSettings(defaults)) {
        appendCrashLog("could not reset settings");
        return;
      }
      call(actions.clearData, "all", "all", [this](std::optional<std::string> error) {
        if (error) {
          appendCrashLog(*error);
          return;
        }
        call(actions.reloadPage);
      });
    });
    return;
  }
  if (name == "profile-new") {
    auto profiles = readJSONDictionary(desktopHomePath(profilesFileName));
    // Takes the lowest free number: with profile-1 and profile-3 in the file, the new window gets
    // profile-2. The name is only chosen here, not recorded. If all 9999 are taken, nothing opens.
    for (long n = 1; n <= 9999; ++n) {
      std::string candidate = "profile-" + std::to_string(n);
      if (!profiles.contains(candidate)) {
        call(openWindow, pageURL(), candidate, false);
        return;
      }
    }
    return;
  }
  if (name == "profile-open" && payload.is_string() && validProfileName(payload.get<std::string>())) {
    call(openWindow, pageURL(), payload.get<std::string>(), false);
    return;
  }
  // Limits deletion only; "profile-clear" also works in the default profile and in ephemeral
  // windows.
  bool deletable = profile_ != "default" && !ephemeral_;
  if (name == "profile-clear" || (name == "profile-delete" && deletable)) {
    // The name and pageURL are captured by value because the callbacks may run after performAction
    // has returned, when a reference to either would dangle.
    call(actions.confirm, name, [this, name, pageURL] {
      call(actions.clearData, "all", "all", [this, name, pageURL](std::optional<std::string> error) {
        if (error) {
          appendCrashLog(*error);
          return;
        }
        if (name == "profile-clear") {
          call(actions.reloadPage);
          return;
        }
        auto path = desktopHomePath(profilesFileName);
        auto profiles = readJSONDictionary(path);
        profiles.erase(profile_);
        // If the profile cannot be taken out of the file, the window stays open on it. Otherwise
        // the default window is opened before closeHost, since pageURL still has to read this
        // window's address.
        if (!writeJSONDictionary(path, profiles)) return;
        call(openWindow, pageURL(), std::string("default"), false);
        call(closeHost);
      });
    });
    return;
  }
  if (name == "quit") return call(actions.terminate);
  if (name == "copy-simulator-id") {
    const auto& id = jsonMember(state_, "simulator-id");
    return call(actions.copyText, id.is_string() ? id.get<std::string>() : std::string());
  }
  if (name == "toggle-presentation") return setPresentationPaused(!presentationPaused_);
  if (name == "toggle-single-window") {
    call(actions.writeSettings, nlohmann::json{{"singleWindow", !singleWindowSetting()}});
    return;
  }
  if (name == "simulator-show" || name == "simulator-pause" || name == "simulator-copy-id") {
    // Drops the ten characters of "simulator-", so "simulator-copy-id" gives "copy-id".
    std::string verb = name.substr(10);
    // A numeric payload says which simulator is meant, and 0 stands in for a missing one. Without
    // the hook the verb applies to this window and the number is ignored.
    if (actions.simulatorCommand) actions.simulatorCommand(verb, payload.is_number() ? payload.get<int>() : 0);
    else performSimulatorVerb(verb);
    return;
  }
  if (name == "install-tarvo-command") return call(links.emit, "cli-install-offer", nullptr);
  if (name == "minimize") return call(actions.minimize);
  if (name == "reload") {
    // When a preparation hook exists, it receives the reload as a continuation and decides when it
    // runs. The lambda holds a copy of the reload hook, not the product.
    if (!links.prepareNavigation) return call(actions.reloadPage);
    return links.prepareNavigation([reload = actions.reloadPage] {
      if (reload) reload();
    });
  }
  if (name == "about" || name == "preferences") return call(links.emit, "preferences", nullptr);
  if (name == "new-window" || name == "new-simulator") {
    auto url = pageURL();
    if (!url) url = launchURL_;
    // With neither a page URL nor a launch URL, the window opens without one and a device payload
    // is ignored.
    if (!url) return call(openWindow, std::nullopt, profile_, ephemeral_);
    std::string target = *url;
    if (name == "new-simulator" && payload.is_string()) target = withDevice(target, payload.get<std::string>());
    return call(openWindow, std::optional(target), profile_, ephemeral_);
  }
  if (name == "save-screen" || name == "copy-screen" || name == "screenshot")
    return call(actions.captureScreen, name == "copy-screen", logged);
  if (name == "toggle-bezels") {
    bool bezels = !jsonBool(jsonMember(state_, "bezels"));
    state_["bezels"] = bezels;
    updateWindowSize();
    call(actions.writeSettings, nlohmann::json{{"showFrame", bezels}});
    return;
  }
  if (name == "toggle-stay-on-top") {
    // The toggle goes by the window's actual floating state, not by the saved setting. A missing
    // hook counts as not floating, so the action then turns it on.
    bool onTop = !(actions.windowFloating && actions.windowFloating());
    setStayOnTop(onTop);
    call(actions.writeSettings, nlohmann::json{{"stayOnTop", onTop}});
    return;
  }
  if (name == "open-userdata") return call(actions.openFolder, desktopHomePath("desktop").string());
  if (auto data = clearing(name)) {
    call(actions.clearData, data->first, data->second, [this](std::optional<std::string> error) {
      if (error) appendCrashLog(*error);
      else call(actions.reloadPage);
    });
    return;
  }
  if (name == "scale-physical" || name == "scale-point" || name == "scale-pixel" || name == "scale-fit") {
    // Drops the six characters of "scale-", so "scale-physical" stores "physical". The state is
    // set before the window size is updated.
    state_["scale"] = name.substr(6);
    updateWindowSize();
    return;
  }
  // Both values are written as JSON text, so quotes inside them cannot end the script's literals.
  // The "?." makes the call do nothing while the page has not defined tarvoDesktop.
  call(actions.evaluate, "globalThis.tarvoDesktop?.action(" + jsonText(name) + ", " + jsonText(payload) + ")");
}

// Cuts the page's "capture-rect" to the bounds: with bounds 0, 0, 400, 800, a rectangle at 300,
// 700 sized 200 by 200 becomes 100 by 100. A missing, incomplete or sizeless rectangle means the
// whole bounds.
page::PageRect DesktopProduct::captureRect(const page::PageRect& bounds) const {
  const auto& rect = jsonMember(state_, "capture-rect");
  if (!rect.is_object()) return bounds;
  double values[4];
  const char* names[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const auto& value = jsonMember(rect, names[i]);
    // NaN would pass the size test below, because comparing it with 0 is false.
    if (!value.is_number() || !std::isfinite(value.get<double>())) return bounds;
    values[i] = value.get<double>();
  }
  if (values[2] <= 0 || values[3] <= 0) return bounds;
  double left = std::max(values[0], bounds.x);
  double top = std::max(values[1], bounds.y);
  double right = std::min(values[0] + values[2], bounds.x + bounds.width);
  double bottom = std::min(values[1] + values[3], bounds.y + bounds.height);
  // Apart from the bounds: an empty rectangle, which captures refuse.
  return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

}  // namespace tarvo
