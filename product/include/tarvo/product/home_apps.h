#pragma once
// The user's own home-screen apps, listed in config.json ("homeScreen" → "apps"): the list the
// runtime page shows, and the storage entries an app finds pre-filled when the page launches it.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// Whether home-screen apps may be used, decided from the environment and the process arguments
// (the program name excluded): never under automation, tests or a URL given on the command line.
bool usesPersonalHome(const std::vector<std::string>& arguments,
                      const std::function<bool(const char* name)>& environmentHas);
// The same for this process's environment.
bool usesPersonalHome(const std::vector<std::string>& arguments);

// config.json's "homeScreen" → "apps" array; empty when either level is missing or of another
// type (which is said once on standard error, naming the key).
nlohmann::json readHomeConfig();
// The same of a config.json already read.
nlohmann::json homeConfigIn(const nlohmann::json& config);

// The records with string "id" and "name", an object "source" and, when they have one, a string
// "icon", reduced to those keys (an app without an icon shows as a plain tile). A record left out
// for a missing member or one of the wrong type is said once on standard error, naming the key.
nlohmann::json homeApps();
// The same of a config.json already read.
nlohmann::json homeAppsIn(const nlohmann::json& config);

// The storage entries for the app served at the URL, or the error that fails the whole request.
struct HomeAppStorage {
  nlohmann::json entries = nlohmann::json::array();
  std::optional<std::string> error;
};
HomeAppStorage resolveHomeApp(const nlohmann::json& url);

inline constexpr const char* invalidHomeAppCredential = "invalid home app credential reference";

}  // namespace tarvo
