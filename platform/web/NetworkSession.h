#pragma once

#include "app/GObjectPtr.h"

#include <webkit/webkit.h>

namespace tarvo::web {

// Cookies, caches and storage shared by the web views that use one session.
class NetworkSession {
public:
    // Keeps nothing on disk: for ephemeral website data stores and for tests.
    static NetworkSession ephemeral();

    WebKitNetworkSession* get() const noexcept { return session_.get(); }

private:
    explicit NetworkSession(app::GObjectPtr<WebKitNetworkSession> session);
    app::GObjectPtr<WebKitNetworkSession> session_;
};

}  // namespace tarvo::web
