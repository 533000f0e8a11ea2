#include "runtime_server.h"

#include <libsoup/soup.h>
#include <glib-unix.h>
#include <poll.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace tarvo::daemon {
namespace fs = std::filesystem;

namespace {

std::string contentType(const fs::path& file)
{
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    };
    auto found = types.find(file.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
{
    const auto& root = *static_cast<const fs::path*>(data);
    std::string method = soup_server_message_get_method(message);
    if (method != "GET" && method != "HEAD") {
        soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    auto file = resolveRequestPath(root, path ? path : "/");
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in) {
        soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    std::stringstream body;
    body << in.rdbuf();
    std::string bytes = body.str();
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control", "no-store");
    soup_server_message_set_response(
        message, contentType(file).c_str(), SOUP_MEMORY_COPY, bytes.data(), bytes.size());
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

} // namespace

fs::path resolveRequestPath(const fs::path& root, const std::string& requestPath)
{
    // The path arrives percent-decoded; refuse anything that could leave the folder.
    if (requestPath.empty() || requestPath.front() != '/' || requestPath.find('\0') != std::string::npos)
        return {};
    fs::path relative = fs::path(requestPath).relative_path();
    for (const auto& part : relative) {
        std::string name = part.string();
        if (name == ".." || (!name.empty() && name.front() == '.'))
            return {};
    }
    std::error_code error;
    auto base = fs::canonical(root, error);
    if (error)
        return {};
    auto candidate = fs::weakly_canonical(base / relative, error);
    if (error)
        return {};
    if (fs::is_directory(candidate, error))
        candidate /= "index.html";
    candidate = fs::canonical(candidate, error); // follows links, then checks where it landed
    if (error || !fs::is_regular_file(candidate, error))
        return {};
    auto [rootEnd, candidateAt] = std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
    if (rootEnd != base.end())
        return {};
    return candidate;
}

RuntimeServer::RuntimeServer(fs::path root) : root_(std::move(root))
{
    server_ = soup_server_new("server-header", "tarvo", nullptr);
    soup_server_add_handler(server_, nullptr, serve, &root_, nullptr);
    for (const char* signal : {"request-started", "request-finished", "request-aborted"})
        g_signal_connect(server_, signal, G_CALLBACK(requestEvent), this);
    service_ = g_socket_service_new();
    g_signal_connect(service_, "incoming", G_CALLBACK(incoming), this);
    sweepTimer_ = g_timeout_add_seconds(5, +[](gpointer self) -> gboolean {
        static_cast<RuntimeServer*>(self)->sweep();
        return G_SOURCE_CONTINUE;
    }, this);
}

RuntimeServer::~RuntimeServer()
{
    g_source_remove(sweepTimer_);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_signal_handlers_disconnect_by_data(service_, this);
    g_object_unref(service_);
    while (!connections_.empty())
        close(connections_.begin()->first);
    g_signal_handlers_disconnect_by_data(server_, this);
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

bool RuntimeServer::listen(int port, std::string& error)
{
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    g_object_unref(loopback);
    GError* failure = nullptr;
    GSocketAddress* bound = nullptr;
    bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
        G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &failure);
    g_object_unref(address);
    if (!ok) {
        error = failure ? failure->message : "unknown error";
        g_clear_error(&failure);
        return false;
    }
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_socket_service_start(service_);
    return true;
}

gboolean RuntimeServer::incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data)
{
    auto* self = static_cast<RuntimeServer*>(data);
    // At the limit the longest unused connection makes room.
    while (self->connections_.size() >= maxConnections) {
        auto oldest = std::min_element(self->connections_.begin(), self->connections_.end(),
            [](const auto& a, const auto& b) { return a.second.lastUsed < b.second.lastUsed; });
        self->close(oldest->first);
    }
    GSocket* socket = g_socket_connection_get_socket(connection);
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
    GError* error = nullptr;
    bool accepted = soup_server_accept_iostream(self->server_, G_IO_STREAM(connection), local, remote, &error);
    if (local)
        g_object_unref(local);
    if (remote)
        g_object_unref(remote);
    if (!accepted) {
        g_clear_error(&error);
        return TRUE; // the connection is dropped with the service's reference
    }
    int fd = g_socket_get_fd(socket);
    self->close(fd); // an entry left under this descriptor belongs to a socket the engine closed
    Connection entry;
    entry.stream = G_SOCKET_CONNECTION(g_object_ref(connection));
    entry.lastUsed = std::chrono::steady_clock::now();
    // Only the client's own close raises POLLRDHUP; reading is left to the HTTP engine.
    entry.hangUpWatch = g_unix_fd_add(fd, static_cast<GIOCondition>(POLLRDHUP | G_IO_HUP | G_IO_ERR), hungUp, self);
    self->connections_[fd] = entry;
    return TRUE;
}

gboolean RuntimeServer::hungUp(gint fd, GIOCondition, gpointer data)
{
    auto* self = static_cast<RuntimeServer*>(data);
    auto found = self->connections_.find(fd);
    if (found != self->connections_.end()) {
        found->second.hangUpWatch = 0; // removed by returning G_SOURCE_REMOVE
        self->close(fd);
    }
    return G_SOURCE_REMOVE;
}

void RuntimeServer::requestEvent(SoupServer*, SoupServerMessage* message, gpointer data)
{
    auto* self = static_cast<RuntimeServer*>(data);
    GSocket* socket = soup_server_message_get_socket(message);
    if (!socket)
        return;
    auto found = self->connections_.find(g_socket_get_fd(socket));
    if (found != self->connections_.end())
        found->second.lastUsed = std::chrono::steady_clock::now();
}

void RuntimeServer::close(int fd)
{
    auto found = connections_.find(fd);
    if (found == connections_.end())
        return;
    if (found->second.hangUpWatch)
        g_source_remove(found->second.hangUpWatch);
    // Closing the socket releases the descriptor; the engine's next read on it fails and it lets
    // the connection go.
    g_socket_close(g_socket_connection_get_socket(found->second.stream), nullptr);
    g_object_unref(found->second.stream);
    connections_.erase(found);
}

void RuntimeServer::sweep()
{
    auto now = std::chrono::steady_clock::now();
    std::vector<int> ending;
    for (const auto& [fd, connection] : connections_) {
        GSocket* socket = g_socket_connection_get_socket(connection.stream);
        if (g_socket_is_closed(socket) || now - connection.lastUsed >= idleTimeout)
            ending.push_back(fd);
    }
    for (int fd : ending)
        close(fd);
}

} // namespace tarvo::daemon
