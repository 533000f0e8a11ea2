#pragma once
// URLs as RFC 3986 reads them (GLib's GUri). Percent-escapes stay as written unless asked,
// but for those of unreserved characters, which read as the characters.

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::net {

struct UrlParts {
  std::string scheme;  // lower-cased
  std::optional<std::string> userinfo;
  std::optional<std::string> host;
  int port = -1;  // none
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// How the parts of a parsed URL read: as written, or with their percent-escapes decoded (a
// URL whose escapes do not decode does not parse then).
enum class UrlEscapes { kept, decoded };

// The parts of an absolute URL, or none when it cannot be parsed (text with a NUL never can).
std::optional<UrlParts> parseURL(const std::string& url, UrlEscapes escapes = UrlEscapes::kept);

// Whether `url` is an absolute URL that parses, its escapes kept.
bool isValidURL(const std::string& url);

// The URL of `parts`, written as they are (their escapes kept); an IPv6 host gets its brackets.
// None when the parts make no URL (no host, and a path that starts with "//"), or one that
// would read back with another user information, host or port (a host whose escapes decode to
// "/", "@" or ":", which GLib writes decoded).
std::optional<std::string> urlString(const UrlParts& parts);

// `reference` resolved against `base`, or none when either cannot be parsed or the result
// cannot be written as urlString says.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

// `text` with its percent-escapes decoded; none when an escape is malformed or decodes to NUL.
std::optional<std::string> percentDecoded(std::string_view text);

// `text` with every byte but RFC 3986's unreserved characters percent-escaped.
std::string percentEncoded(std::string_view text);

}  // namespace tarvo::net
