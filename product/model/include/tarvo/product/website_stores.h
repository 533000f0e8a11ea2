#pragma once
// The website data stores of the profiles (desktop/profiles.json) and of ephemeral windows
// (desktop/ephemeral-stores.json), and deleting the stores that ephemeral windows leave behind.

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarvo {

// Removes a store's data; `done` gets the error text, none on success, on the main thread.
using DataStoreRemover =
    std::function<void(const std::string& identifier, std::function<void(std::optional<std::string> error)> done)>;

// The folder under the home directory that holds one folder of data per store.
inline constexpr const char* websiteDataFolder = "desktop/website-data";

// The store folders on disk, removed off the main thread.
DataStoreRemover diskDataStoreRemover();

// The profile's persistent store: its recorded UUID when that parses, else a new UUID recorded
// under the profile (replacing anything else there). None when the new entry cannot be written.
std::optional<std::string> profileStoreIdentifier(const std::string& profile);

// Records a new ephemeral store as belonging to process `owner`; none when it cannot be written.
std::optional<std::string> recordEphemeralStore(pid_t owner);

// Deletes the store; once that succeeded its entry leaves desktop/ephemeral-stores.json. A failed
// removal leaves the entry for a later sweep.
void deleteEphemeralStore(const std::string& identifier, const DataStoreRemover& remover);

// Removes the identifier's entry from desktop/ephemeral-stores.json.
void forgetEphemeralStore(const std::string& identifier);

// Deletes the stores of recorded processes that no longer exist; entries of live processes and
// malformed entries are left alone.
void sweepEphemeralStores(const DataStoreRemover& remover);

}  // namespace tarvo
