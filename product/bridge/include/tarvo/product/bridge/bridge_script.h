#pragma once
// The bridge user script that the runtime page gets before every load: the seed object, the two
// invoke functions and js/desktop.js, all behind a check that the document is on the launch
// URL's origin. Also the script that delivers one event to the page.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// What the seed is made of besides the settings file and the daemon's state.
struct BridgeSeedInputs {
  std::optional<std::string> launchURL;
  bool grid = false;
  nlohmann::json liveState = nlohmann::json::object();
  // The window's home-screen apps; when none are given and the window offers a personal home,
  // they are taken from "config" where the settings are read.
  std::optional<nlohmann::json> personalHomeApps;
  bool offersPersonalHome = false;
  std::optional<double> measuredPPI;
  std::string version;
  // Whether the page's origin may read settings: a page that is not gets an empty "config" and
  // no home-screen apps, since config.json holds home-app storage and other private values.
  bool privileged = true;
  // config.json as read; read from the home directory when none.
  std::optional<nlohmann::json> config;
  // Read from the environment, the daemon state file and the dev-bridge files by default.
  std::optional<std::string> environmentBridgePort;
  std::optional<nlohmann::json> daemonState;
  std::vector<int> devBridgePorts;
};

// Fills the environment port, daemon state and dev-bridge ports from this machine.
BridgeSeedInputs& readBridgePorts(BridgeSeedInputs& inputs);

// The first "wsPort" query item of the URL whose integer value is 1 to 65535.
std::optional<int> pinnedBridgePort(const std::optional<std::string>& launchURL);

// The 13-key seed object tarvoDesktopSeed; "config" is read from config.json in the home directory.
nlohmann::json bridgeSeed(const BridgeSeedInputs& inputs);

// The script text: the origin check against the launch URL, the seed, tarvoDesktopInvoke,
// tarvoWebViewInvoke and the text of js/desktop.js (empty when missing).
std::string bridgeScriptSource(const std::optional<std::string>& launchURL, const nlohmann::json& seed,
                               const std::string& desktopScript);

// The UTF-8 text of the resource js/desktop.js; empty when it cannot be read.
std::string desktopScriptText();

// "globalThis.tarvoDesktop?.emit(<name>, <value>)"; no value gives null.
std::string emitScript(const std::string& name, const std::optional<nlohmann::json>& value);

}  // namespace tarvo
