// Profile directories of the node host: private (0700); a throw-away window's profile is
// a new temporary directory that goes with its window. Each one has a sidecar file
// naming the owning process, so directories left by a process that died are swept at
// the next start without touching those of a live process.
#pragma once

#include <string>

namespace tarvo::nodehost {

// Creates `path` and its missing parents as 0700. Whether `path` is then a folder of this
// user's alone (not a link, nobody else's, no access for others).
bool createPrivateDirectories(const std::string& path);
// The owner record of a profile: "<profile>.owner" holding this process's id, mode 0600,
// written without following links. Whether it was written.
bool writeOwnerRecord(const std::string& profile);
// The process id in a profile's owner record; 0 when it is missing, a link, not a regular file
// of this user or unreadable.
long readOwnerRecord(const std::string& profile);
// A new "tarvo-node-profile-<UUID>" directory in the temporary directory (0700); empty when
// none could be made.
std::string createEphemeralProfile();
void removeEphemeralProfile(const std::string& path);
// Removes ephemeral profiles whose owning process is gone.
void sweepStaleEphemeralProfiles();

}  // namespace tarvo::nodehost
