/*
 * Resolves the file name through desktopHomePath anew on each call.
 */
#include "realm/notifications/tarvo_geolocation.h"

#include "tarvo/desktop/desktop_home.h"

namespace tarvo::realm {

std::filesystem::path fixedLocationFile() { return desktopHomePath("location.json"); }

}  // namespace tarvo::realm
