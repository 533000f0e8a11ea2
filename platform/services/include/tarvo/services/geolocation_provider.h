// The fixed location as the geolocation provider of the web processes.
#pragma once

#include "tarvo/services/fixed_location.h"

#include <webkit/webkit.h>

namespace tarvo::services {

// Makes `location` the geolocation provider of the context's web processes. Acts only the
// first time it is called in the process.
void installGeolocationProvider(WebKitWebContext* context, const FixedLocation& location);

}  // namespace tarvo::services
