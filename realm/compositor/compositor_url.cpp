/*
 * Breaks a scheme request's URL into route, numeric identifier and query, and builds the header
 * set of its answer. Pieces are split before they are percent-decoded, so an escaped separator
 * stays inside its piece. The functions share no state.
 */
#include "realm/compositor/compositor_url.h"

#include "app/GObjectPtr.h"

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace tarvo::realm {
namespace {

// Malformed escapes make GLib return null; the text is then used as it stands.
std::string unescape(const std::string& text) {
  app::GUniquePtr<char> plain(g_uri_unescape_string(text.c_str(), nullptr));
  return plain ? std::string(plain.get()) : text;
}

// Keeps empty pieces: "a//b" gives "a", "" and "b", and empty text gives one empty piece.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::optional<CompositorRequest> parseCompositorURL(const std::string& url) {
  // ENCODED leaves escapes in the path and query; decoded here, "%2F" would add a segment and
  // "%26" a parameter.
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  app::GUniquePtr<GUri> uri(parsed);
  const char* host = g_uri_get_host(parsed);
  if (g_strcmp0(g_uri_get_scheme(parsed), compositorScheme) != 0 || g_strcmp0(host, "host") != 0) return std::nullopt;
  std::string path = g_uri_get_path(parsed);
  if (path.empty() || path.front() != '/') return std::nullopt;
  auto segments = split(path.substr(1), '/');
  if (segments.size() != 2) return std::nullopt;

  CompositorRequest request;
  request.route = unescape(segments[0]);
  std::string ident = unescape(segments[1]);
  request.ident = std::strtoll(ident.c_str(), nullptr, 10);
  if (const char* query = g_uri_get_query(parsed); query && *query) {
    for (const auto& item : split(query, '&')) {
      if (item.empty()) continue;
      size_t equals = item.find('=');
      std::string name = unescape(item.substr(0, equals));
      // Only the first "=" separates: "a=b=c" stores "b=c" under "a". A bare name gets an empty
      // value, and a repeated name keeps its last one.
      request.query[name] = equals == std::string::npos ? std::string() : unescape(item.substr(equals + 1));
    }
  }
  return request;
}

RouteHeaders compositorResponseHeaders(const RouteHeaders& route, const std::string& pageOrigin) {
  RouteHeaders headers{{"Access-Control-Allow-Origin", pageOrigin},
                       {"Access-Control-Expose-Headers", "*"},
                       {"Content-Type", "application/octet-stream"}};
  for (const auto& [name, value] : route) headers[name] = value;
  return headers;
}

std::string pageOriginOf(const std::string& url) {
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return "null";
  app::GUniquePtr<GUri> uri(parsed);
  std::string scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if ((scheme != "http" && scheme != "https") || !host || !*host) return "null";
  // GLib returns an IPv6 host without its brackets, so "::1" must become "[::1]" again.
  std::string origin =
      scheme + "://" +
      (std::string(host).find(':') != std::string::npos ? "[" + std::string(host) + "]" : std::string(host));
  int port = g_uri_get_port(parsed);
  // A URL without a port reports -1. Default ports are left out: https with 443 gets no suffix,
  // with 8443 it gets ":8443".
  if (port > 0 && !((scheme == "http" && port == 80) || (scheme == "https" && port == 443)))
    origin += ":" + std::to_string(port);
  return origin;
}

}  // namespace tarvo::realm
