// Profile directories of the node host: private (0700); a throw-away window's profile is
// a new temporary directory that goes with its window. Each one has a sidecar file
// naming the owning process, so directories left by a process that died are swept at
// the next start without touching those of a live process.
#pragma once

#include <string>

namespace tarvo::nodehost {

// Creates `path` and its missing parents as 0700; failures are ignored.
void createPrivateDirectories(const std::string& path);
// A new "tarvo-node-profile-<UUID>" directory in the temporary directory (0700).
std::string createEphemeralProfile();
void removeEphemeralProfile(const std::string& path);
// Removes ephemeral profiles whose owning process is gone.
void sweepStaleEphemeralProfiles();

}  // namespace tarvo::nodehost
