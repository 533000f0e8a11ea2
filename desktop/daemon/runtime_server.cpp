#include "runtime_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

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
}

RuntimeServer::~RuntimeServer()
{
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

bool RuntimeServer::listen(int port, std::string& error)
{
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    g_object_unref(loopback);
    GError* failure = nullptr;
    bool ok = soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &failure);
    g_object_unref(address);
    if (!ok) {
        error = failure ? failure->message : "unknown error";
        g_clear_error(&failure);
    }
    return ok;
}

int RuntimeServer::port() const
{
    GSList* uris = soup_server_get_uris(server_);
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

} // namespace tarvo::daemon
