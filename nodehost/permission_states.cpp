/*
 * Answers permission kinds by name, taking three from one set of platform authorisations and
 * notifications from the notification centre.
 */
#include "nodehost/permission_states.h"

#include "realm/notifications/tarvo_notification_center.h"

namespace tarvo::nodehost {

std::optional<std::string> permissionState(const std::string& kind, const services::Authorizations& authorizations) {
  if (kind == "video_capture") return services::permissionState(authorizations.video);
  if (kind == "audio_capture") return services::permissionState(authorizations.audio);
  if (kind == "geolocation") return services::permissionState(authorizations.location);
  if (kind == "notifications") return realm::TarvoNotificationCenter::shared()->permission();
  return std::nullopt;
}

nlohmann::json currentPermissionStates() {
  // Read once, so the three platform states come from the same reading.
  const services::Authorizations authorizations = services::currentAuthorizations();
  nlohmann::json states = nlohmann::json::object();
  // Dereferencing the optional relies on permissionState knowing every name listed here; add a new
  // kind there first.
  for (const char* kind : {"video_capture", "audio_capture", "geolocation", "notifications"})
    states[kind] = *permissionState(kind, authorizations);
  return states;
}

}  // namespace tarvo::nodehost
