// The application's permission states as pages composed by the node host see them. There
// is no camera, microphone or location permission system here: those are "granted";
// notifications answer as the notification centre does.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvo::nodehost {

// "granted", "denied" or "prompt" for "video_capture", "audio_capture", "geolocation",
// "notifications"; none for any other kind.
std::optional<std::string> permissionState(const std::string& kind);
// The four kinds with their states.
nlohmann::json currentPermissionStates();

}  // namespace tarvo::nodehost
