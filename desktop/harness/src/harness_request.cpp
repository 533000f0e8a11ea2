#include "tarvo/desktop/harness/harness_request.h"

#include "net/LoopbackListener.h"

#include "json/BoundedJSON.h"

namespace tarvo::harness {

bool requestAllowed(const RequestSender& sender, int port) {
  if (sender.origin || (sender.fetchSite && *sender.fetchSite != "none")) return false;
  // Either loopback name of this machine with the port the server listens on; the whole header
  // counts (a NUL in it ends no comparison early).
  return sender.host && net::loopbackHostHeader(std::string_view(*sender.host), port);
}

RequestBody parseRequestBody(std::string_view bytes, bool truncated) {
  RequestBody body;
  if (truncated) {
    body.error = "request body too large";
    return body;
  }
  if (bytes.empty()) return body;
  auto parsed = tarvo::parseJSON(bytes);
  if (parsed.is_discarded()) body.error = "request body is not valid json";
  else if (parsed.is_object()) body.object = std::move(parsed);
  return body;
}

nlohmann::json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

std::string replyText(const nlohmann::json& reply) {
  try {
    return reply.dump();
  } catch (const nlohmann::json::exception&) {
    return "null";
  }
}

}  // namespace tarvo::harness
