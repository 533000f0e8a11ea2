/*
 * Tells whether a request comes from the page on show by comparing origins. The shown URL and the
 * header both pass through networkOrigin, which brings them to one normal form, so plain string
 * equality decides. Whatever has no http or https origin becomes the empty string, which matches
 * nothing.
 */
#include "web/SchemeRequestOrigin.h"

#include <algorithm>
#include <cctype>

namespace tarvo::web {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

}  // namespace

std::string networkOrigin(const std::string& url) {
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  const std::string scheme = lower(g_uri_get_scheme(parsed));
  const char* host = g_uri_get_host(parsed);
  const int port = g_uri_get_port(parsed);
  std::string origin;
  if ((scheme == "http" || scheme == "https") && host && *host) {
    std::string name = lower(host);
    if (name.find(':') != std::string::npos) name = "[" + name + "]";
    origin = scheme + "://" + name;
    if (port > 0 && !((scheme == "http" && port == 80) || (scheme == "https" && port == 443)))
      origin += ":" + std::to_string(port);
  }
  g_uri_unref(parsed);
  return origin;
}

bool requestedByOriginOf(const std::string& shownURL, const char* originHeader, const char* refererHeader) {
  const std::string shown = networkOrigin(shownURL);
  // Without this check two empty origins would compare equal, and a page with no network origin
  // would match an opaque Origin header.
  if (shown.empty()) return false;
  // An opaque origin ("null") parses to nothing and so matches no page.
  if (originHeader) return networkOrigin(originHeader) == shown;
  return refererHeader && networkOrigin(refererHeader) == shown;
}

bool schemeRequestFromShownOrigin(WebKitURISchemeRequest* request) {
  WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
  const char* shown = web ? webkit_web_view_get_uri(web) : nullptr;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!shown || !headers) return false;
  return requestedByOriginOf(shown, soup_message_headers_get_one(headers, "Origin"),
                             soup_message_headers_get_one(headers, "Referer"));
}

}  // namespace tarvo::web
