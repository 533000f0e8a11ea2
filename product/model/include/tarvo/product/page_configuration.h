#pragma once
// What a device window model needs of the configuration its page web view is made with: the
// website data store, the page background and the desktop bridge's message handler.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tarvo {

// Settles the page's promise of one bridge message: a value, or an error text.
using BridgeReply = std::function<void(const nlohmann::json& value, const std::optional<std::string>& error)>;
using BridgeHandler = std::function<void(const nlohmann::json& message, BridgeReply reply)>;

class PageConfiguration {
public:
    virtual ~PageConfiguration() = default;

    // The identifier of the configuration's website data store, when it has one of ours.
    virtual std::optional<std::string> dataStoreIdentifier() const = 0;
    virtual bool hasDataStore() const = 0;
    // Makes the store with this identifier the configuration's store; `ephemeral` flags it as
    // one whose data is not kept.
    virtual void useDataStore(const std::string& identifier, bool ephemeral) = 0;
    // Runs `released` once the web content side has let go of the configuration's store.
    virtual void whenDataStoreReleased(std::function<void()> released) = 0;

    // The page draws no background of its own, so the window's transparency shows through.
    virtual void setDrawsBackground(bool draws) = 0;

    // The page's script message handler with reply of that name, in the page's content world.
    virtual bool addMessageHandler(const std::string& name, BridgeHandler handler) = 0;
    virtual void removeMessageHandler(const std::string& name) = 0;
};

} // namespace tarvo
