/*
 * Wraps a WebKit network session; ephemeral takes over the reference that comes with the newly
 * created one.
 */
#include "web/NetworkSession.h"

#include <utility>

namespace tarvo::web {

NetworkSession::NetworkSession(app::GObjectPtr<WebKitNetworkSession> session)
    : session_(std::move(session)) {}

NetworkSession NetworkSession::ephemeral() {
    return NetworkSession(app::GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral()));
}

}  // namespace tarvo::web
