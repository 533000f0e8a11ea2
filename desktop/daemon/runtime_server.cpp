#include "runtime_server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace tarvo::daemon {
namespace fs = std::filesystem;

namespace {

// Answers the request at once and ends its connection: nothing more of it is read.
void refuse(SoupServerMessage* message, guint status) {
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
  soup_server_message_set_status(message, status, nullptr);
}

// Judged from the headers, before any body: a page of another site reaching the port under a
// name of its own, a body (the page only ever asks with GET and HEAD, which carry none) and any
// other method are refused there, so none of them holds a place while a body trickles in.
void screen(SoupServerMessage* message, int port) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  if (!tarvo::net::loopbackHostHeader(soup_message_headers_get_one(headers, "Host"), port))
    return refuse(message, SOUP_STATUS_FORBIDDEN);
  const auto encoding = soup_message_headers_get_encoding(headers);
  if (encoding == SOUP_ENCODING_CHUNKED ||
      (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0))
    return refuse(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE);
  const std::string method = soup_server_message_get_method(message);
  if (method != "GET" && method != "HEAD") return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);
}

std::string contentType(const fs::path& file) {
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

void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
  const auto& root = *static_cast<const fs::path*>(data);
  // Refused at its headers: the answer is set already.
  if (soup_server_message_get_status(message) != SOUP_STATUS_NONE) return;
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
  soup_server_message_set_response(message, contentType(file).c_str(), SOUP_MEMORY_COPY, bytes.data(), bytes.size());
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

}  // namespace

fs::path resolveRequestPath(const fs::path& root, const std::string& requestPath) {
  // The path arrives percent-decoded; refuse anything that could leave the folder.
  if (requestPath.empty() || requestPath.front() != '/' || requestPath.find('\0') != std::string::npos) return {};
  fs::path relative = fs::path(requestPath).relative_path();
  for (const auto& part : relative) {
    std::string name = part.string();
    if (name == ".." || (!name.empty() && name.front() == '.')) return {};
  }
  std::error_code error;
  auto base = fs::canonical(root, error);
  if (error) return {};
  auto candidate = fs::weakly_canonical(base / relative, error);
  if (error) return {};
  if (fs::is_directory(candidate, error)) candidate /= "index.html";
  candidate = fs::canonical(candidate, error);  // follows links, then checks where it landed
  if (error || !fs::is_regular_file(candidate, error)) return {};
  auto [rootEnd, candidateAt] = std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
  if (rootEnd != base.end()) return {};
  return candidate;
}

RuntimeServer::RuntimeServer(fs::path root) : root_(std::move(root)) {
  server_ = soup_server_new("server-header", "tarvo", nullptr);
  soup_server_add_handler(server_, nullptr, serve, &root_, nullptr);
  g_signal_connect(server_, "request-started", G_CALLBACK(requestStarted), this);
}

RuntimeServer::~RuntimeServer() {
  listener_.reset();
  g_signal_handlers_disconnect_by_data(server_, this);
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

net::ListenerLimits RuntimeServer::defaultLimits() {
  net::ListenerLimits limits;
  limits.maxConnections = maxConnections;
  limits.idleTimeout = idleTimeout;
  return limits;
}

bool RuntimeServer::listen(int port, std::string& error, net::ListenerLimits limits) {
  listener_ = net::LoopbackListener::listen(server_, port, limits, error);
  return listener_ != nullptr;
}

void RuntimeServer::requestStarted(SoupServer*, SoupServerMessage* message, gpointer self) {
  // The engine would keep a body in memory; none is ever read.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  g_signal_connect(message, "got-headers", G_CALLBACK(+[](SoupServerMessage* message, gpointer self) {
                     screen(message, static_cast<RuntimeServer*>(self)->port());
                   }),
                   self);
}

}  // namespace tarvo::daemon
