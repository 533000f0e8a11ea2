#include "tarvo/desktop/harness/harness_request.h"

#include <algorithm>
#include <cctype>
#include "json/BoundedJSON.h"

namespace tarvo::harness {

bool requestAllowed(const RequestSender& sender, int port) {
  if (sender.origin || (sender.fetchSite && *sender.fetchSite != "none")) return false;
  if (!sender.host) return false;
  // Either loopback name of this machine with the port the server listens on.
  std::string suffix = ":" + std::to_string(port);
  const std::string& host = *sender.host;
  if (host == "127.0.0.1" + suffix) return true;
  constexpr std::string_view name = "localhost";
  if (host.size() != name.size() + suffix.size() || host.compare(name.size(), std::string::npos, suffix) != 0)
    return false;
  return std::equal(name.begin(), name.end(), host.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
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
