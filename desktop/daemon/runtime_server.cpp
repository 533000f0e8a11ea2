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

constexpr const char* bodyKey = "tarvo-request-body";

// How much of a request's body has arrived; the bytes themselves are dropped as they come.
struct BodyCount {
  size_t bytes = 0;
  bool tooLarge = false;
};

BodyCount* bodyCountOf(SoupServerMessage* message) {
  return static_cast<BodyCount*>(g_object_get_data(G_OBJECT(message), bodyKey));
}

void refuseTooLarge(SoupServerMessage* message) {
  // The rest of the body is not worth reading: the connection ends with the answer.
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
  soup_server_message_set_status(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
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
  if (BodyCount* body = bodyCountOf(message); body && body->tooLarge) return refuseTooLarge(message);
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

void RuntimeServer::requestStarted(SoupServer*, SoupServerMessage* message, gpointer) {
  g_object_set_data_full(
      G_OBJECT(message), bodyKey, new BodyCount, +[](gpointer count) { delete static_cast<BodyCount*>(count); });
  // The engine would keep the whole body in memory; it is counted here instead.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  g_signal_connect(message, "got-headers", G_CALLBACK(+[](SoupServerMessage* message, gpointer) {
                     SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
                     if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
                         soup_message_headers_get_content_length(headers) > goffset(maxRequestBody)) {
                       if (BodyCount* body = bodyCountOf(message)) body->tooLarge = true;
                       refuseTooLarge(message);
                     }
                   }),
                   nullptr);
  g_signal_connect(message, "got-chunk", G_CALLBACK(+[](SoupServerMessage* message, GBytes* chunk, gpointer) {
                     BodyCount* body = bodyCountOf(message);
                     if (!body) return;
                     body->bytes += g_bytes_get_size(chunk);
                     if (body->bytes > maxRequestBody && !body->tooLarge) {
                       body->tooLarge = true;
                       refuseTooLarge(message);
                     }
                   }),
                   nullptr);
}

}  // namespace tarvo::daemon
