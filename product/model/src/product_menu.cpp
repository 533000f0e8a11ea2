// The menu bar of a window: what of the window it shows.

#include "tarvo/product/desktop_product.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/desktop/json_values.h"
#include "tarvo/product/state_files.h"

#include <algorithm>

namespace tarvo {

// Gathers the window's state into a context from which mainMenu builds the bar. The profiles file
// is read on each call, so a profile added since the last one shows up.
MenuNode DesktopProduct::menuBar() const {
  MenuContext context;
  context.open = !closed_;
  context.devtools = parentProduct != nullptr;
  context.profile = profile_;
  context.ephemeral = ephemeral_;
  const auto& id = jsonMember(state_, "simulator-id");
  // An empty id is treated like a missing one and leaves simulatorId unset.
  if (id.is_string() && !id.get<std::string>().empty()) context.simulatorId = id.get<std::string>();
  context.singleWindow = singleWindowSetting();
  context.presentationPaused = presentationPaused_;
  if (simulatorEntries) {
    context.simulators = simulatorEntries();
  } else {
    // Without the hook the list holds just this window. The key is checked first because reading a
    // missing key from a const JSON object is not allowed.
    context.simulators.push_back({launchIdentityName().value_or("Simulator 1"),
                                  state_.contains("simulator-id") ? state_["simulator-id"] : nlohmann::json(nullptr),
                                  presentationPaused_, true});
  }
  const nlohmann::json profiles = readJSONDictionary(desktopHomePath(profilesFileName));
  for (const auto& [name, value] : profiles.items()) context.profiles.push_back(name);
  std::sort(context.profiles.begin(), context.profiles.end());
  std::optional<nlohmann::json> definitions;
  // An empty array counts as no definitions, so mainMenu receives nullopt.
  if (menuDefinitions.is_array() && !menuDefinitions.empty()) definitions = menuDefinitions;
  return mainMenu(definitions, context);
}

}  // namespace tarvo
