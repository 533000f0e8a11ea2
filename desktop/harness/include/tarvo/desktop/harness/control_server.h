#pragma once
// The harness's HTTP server on the loopback interface (127.0.0.1 only). Each request is checked
// (harness_request.h), its body collected up to the cap, and handed with its target to the
// routes; the reply goes out as JSON with "connection: close". Main thread only.

#include "tarvo/desktop/harness/harness_routes.h"

#include <libsoup/soup.h>

#include "app/GObjectPtr.h"

#include <memory>
#include <optional>
#include <string>

namespace tarvo::harness {

class ControlServer {
public:
    // Listens on 127.0.0.1 at `portText` (0 picks a free port); none, with the reason in
    // `error`, when the text is not a port or the port cannot be listened on.
    static std::unique_ptr<ControlServer> listen(const std::string& portText, HarnessRoutes& routes, std::string& error);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // The port it listens on.
    int port() const { return port_; }

private:
    explicit ControlServer(HarnessRoutes& routes);
    static void requestStarted(SoupServer*, SoupServerMessage* message, gpointer self);
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self);

    HarnessRoutes& routes_;
    app::GObjectPtr<SoupServer> server_;
    int port_ = 0;
};

} // namespace tarvo::harness
