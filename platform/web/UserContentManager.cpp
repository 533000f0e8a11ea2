#include "web/UserContentManager.h"

#include <cstdio>
#include <exception>

namespace tarvo::web {

UserContentManager::UserContentManager()
    : manager_(app::GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())) {}

UserContentManager::~UserContentManager() {
    // Web views may keep the manager alive after us; they must not call into freed handlers.
    for (auto& [name, handler] : handlers_) {
        g_signal_handlers_disconnect_by_data(manager_.get(), handler.get());
        webkit_user_content_manager_unregister_script_message_handler(manager_.get(), name.c_str(), nullptr);
    }
}

bool UserContentManager::addMessageHandlerWithReply(const std::string& name, ReplyHandler handler) {
    if (handlers_.contains(name) ||
        !webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), name.c_str(),
                                                                                nullptr)) {
        return false;
    }
    auto owned = std::make_unique<ReplyHandler>(std::move(handler));
    std::string signal = "script-message-with-reply-received::" + name;
    g_signal_connect(manager_.get(), signal.c_str(), G_CALLBACK(messageWithReplyReceived), owned.get());
    handlers_.emplace(name, std::move(owned));
    return true;
}

gboolean UserContentManager::messageWithReplyReceived(WebKitUserContentManager*, JSCValue* message,
                                                      WebKitScriptMessageReply* reply, gpointer handler) {
    try {
        (*static_cast<ReplyHandler*>(handler))(message, ScriptMessageReply(reply, jsc_value_get_context(message)));
    } catch (const std::exception& error) {
        // Nothing may unwind through WebKit; an unanswered reply rejects the page's promise.
        std::fprintf(stderr, "[web] script message handler failed: %s\n", error.what());
    }
    return TRUE;  // the reply is ours to answer, now or later
}

}  // namespace tarvo::web
