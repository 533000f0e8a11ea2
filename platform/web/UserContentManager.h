#pragma once

#include "app/GObjectPtr.h"
#include "web/ScriptMessageReply.h"

#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tarvo::web {

// What pages of the web views using it can reach: script message handlers (more to come:
// user scripts, style sheets). Handlers stop being called when this object goes away.
class UserContentManager {
public:
    // Receives the posted value and the reply that settles the page's promise.
    using ReplyHandler = std::function<void(JSCValue* message, ScriptMessageReply reply)>;

    UserContentManager();
    UserContentManager(const UserContentManager&) = delete;
    UserContentManager& operator=(const UserContentManager&) = delete;
    ~UserContentManager();

    // Makes `window.webkit.messageHandlers.<name>.postMessage(value)` return a promise that
    // the handler settles. Returns false if the name is taken.
    bool addMessageHandlerWithReply(const std::string& name, ReplyHandler handler);

    WebKitUserContentManager* get() const noexcept { return manager_.get(); }

private:
    static gboolean messageWithReplyReceived(WebKitUserContentManager*, JSCValue* message,
                                             WebKitScriptMessageReply* reply, gpointer handler);
    app::GObjectPtr<WebKitUserContentManager> manager_;
    std::map<std::string, std::unique_ptr<ReplyHandler>> handlers_;
};

}  // namespace tarvo::web
