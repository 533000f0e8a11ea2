#include "tarvo/product/bridge/server_scan.h"

#include "tarvo/desktop/desktop_runtime.h"
#include "tarvo/product/bridge/bridge_window.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include "json/BoundedJSON.h"

namespace tarvo {

// The URL session the scans share, and the cancellable that ends them with this object.
struct ServerScan::Session {
    SoupSession* soup = soup_session_new();
    GCancellable* cancellable = g_cancellable_new();
    ~Session()
    {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        g_object_unref(soup);
    }
};

namespace {

struct Fetch {
    std::shared_ptr<ServerScan::Session> keep;
    DesktopBridgeReply reply;
};

void fetched(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    g_clear_error(&error);
    // The status code and transport errors are not looked at: only an array body answers.
    nlohmann::json parsed;
    if (body) {
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
        if (size > 0)
            parsed = tarvo::parseJSON(std::string_view(bytes, size));
        g_bytes_unref(body);
    }
    if (parsed.is_array())
        fetch->reply(BridgeAnswer::value(std::move(parsed)));
    else
        fetch->reply(BridgeAnswer::failure(bridge_error::discoveryFailed));
}

} // namespace

ServerScan::ServerScan(RuntimeStart start)
    : start_(std::move(start))
    , session_(std::make_shared<Session>())
{
}

ServerScan::~ServerScan()
{
    g_cancellable_cancel(session_->cancellable);
}

std::shared_ptr<ServerScan> ServerScan::withSharedRuntime()
{
    return std::make_shared<ServerScan>([](auto completion) {
        DesktopRuntime::sharedRuntime()->start(std::move(completion));
    });
}

void ServerScan::scan(DesktopBridgeReply reply)
{
    std::weak_ptr<Session> weak = session_;
    start_([weak, reply = std::move(reply)](std::optional<std::string> url, std::optional<std::string> error) mutable {
        auto session = weak.lock();
        if (!session || g_cancellable_is_cancelled(session->cancellable))
            return;
        if (error || !url) {
            reply(BridgeAnswer::failure(error.value_or(bridge_error::discoveryFailed)));
            return;
        }
        char* resolved = g_uri_resolve_relative(url->c_str(), "/__server-scan", G_URI_FLAGS_NONE, nullptr);
        SoupMessage* message = resolved ? soup_message_new("GET", resolved) : nullptr;
        g_free(resolved);
        if (!message) {
            reply(BridgeAnswer::failure(bridge_error::discoveryFailed));
            return;
        }
        auto* fetch = std::make_unique<Fetch>(Fetch {session, std::move(reply)}).release();
        soup_session_send_and_read_async(session->soup, message, G_PRIORITY_DEFAULT, session->cancellable, fetched, fetch);
        g_object_unref(message);
    });
}

void useSharedRuntime(BridgeServices& services)
{
    auto scanner = ServerScan::withSharedRuntime();
    services.scanServers = [scanner](DesktopBridgeReply reply) { scanner->scan(std::move(reply)); };
    services.runtimeOrigin = [] { return DesktopRuntime::sharedRuntime()->readyURL(); };
}

} // namespace tarvo
