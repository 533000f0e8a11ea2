#pragma once
// The simulator windows' JSON files under the home directory: read leniently, written atomically.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

// The file's JSON object; a missing, unreadable, malformed or non-object file reads as {}.
// Only regular files of a bounded size are read; a broken file is reported on standard error,
// once a run for each reason.
nlohmann::json readJSONDictionary(const std::filesystem::path& path);

// The same read, telling a missing file ({} and no error) from one that exists but could not
// be read as a JSON object (the reason in `error`).
struct JSONDictionaryRead {
  nlohmann::json value = nlohmann::json::object();
  std::optional<std::string> error;
};
JSONDictionaryRead readJSONDictionaryFile(const std::filesystem::path& path);

// Writes the line (with its newline) to standard error unless this process wrote it already;
// whether it was written now.
bool sayOnce(const std::string& line);

// Moves a file the program could not read out of the way, to "<file>.unreadable" (or
// "<file>.unreadable-N" when that name is taken), so a new file can be written without losing
// it. The new name, or none when it could not be moved.
std::optional<std::filesystem::path> keepUnreadableAside(const std::filesystem::path& path);

// Writes the object pretty-printed through a temporary file renamed over the target, so a reader
// sees either the old or the new file (writeFileAtomically: a path that is a symbolic link is
// written through to the file it leads to). Missing folders are created with mode 0700. A private
// file has mode 0600 from its creation, before any byte is written. Answers whether the write
// succeeded; a failed write is also reported on standard error, with its reason.
bool writeJSONDictionary(const std::filesystem::path& path, const nlohmann::json& object, bool isPrivate = false);

// Removes what writes of the state files above (and of `extraFiles`, relative to the home
// directory) left behind when they were cut short; run once at start. Answers the files removed.
std::vector<std::filesystem::path> removeStaleStateTemporaries(const std::vector<std::string>& extraFiles = {});

// JSON text of a value for splicing into page scripts; an absent value, or one that cannot be
// serialised, gives "null".
std::string jsonText(const std::optional<nlohmann::json>& value);

// Says once that config.json's member `key` ("homeScreen.apps[2].name") holds `value`, not what is
// `wanted` ("a string"), and what follows from it ("that app is left out").
void sayConfigType(const std::string& key, const nlohmann::json& value, const char* wanted, const char* consequence);

// config.json "settings" → "singleWindow" is true; members of the wrong type are said once.
bool singleWindowSetting();

// The "device" of the profile's entry in desktop/window-state.json, when it is text.
std::optional<std::string> savedDevice(const std::string& profile);

// File names under the home directory.
inline constexpr const char* configFileName = "config.json";
inline constexpr const char* windowStateFileName = "desktop/window-state.json";
inline constexpr const char* profilesFileName = "desktop/profiles.json";
inline constexpr const char* ephemeralStoresFileName = "desktop/ephemeral-stores.json";

}  // namespace tarvo
