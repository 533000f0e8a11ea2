/*
 * Runs a small libsoup server whose handler looks up each request's bearer token in users_, so
 * setUser and forget take effect from the next request.
 */
#include "sign_in_service.h"

#include <libsoup/soup.h>

#include <cstdio>

namespace tarvo::daemon {

SignInService::SignInService() {
  server_ = soup_server_new("server-header", "tarvo", nullptr);
  soup_server_add_handler(server_, "/api/auth/me", me, this, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "[tarvo] sign-in service cannot listen: %s\n", error->message);
    g_error_free(error);
    // port_ stays 0 here, so origin() ends in ":0"; server_ still exists for the destructor to
    // release.
    return;
  }
  // Listening on port 0 let the system choose, so the real port is read back.
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

SignInService::~SignInService() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string SignInService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void SignInService::me(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
  auto* self = static_cast<SignInService*>(data);
  // Counts refused requests too.
  ++self->checks_;
  const char* authorization =
      soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Authorization");
  std::string bearer = authorization ? authorization : "";
  constexpr std::string_view prefix = "Bearer ";
  // The prefix must match exactly at the start: "Bearer abc" looks up "abc", while "bearer abc" or
  // an absent header gets 401.
  auto user = bearer.rfind(prefix, 0) == 0 ? self->users_.find(bearer.substr(prefix.size())) : self->users_.end();
  if (user == self->users_.end()) {
    soup_server_message_set_status(message, SOUP_STATUS_UNAUTHORIZED, nullptr);
    return;
  }
  auto body = nlohmann::json{{"user", user->second}}.dump();
  // Copied, since body ends with this call.
  soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

}  // namespace tarvo::daemon
