#pragma once
// Random identifiers as the system writes them (a UUID in upper case, as NSUUID's UUIDString):
// website data stores, ephemeral profiles, notifications and download files are named by them.

#include <string>

namespace tarvo::uuid {

// A new random (version 4) UUID, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX" in upper case.
std::string newUpperCase();

// Whether `text` is a UUID in its 36-character form, in either case.
bool isUuid(const std::string& text);

}  // namespace tarvo::uuid
