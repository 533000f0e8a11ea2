/*
 * Builds the script that gives the runtime page its bridge, and the short scripts that deliver
 * events to it. Before a load, DesktopBridge fills the inputs from its window, readBridgePorts
 * adds the environment and file values, bridgeSeed turns them all into one JSON object, and
 * bridgeScriptSource wraps that and the desktop script in an origin check. The ports must be read
 * before the seed is built, and since this reads files, prepareNavigation does both on the
 * settings thread.
 */
#include "tarvo/product/bridge/bridge_script.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/resources.h"
#include "tarvo/product/state_files.h"
#include "tarvo/product/url_rules.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarvo {
namespace {

// Takes the wide type so the range is checked before narrowing: 4294967297 is refused here, where
// a cast to int first could turn it into port 1.
std::optional<int> validPort(long long port) {
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<int>(port);
}

nlohmann::json portOrNull(const std::optional<int>& port) {
  return port ? nlohmann::json(*port) : nlohmann::json(nullptr);
}

std::optional<int> daemonBridgePort(const std::optional<nlohmann::json>& daemonState) {
  if (!daemonState) return std::nullopt;
  const auto& port = jsonMember(*daemonState, "bridgePort");
  if (port.is_null()) return std::nullopt;
  return validPort(jsonInteger(port));
}

std::optional<int> environmentPort(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return validPort(leadingInteger(*text));
}

}  // namespace

// Changes the caller's object and returns the same one. An unset variable leaves any environment
// port already in the inputs.
BridgeSeedInputs& readBridgePorts(BridgeSeedInputs& inputs) {
  if (const char* port = std::getenv("TARVO_BRIDGE_PORT")) inputs.environmentBridgePort = port;
  inputs.daemonState = readDaemonState();
  inputs.devBridgePorts = devBridgePorts();
  return inputs;
}

std::optional<int> pinnedBridgePort(const std::optional<std::string>& launchURL) {
  if (!launchURL) return std::nullopt;
  for (const auto& item : queryItems(*launchURL)) {
    // An unusable wsPort is skipped, not final: "wsPort=70000&wsPort=8123" pins 8123.
    if (item.name != "wsPort" || !item.value) continue;
    if (auto port = validPort(leadingInteger(*item.value))) return port;
  }
  return std::nullopt;
}

nlohmann::json bridgeSeed(const BridgeSeedInputs& inputs) {
  const auto pinned = pinnedBridgePort(inputs.launchURL);
  const auto daemon = daemonBridgePort(inputs.daemonState);
  const auto environment = environmentPort(inputs.environmentBridgePort);
  // The seed carries the chosen port and also each candidate by itself, null where a source gave
  // none.
  const auto chosen =
      chooseBridgePort(pinned ? std::optional<long long>(*pinned) : std::nullopt,
                       daemon ? std::optional<long long>(*daemon) : std::nullopt,
                       environment ? std::optional<long long>(*environment) : std::nullopt, inputs.devBridgePorts);

  const auto& state = inputs.liveState;
  const auto& bezels = jsonMember(state, "bezels");
  const auto& scale = jsonMember(state, "scale");
  // Only a null setting gets the default, so a stored false for the bezels is kept. A grid window
  // is "fit" whatever scale its state holds.
  nlohmann::json chrome{
      {"showBezels", bezels.is_null() ? nlohmann::json(true) : bezels},
      {"scaleMode", inputs.grid ? nlohmann::json("fit") : (scale.is_null() ? nlohmann::json("fit") : scale)},
  };

  // Stays an empty object when the state names no device; a posture alone is not passed on.
  nlohmann::json windowSettings = nlohmann::json::object();
  const auto& device = jsonMember(state, "device");
  if (!device.is_null()) {
    const auto& posture = jsonMember(jsonMember(state, "posture"), "posture");
    windowSettings = {
        {"deviceModel", device},
        {"posture", posture.is_null() ? nlohmann::json("closed") : posture},
    };
  }

  // No finite value exists without the display's physical size; the page gets null then.
  nlohmann::json ppi = inputs.measuredPPI ? nlohmann::json(*inputs.measuredPPI) : nlohmann::json(nullptr);

  // An unprivileged launch gets an empty config and no home apps, even if the inputs hold them,
  // because the seed is readable by that site's page. The config file is read here only for a
  // privileged launch whose caller supplied no config.
  return nlohmann::json{
      {"platform", "darwin"},
      {"config", !inputs.privileged ? nlohmann::json::object()
                 : inputs.config    ? *inputs.config
                                    : readJSONDictionary(desktopHomePath(configFileName))},
      {"personalHomeApps",
       inputs.privileged && inputs.personalHomeApps ? *inputs.personalHomeApps : nlohmann::json::array()},
      {"version", inputs.version.empty() ? std::string("0.1") : inputs.version},
      {"bridgePort", portOrNull(chosen)},
      {"daemonBridgePort", portOrNull(daemon)},
      {"envBridgePort", portOrNull(environment)},
      {"pinnedBridgePort", portOrNull(pinned)},
      {"devBridgePorts", inputs.devBridgePorts},
      {"measuredPPI", ppi},
      {"presentationMode", inputs.grid ? "grid" : "window"},
      {"chrome", chrome},
      {"windowSettings", windowSettings},
  };
}

std::string bridgeScriptSource(const std::optional<std::string>& launchURL, const nlohmann::json& seed,
                               const std::string& desktopScript) {
  std::string text;
  // The function wrapper makes the early return legal and keeps "expected" out of the page's
  // globals. A document of another origin, say after a redirect, leaves before the seed or the
  // invoke functions exist.
  text += "(() => { const expected = ";
  text += jsonText(launchURL ? std::optional<nlohmann::json>(*launchURL) : std::nullopt);
  text += "; if (!expected || location.origin !== new URL(expected).origin) return; globalThis.tarvoDesktopSeed = ";
  text += jsonText(seed);
  text +=
      "; globalThis.tarvoDesktopInvoke = (method, value) => "
      "webkit.messageHandlers.tarvoDesktop.postMessage({method, value}); "
      "globalThis.tarvoWebViewInvoke = (method, value) => "
      "webkit.messageHandlers.tarvoWebViewHost.postMessage({method, value});";
  text += "\n";
  // Runs after the seed and invoke functions are set, so it can use them at once, and inside the
  // same origin check.
  text += desktopScript;
  // Without this line break, a desktop script ending in a line comment would swallow the closing
  // brackets.
  text += "\n";
  text += "})();";
  return text;
}

// An unreadable file gives empty text, so the page still gets its seed and invoke functions.
std::string desktopScriptText() {
  std::ifstream file(resourcePath("js/desktop.js"), std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The name goes through JSON so that quotes in it cannot end the string literal. The "?." drops
// the event quietly in a document where tarvoDesktop is not defined.
std::string emitScript(const std::string& name, const std::optional<nlohmann::json>& value) {
  return "globalThis.tarvoDesktop?.emit(" + jsonText(nlohmann::json(name)) + ", " + jsonText(value) + ")";
}

}  // namespace tarvo
