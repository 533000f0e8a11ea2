// The application's authorisation for the camera, the microphone and location, in the forms
// the platform's answers take, and the permission state ("granted", "prompt" or "denied") that
// pages see for each.
#pragma once

namespace tarvo::services {

enum class CaptureAuthorization { notDetermined, restricted, denied, authorized };
enum class LocationAuthorization {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorizedAlways = 3,
  authorizedWhenInUse = 4,
};

struct Authorizations {
  CaptureAuthorization video = CaptureAuthorization::authorized;
  CaptureAuthorization audio = CaptureAuthorization::authorized;
  LocationAuthorization location = LocationAuthorization::authorizedAlways;
};

// This machine's answers. Nothing here asks the user: the camera is a synthetic source, the
// microphone is not gated and positions come from the fixed location, so all are authorised
// (location always).
Authorizations currentAuthorizations();

// Authorised is "granted", not determined "prompt", restricted or denied "denied".
const char* permissionState(CaptureAuthorization authorization);
// Only authorised always is "granted"; not determined is "prompt"; every other status,
// authorised while in use included, is "denied".
const char* permissionState(LocationAuthorization authorization);

}  // namespace tarvo::services
