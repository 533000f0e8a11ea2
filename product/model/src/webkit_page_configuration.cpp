/*
 * Gathers what a web view is built from, namely a content manager, a website data store and a
 * background choice, and connects script messages from the page to C++ handlers. A store has to be
 * chosen before createWebView, which reads it through networkSession. Each handler is registered
 * under a name and connected as a signal; messageReceived then turns a message into JSON and
 * carries the handler's answer back to the page.
 */
#include "tarvo/product/webkit_page_configuration.h"

#include "web/JscJson.h"
#include "web/ScriptMessageReply.h"

#include <cstdio>

namespace tarvo {

WebKitPageConfiguration::WebKitPageConfiguration(WebKitUserContentManager* userContent, std::filesystem::path storeRoot)
    : userContent_(app::GObjectPtr<WebKitUserContentManager>::retain(userContent))
    , storeRoot_(std::move(storeRoot))
{
}

// Shares the parent's data store but uses its own content manager. Message handlers and the
// background choice are not taken over.
WebKitPageConfiguration::WebKitPageConfiguration(WebKitUserContentManager* userContent,
    const WebKitPageConfiguration& parent)
    : userContent_(app::GObjectPtr<WebKitUserContentManager>::retain(userContent))
    , storeRoot_(parent.storeRoot_)
    , store_(parent.store_)
{
}

WebKitPageConfiguration::~WebKitPageConfiguration()
{
    // The signals carry plain pointers to the handlers, and the content manager may outlive this
    // object. They must be disconnected before handlers_ frees what they point to.
    for (const auto& [name, handler] : handlers_) {
        g_signal_handlers_disconnect_by_data(userContent_.get(), handler.get());
        webkit_user_content_manager_unregister_script_message_handler(userContent_.get(), name.c_str(), nullptr);
    }
}

std::optional<std::string> WebKitPageConfiguration::dataStoreIdentifier() const
{
    if (!store_)
        return std::nullopt;
    return store_->identifier();
}

bool WebKitPageConfiguration::hasDataStore() const
{
    return store_.has_value();
}

void WebKitPageConfiguration::useDataStore(const std::string& identifier, bool ephemeral)
{
    store_.emplace(web::WebsiteDataStore::forIdentifier(identifier, storeRoot_));
    if (ephemeral)
        store_->markEphemeral();
}

void WebKitPageConfiguration::whenDataStoreReleased(std::function<void()> released)
{
    // With no store there is nothing to wait for, and the callback is not called.
    if (!store_)
        return;
    // Registered before our own hold is dropped, so a release caused by that drop is noticed too.
    // Afterwards hasDataStore is false and networkSession gives null.
    store_->whenReleased(std::move(released));
    // Our own hold must not keep the store in use.
    store_.reset();
}

void WebKitPageConfiguration::setDrawsBackground(bool draws)
{
    drawsBackground_ = draws;
}

WebKitNetworkSession* WebKitPageConfiguration::networkSession() const
{
    return store_ ? store_->get() : nullptr;
}

WebKitWebView* WebKitPageConfiguration::createWebView(WebKitSettings* settings) const
{
    // The session and content manager can only be set while the view is constructed. The new view
    // has a floating reference, which the container or caller that takes it must sink.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", networkSession(),
        "user-content-manager", userContent_.get(), "settings", settings, nullptr));
    if (!drawsBackground_) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    return view;
}

bool WebKitPageConfiguration::addMessageHandler(const std::string& name, BridgeHandler handler)
{
    // A name already taken here is refused before WebKit is asked, so the existing handler stays
    // connected.
    if (handlers_.contains(name)
        || !webkit_user_content_manager_register_script_message_handler_with_reply(userContent_.get(), name.c_str(),
            nullptr))
        return false;
    // Kept on the heap so its address stays the same while handlers_ changes. That address is the
    // signal's data and also the key by which the handler is disconnected.
    auto owned = std::make_unique<BridgeHandler>(std::move(handler));
    // The part after "::" limits the signal to messages sent under this name.
    const std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(userContent_.get(), signal.c_str(), G_CALLBACK(messageReceived), owned.get());
    handlers_.emplace(name, std::move(owned));
    return true;
}

void WebKitPageConfiguration::removeMessageHandler(const std::string& name)
{
    auto found = handlers_.find(name);
    if (found == handlers_.end())
        return;
    // Disconnect first: erasing the entry frees the handler the signal points to.
    g_signal_handlers_disconnect_by_data(userContent_.get(), found->second.get());
    webkit_user_content_manager_unregister_script_message_handler(userContent_.get(), name.c_str(), nullptr);
    handlers_.erase(found);
}

gboolean WebKitPageConfiguration::messageReceived(WebKitUserContentManager*, JSCValue* message,
    WebKitScriptMessageReply* reply, gpointer handler)
{
    // Shared because the callback may be copied and may answer after this function has returned.
    auto answer = std::make_shared<web::ScriptMessageReply>(reply, jsc_value_get_context(message));
    try {
        (*static_cast<BridgeHandler*>(handler))(web::toJson(message),
            [answer](const nlohmann::json& value, const std::optional<std::string>& error) {
                if (error)
                    answer->returnErrorMessage(*error);
                else
                    answer->returnJson(value);
            });
    } catch (const std::exception& error) {
        // Exceptions end here because they must not pass through the C signal code that called
        // this function.
        std::fprintf(stderr, "[product] bridge message failed: %s\n", error.what());
    }
    // TRUE tells WebKit the message is taken and that its reply may come later.
    return TRUE;
}

} // namespace tarvo
