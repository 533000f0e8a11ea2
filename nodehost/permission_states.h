// The application's permission states as pages composed by the node host see them: camera,
// microphone and location from the platform's authorisations, notifications as the
// notification centre answers.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tarvo/services/authorization.h"

namespace tarvo::nodehost {

// "granted", "denied" or "prompt" for "video_capture", "audio_capture", "geolocation",
// "notifications"; none for any other kind.
std::optional<std::string> permissionState(
    const std::string& kind, const services::Authorizations& authorizations = services::currentAuthorizations());
// The four kinds with their states.
nlohmann::json currentPermissionStates();

}  // namespace tarvo::nodehost
