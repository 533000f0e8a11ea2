#include "net/Url.h"

#include "app/GObjectPtr.h"

namespace tarvo::net {
namespace {

std::optional<std::string> text(const char* part) { return part ? std::optional<std::string>(part) : std::nullopt; }

const char* maybe(const std::optional<std::string>& part) { return part ? part->c_str() : nullptr; }

// GLib cannot write a URL without a host whose path starts with "//" (it would read back with
// that path as its host): it answers NULL.
bool writable(const char* host, const char* path) { return host || !(path[0] == '/' && path[1] == '/'); }

// The URL of `uri`, when it reads back with the same user information, host and port. GLib
// holds a host decoded and writes it so: "a%2Fb%40c" comes back as "a/b@c", a URL on another
// host (or none at all), which is refused here rather than handed on.
std::optional<std::string> written(GUri* uri) {
  if (!writable(g_uri_get_host(uri), g_uri_get_path(uri))) return std::nullopt;
  app::GUniquePtr<char> text(g_uri_to_string(uri));
  if (!text) return std::nullopt;
  app::GUniquePtr<GUri> back(g_uri_parse(text.get(), G_URI_FLAGS_ENCODED, nullptr));
  if (!back || g_strcmp0(g_uri_get_host(back.get()), g_uri_get_host(uri)) != 0 ||
      g_strcmp0(g_uri_get_userinfo(back.get()), g_uri_get_userinfo(uri)) != 0 ||
      g_uri_get_port(back.get()) != g_uri_get_port(uri))
    return std::nullopt;
  return std::string(text.get());
}

// GLib reads a C string: of text with a NUL it would check only the part before it.
bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

std::optional<UrlParts> parseURL(const std::string& url, UrlEscapes escapes) {
  if (holdsNul(url)) return std::nullopt;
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

bool isValidURL(const std::string& url) {
  return !holdsNul(url) && g_uri_is_valid(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
}

std::optional<std::string> urlString(const UrlParts& parts) {
  if (!writable(maybe(parts.host), parts.path.c_str())) return std::nullopt;
  app::GUniquePtr<GUri> uri(g_uri_build(G_URI_FLAGS_ENCODED, parts.scheme.c_str(), maybe(parts.userinfo),
                                        maybe(parts.host), parts.port, parts.path.c_str(), maybe(parts.query),
                                        maybe(parts.fragment)));
  return written(uri.get());
}

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
  if (holdsNul(base) || holdsNul(reference)) return std::nullopt;
  app::GUniquePtr<GUri> uri(g_uri_parse(base.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  app::GUniquePtr<GUri> resolved(g_uri_parse_relative(uri.get(), reference.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!resolved) return std::nullopt;
  return written(resolved.get());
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
