#include "tarvo/product/website_stores.h"

#include "tarvo/desktop/desktop_home.h"
#include "tarvo/product/state_files.h"
#include "web/WebsiteDataStore.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>

namespace tarvo {
namespace {

bool processIsGone(long long pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

DataStoreRemover diskDataStoreRemover()
{
    return [](const std::string& identifier, std::function<void(std::optional<std::string>)> done) {
        web::WebsiteDataStore::remove(identifier, desktopHomePath(websiteDataFolder), std::move(done));
    };
}

bool isUUIDString(const std::string& text)
{
    return g_uuid_string_is_valid(text.c_str());
}

std::string newUUIDString()
{
    char* uuid = g_uuid_string_random();
    std::string text(uuid);
    g_free(uuid);
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::optional<std::string> profileStoreIdentifier(const std::string& profile)
{
    const auto path = desktopHomePath(profilesFileName);
    nlohmann::json profiles = readJSONDictionary(path);
    if (auto entry = profiles.find(profile); entry != profiles.end() && entry->is_string()) {
        if (const std::string text = entry->get<std::string>(); isUUIDString(text))
            return text;
    }
    std::string identifier = newUUIDString();
    profiles[profile] = identifier;
    if (!writeJSONDictionary(path, profiles))
        return std::nullopt;
    return identifier;
}

std::optional<std::string> recordEphemeralStore(pid_t owner)
{
    const auto path = desktopHomePath(ephemeralStoresFileName);
    nlohmann::json stores = readJSONDictionary(path);
    std::string identifier = newUUIDString();
    stores[identifier] = owner;
    if (!writeJSONDictionary(path, stores))
        return std::nullopt;
    return identifier;
}

void forgetEphemeralStore(const std::string& identifier)
{
    const auto path = desktopHomePath(ephemeralStoresFileName);
    nlohmann::json stores = readJSONDictionary(path);
    stores.erase(identifier);
    writeJSONDictionary(path, stores);
}

void deleteEphemeralStore(const std::string& identifier, const DataStoreRemover& remover)
{
    remover(identifier, [identifier](std::optional<std::string> error) {
        if (!error)
            forgetEphemeralStore(identifier);
    });
}

void sweepEphemeralStores(const DataStoreRemover& remover)
{
    const nlohmann::json stores = readJSONDictionary(desktopHomePath(ephemeralStoresFileName));
    for (const auto& [identifier, owner] : stores.items()) {
        if (!isUUIDString(identifier) || !owner.is_number())
            continue;
        if (processIsGone(owner.is_number_float() ? static_cast<long long>(owner.get<double>()) : owner.get<long long>()))
            deleteEphemeralStore(identifier, remover);
    }
}

} // namespace tarvo
