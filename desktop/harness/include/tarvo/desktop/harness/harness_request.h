#pragma once
// What the control server checks of a request before any route runs, and the reply it writes.
// The server answers anyone who can reach the loopback port, so a request a web page could have
// sent (it carries an Origin header, or names another host, as DNS rebinding does) is refused,
// and a body is bounded and parsed without trusting it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::harness {

// Largest request body the server reads.
constexpr std::size_t maxRequestBody = 1024 * 1024;

// The headers that say who sent a request.
struct RequestSender {
  std::optional<std::string> origin;
  std::optional<std::string> host;
  std::optional<std::string> fetchSite;  // Sec-Fetch-Site
};

// True when a request may run: no Origin header; a Host header that names the loopback address
// 127.0.0.1 or the name localhost (any case), with the port the server listens on; and no browser mark of a request a page made
// (Sec-Fetch-Site other than "none": a plain GET from an image or a link carries no Origin).
bool requestAllowed(const RequestSender& sender, int port);

// The body of a request as the routes see it: an object (empty for an absent or empty body and
// for JSON that is not an object), or the error of a body that cannot be used.
struct RequestBody {
  nlohmann::json object = nlohmann::json::object();
  std::optional<std::string> error;
};
// `truncated` says more than maxRequestBody bytes arrived (only the first ones are in `bytes`).
RequestBody parseRequestBody(std::string_view bytes, bool truncated);

// {"ok": false, "error": text}
nlohmann::json failure(const std::string& error);

// The reply object as JSON text; "null" when it cannot be serialised.
std::string replyText(const nlohmann::json& reply);

}  // namespace tarvo::harness
