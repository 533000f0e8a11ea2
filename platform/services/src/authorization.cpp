/*
 * Reports the fixed default authorisations and translates each platform status into the state
 * string that pages see.
 */
#include "tarvo/services/authorization.h"

namespace tarvo::services {

Authorizations currentAuthorizations() { return {}; }

const char* permissionState(CaptureAuthorization authorization) {
  switch (authorization) {
    case CaptureAuthorization::authorized: return "granted";
    case CaptureAuthorization::notDetermined: return "prompt";
    case CaptureAuthorization::restricted:
    case CaptureAuthorization::denied: return "denied";
  }
  // Reached only by a value outside the enumerators, which gets the strictest answer.
  return "denied";
}

const char* permissionState(LocationAuthorization authorization) {
  switch (authorization) {
    case LocationAuthorization::authorizedAlways: return "granted";
    case LocationAuthorization::notDetermined: return "prompt";
    default: return "denied";
  }
}

}  // namespace tarvo::services
