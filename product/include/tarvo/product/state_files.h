#pragma once
// The simulator windows' JSON files under the home directory: read leniently, written atomically.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace tarvo {

// The file's JSON object; a missing, unreadable, malformed or non-object file reads as {}.
nlohmann::json readJSONDictionary(const std::filesystem::path& path);

// Writes the object pretty-printed through a temporary file renamed over the target, so a reader
// sees either the old or the new file. Missing folders are created with mode 0700. A private file
// has mode 0600 from its creation, before any byte is written. Answers whether the write succeeded.
bool writeJSONDictionary(const std::filesystem::path& path, const nlohmann::json& object, bool isPrivate = false);

// JSON text of a value for splicing into page scripts; an absent value, or one that cannot be
// serialised, gives "null".
std::string jsonText(const std::optional<nlohmann::json>& value);

// config.json "settings" → "singleWindow" is true.
bool singleWindowSetting();

// The "device" of the profile's entry in desktop/window-state.json, when it is text.
std::optional<std::string> savedDevice(const std::string& profile);

// File names under the home directory.
inline constexpr const char* configFileName = "config.json";
inline constexpr const char* windowStateFileName = "desktop/window-state.json";
inline constexpr const char* profilesFileName = "desktop/profiles.json";
inline constexpr const char* ephemeralStoresFileName = "desktop/ephemeral-stores.json";

} // namespace tarvo
