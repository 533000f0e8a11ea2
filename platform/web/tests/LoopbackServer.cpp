/*
 * Answers HTTP requests from a fixed map of paths to documents and counts them by path. The
 * constructor must succeed in listening before url() is of use, since the port is known only then.
 * Requests reach serve() through the main context, with the server object as user data, so the
 * object must stay at one address while it listens.
 */
#include "LoopbackServer.h"

#include <stdexcept>

namespace tarvo::web::testing {

LoopbackServer::LoopbackServer(std::map<std::string, Document> documents)
    : documents_(std::move(documents)), server_(soup_server_new(nullptr, nullptr)) {
  soup_server_add_handler(server_, nullptr, serve, this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is read back from the server's URIs below.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string message = error ? error->message : "listen failed";
    g_clear_error(&error);
    // A constructor that throws gets no destructor call, so the server is released here.
    g_object_unref(server_);
    throw std::runtime_error("loopback server: " + message);
  }
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackServer::~LoopbackServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

int LoopbackServer::served(const std::string& path) const {
  auto found = served_.find(path);
  return found == served_.end() ? 0 : found->second;
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
  auto* server = static_cast<LoopbackServer*>(self);
  // Counted before the lookup, so that paths answered with 404 or a redirect are included.
  ++server->served_[path];
  auto found = server->documents_.find(path);
  if (found == server->documents_.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  if (found->second.contentType == LoopbackServer::kRedirect) {
    soup_server_message_set_redirect(message, 302, found->second.body.c_str());
    return;
  }
  soup_server_message_set_status(message, 200, nullptr);
  // libsoup makes its own copy of the body, so sending does not depend on documents_ staying
  // alive.
  soup_server_message_set_response(message, found->second.contentType.c_str(), SOUP_MEMORY_COPY,
                                   found->second.body.data(), found->second.body.size());
}

}  // namespace tarvo::web::testing
