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
    sweepTimer_ = g_timeout_add_seconds(5, +[](gpointer self) -> gboolean {
        static_cast<RuntimeServer*>(self)->sweep();
        return G_SOURCE_CONTINUE;
    }, this);
}

RuntimeServer::~RuntimeServer()
{
    g_source_remove(sweepTimer_);
    while (!connections_.empty())
        close(connections_.begin()->first);
    g_signal_handlers_disconnect_by_data(server_, this);
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

bool RuntimeServer::listen(int port, std::string& error)
{
    GError* failure = nullptr;
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &failure);
    bool ok = socket != nullptr;
    if (ok) {
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
        g_object_unref(loopback);
        ok = g_socket_bind(socket, address, TRUE, &failure) && g_socket_listen(socket, &failure)
            && soup_server_listen_socket(server_, socket, static_cast<SoupServerListenOptions>(0), &failure);
        g_object_unref(address);
    }
    if (ok) {
        GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
        port_ = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
        if (bound)
            g_object_unref(bound);
    } else {
        error = failure ? failure->message : "unknown error";
        g_clear_error(&failure);
    }
    if (socket)
        g_object_unref(socket); // the engine keeps its own reference while it listens
    return ok;
}

void RuntimeServer::watch(GSocket* socket)
{
    int fd = g_socket_get_fd(socket);
    auto found = connections_.find(fd);
    if (found != connections_.end()) {
        if (found->second.socket == socket)
            return;
        close(fd); // an entry left under this descriptor belongs to a socket closed since
    }
    // At the limit the longest unused connection makes room.
    while (connections_.size() >= maxConnections) {
        auto oldest = std::min_element(connections_.begin(), connections_.end(),
            [](const auto& a, const auto& b) { return a.second.lastUsed < b.second.lastUsed; });
        close(oldest->first);
    }
    Connection entry;
    entry.socket = G_SOCKET(g_object_ref(socket));
    entry.lastUsed = std::chrono::steady_clock::now();
    // Only the client's own close raises POLLRDHUP; reading is left to the HTTP engine.
    entry.hangUpWatch = g_unix_fd_add(fd, static_cast<GIOCondition>(POLLRDHUP | G_IO_HUP | G_IO_ERR), hungUp, this);
    connections_[fd] = entry;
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
    if (!socket || g_socket_is_closed(socket))
        return;
    self->watch(socket);
    self->connections_[g_socket_get_fd(socket)].lastUsed = std::chrono::steady_clock::now();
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
    g_socket_close(found->second.socket, nullptr);
    g_object_unref(found->second.socket);
    connections_.erase(found);
}

void RuntimeServer::sweep()
{
    auto now = std::chrono::steady_clock::now();
    std::vector<int> ending;
    for (const auto& [fd, connection] : connections_) {
        if (g_socket_is_closed(connection.socket) || now - connection.lastUsed >= idleTimeout)
            ending.push_back(fd);
    }
    for (int fd : ending)
        close(fd);
}

} // namespace tarvo::daemon
