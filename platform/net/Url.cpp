#include "net/Url.h"

#include "app/GObjectPtr.h"

namespace tarvo::net {
namespace {

std::optional<std::string> text(const char* part) { return part ? std::optional<std::string>(part) : std::nullopt; }

const char* maybe(const std::optional<std::string>& part) { return part ? part->c_str() : nullptr; }

}  // namespace

std::optional<UrlParts> parseURL(const std::string& url, UrlEscapes escapes) {
  const GUriFlags flags = escapes == UrlEscapes::kept ? G_URI_FLAGS_ENCODED : G_URI_FLAGS_NONE;
  app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), flags, nullptr));
  if (!uri) return std::nullopt;
  UrlParts parts;
  parts.scheme = g_uri_get_scheme(uri.get());
  parts.userinfo = text(g_uri_get_userinfo(uri.get()));
  parts.host = text(g_uri_get_host(uri.get()));
  parts.port = g_uri_get_port(uri.get());
  parts.path = g_uri_get_path(uri.get());
  parts.query = text(g_uri_get_query(uri.get()));
  parts.fragment = text(g_uri_get_fragment(uri.get()));
  return parts;
}

bool isValidURL(const std::string& url) { return g_uri_is_valid(url.c_str(), G_URI_FLAGS_ENCODED, nullptr); }

std::string urlString(const UrlParts& parts) {
  app::GUniquePtr<GUri> uri(g_uri_build(G_URI_FLAGS_ENCODED, parts.scheme.c_str(), maybe(parts.userinfo),
                                        maybe(parts.host), parts.port, parts.path.c_str(), maybe(parts.query),
                                        maybe(parts.fragment)));
  app::GUniquePtr<char> written(g_uri_to_string(uri.get()));
  return written.get();
}

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  app::GUniquePtr<GUri> uri(g_uri_parse(base.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  app::GUniquePtr<GUri> resolved(g_uri_parse_relative(uri.get(), reference.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!resolved) return std::nullopt;
  app::GUniquePtr<char> text(g_uri_to_string(resolved.get()));
  return std::string(text.get());
}

std::optional<std::string> percentDecoded(std::string_view text) {
  const std::string owned(text);
  app::GUniquePtr<char> decoded(g_uri_unescape_string(owned.c_str(), nullptr));
  return decoded ? std::optional<std::string>(decoded.get()) : std::nullopt;
}

std::string percentEncoded(std::string_view text) {
  const std::string owned(text);
  app::GUniquePtr<char> escaped(g_uri_escape_string(owned.c_str(), nullptr, FALSE));
  return escaped.get();
}

}  // namespace tarvo::net
