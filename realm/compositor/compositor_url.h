// Requests of the "tarvo-compositor" scheme and the headers of their answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "realm/protocols/tarvo_realms.h"

namespace tarvo::realm {

inline constexpr const char* compositorScheme = "tarvo-compositor";

struct CompositorRequest {
  std::string route;
  int64_t ident = 0;
  RouteQuery query;
};

// tarvo-compositor://host/<route>/<identifier>[?query]; nothing for any other form.
std::optional<CompositorRequest> parseCompositorURL(const std::string& url);

// The answer's headers: the defaults, then the route's own (equal names replace).
// Cross-origin reads are allowed for the page's own origin only.
RouteHeaders compositorResponseHeaders(const RouteHeaders& route, const std::string& pageOrigin);

// "scheme://host[:port]" of a page URL; "null" for URLs without a network origin.
std::string pageOriginOf(const std::string& url);

}  // namespace tarvo::realm
