#pragma once
// Who asked for a request of one of our URL schemes. The engine names no frame with a scheme
// request, but it stamps the asking document's origin on it: an Origin header (CORS requests,
// every POST) or else a Referer. A document can leave both out (a "no-referrer" policy) but can
// name no other origin than its own in either, so a request that names neither, or names an
// opaque origin, is taken as foreign.

#include <webkit/webkit.h>

#include <string>

namespace tarvo::web {

// "scheme://host[:port]" of an http or https URL (lower case, default ports left out); empty for
// any other URL.
std::string networkOrigin(const std::string& url);

// Whether a request with these Origin and Referer headers (null when absent) comes from a
// document of the origin `shownURL` has. The Origin header, when there, decides alone.
bool requestedByOriginOf(const std::string& shownURL, const char* originHeader, const char* refererHeader);

// The same for a scheme request, against the document its web view's main frame shows.
bool schemeRequestFromShownOrigin(WebKitURISchemeRequest* request);

}  // namespace tarvo::web
