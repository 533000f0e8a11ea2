/*
 * Keeps two JSON records in the desktop home: the store identifier of each profile, and the owning
 * process of each ephemeral store. An ephemeral store is recorded first, later deleted through a
 * remover, and forgotten only once that removal succeeds. The sweep follows the same path for
 * stores whose process has ended.
 */
#include "tarvo/product/website_stores.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/product/state_files.h"
#include "tarvo/uuid/uuid.h"
#include "web/WebsiteDataStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>

namespace tarvo {
namespace {

bool processIsGone(long long pid) {
  // Zero and negative ids would make kill address process groups, and a larger one would be
  // changed by the cast.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 only tests for the process. A refusal for lack of permission means it exists, so only
  // ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

DataStoreRemover diskDataStoreRemover() {
  return [](const std::string& identifier, std::function<void(std::optional<std::string>)> done) {
    web::WebsiteDataStore::remove(identifier, desktopHomePath(websiteDataFolder), std::move(done));
  };
}

// Returns the recorded identifier if it is a valid UUID, otherwise replaces it with a new one. If
// that cannot be saved the result is nullopt, since the next call would not find the same
// identifier.
std::optional<std::string> profileStoreIdentifier(const std::string& profile) {
  const auto path = desktopHomePath(profilesFileName);
  nlohmann::json profiles = readJSONDictionary(path);
  if (auto entry = profiles.find(profile); entry != profiles.end() && entry->is_string()) {
    if (const std::string text = entry->get<std::string>(); uuid::isUuid(text)) return text;
  }
  std::string identifier = uuid::newUpperCase();
  profiles[profile] = identifier;
  if (!writeJSONDictionary(path, profiles)) return std::nullopt;
  return identifier;
}

std::optional<std::string> recordEphemeralStore(pid_t owner) {
  const auto path = desktopHomePath(ephemeralStoresFileName);
  nlohmann::json stores = readJSONDictionary(path);
  std::string identifier = uuid::newUpperCase();
  // The owner's id lets a later sweep tell whether the store is still in use.
  stores[identifier] = owner;
  if (!writeJSONDictionary(path, stores)) return std::nullopt;
  return identifier;
}

void forgetEphemeralStore(const std::string& identifier) {
  const auto path = desktopHomePath(ephemeralStoresFileName);
  nlohmann::json stores = readJSONDictionary(path);
  stores.erase(identifier);
  writeJSONDictionary(path, stores);
}

void deleteEphemeralStore(const std::string& identifier, const DataStoreRemover& remover) {
  remover(identifier, [identifier](std::optional<std::string> error) {
    // After a failed removal the record stays, so a later sweep can try again.
    if (!error) forgetEphemeralStore(identifier);
  });
}

void sweepEphemeralStores(const DataStoreRemover& remover) {
  // The loop walks its own copy, so deletions that rewrite the file do not disturb it.
  const nlohmann::json stores = readJSONDictionary(desktopHomePath(ephemeralStoresFileName));
  for (const auto& [identifier, owner] : stores.items()) {
    if (!uuid::isUuid(identifier) || !owner.is_number()) continue;
    if (processIsGone(owner.is_number_float() ? static_cast<long long>(owner.get<double>()) : owner.get<long long>()))
      deleteEphemeralStore(identifier, remover);
  }
}

}  // namespace tarvo
