#include "nodehost/permission_states.h"

#include "realm/notifications/tarvo_notification_center.h"

namespace tarvo::nodehost {

std::optional<std::string> permissionState(const std::string& kind) {
  if (kind == "video_capture" || kind == "audio_capture" || kind == "geolocation") return std::string("granted");
  if (kind == "notifications") return realm::TarvoNotificationCenter::shared()->permission();
  return std::nullopt;
}

nlohmann::json currentPermissionStates() {
  nlohmann::json states = nlohmann::json::object();
  for (const char* kind : {"video_capture", "audio_capture", "geolocation", "notifications"})
    states[kind] = *permissionState(kind);
  return states;
}

}  // namespace tarvo::nodehost
