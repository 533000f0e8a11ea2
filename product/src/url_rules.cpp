/*
 * Answers questions about URLs: whether two share an origin, which project a URL's query names,
 * and what origin a document at a URL has. Splitting a URL is left to the net parser; the code
 * here lowers case, fills in ports and rejects what is incomplete. Input that does not parse gives
 * an empty or negative answer, except that urlDefaultPort gives 80.
 */
#include "tarvo/product/url_rules.h"

#include "net/Url.h"
#include "tarvo/unicode/space.h"

#include <string_view>

namespace tarvo {
namespace {

std::optional<net::UrlParts> parseURL(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return net::parseURL(*text);
}

// Text that cannot be decoded is kept as written instead of being lost.
std::string percentDecoded(std::string_view text) { return net::percentDecoded(text).value_or(std::string(text)); }

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 characters stay as they are.
std::string asciiLowered(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// An item without "=" does not count, so "a=1&a" gives "1", while "a=1&a=" gives the empty string.
std::optional<std::string> lastValue(const std::vector<QueryItem>& items, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& item : items) {
    if (item.name == name && item.value) found = item.value;
  }
  return found;
}

// A host that reads as a host: none of the characters that end or divide one ("/", "@", "?",
// "#", …) once its escapes are decoded, and a colon only in an IPv6 literal (bracketed as written).
bool hostReadsAsHost(const std::string& decoded, const std::string& url) {
  static constexpr std::string_view dividers("/?#@[]\\ <>^|%\t\r\n", 16);
  if (decoded.find_first_of(dividers) != std::string::npos || decoded.find('\0') != std::string::npos) return false;
  if (decoded.find(':') == std::string::npos) return true;
  const std::size_t start = url.find("://");
  if (start == std::string::npos) return false;
  const std::string_view authority =
      std::string_view(url).substr(start + 3, url.find_first_of("/?#", start + 3) - start - 3);
  return authority.find('[') != std::string_view::npos;
}

}  // namespace

std::vector<QueryItem> queryItems(const std::string& url) {
  std::vector<QueryItem> items;
  auto uri = parseURL(url);
  if (!uri || !uri->query) return items;
  std::string_view rest(*uri->query);
  // Items are split before they are decoded, so "%26" or "%3D" inside a value does not divide it.
  // "a=b=c&&d" gives a with "b=c", an item with an empty name, and d without a value.
  while (true) {
    auto end = rest.find('&');
    auto item = rest.substr(0, end);
    auto equals = item.find('=');
    if (equals == std::string_view::npos) items.push_back({percentDecoded(item), std::nullopt});
    else items.push_back({percentDecoded(item.substr(0, equals)), percentDecoded(item.substr(equals + 1))});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return items;
}

int urlDefaultPort(const std::string& url) {
  auto uri = parseURL(url);
  if (!uri) return 80;
  if (uri->port > 0) return uri->port;
  return asciiLowered(uri->scheme) == "https" ? 443 : 80;
}

bool sameOrigin(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  auto first = parseURL(a);
  auto second = parseURL(b);
  if (!first || !second) return false;
  if (!first->host || first->host->empty() || !second->host || second->host->empty()) return false;
  return asciiLowered(first->scheme) == asciiLowered(second->scheme) &&
         asciiLowered(*first->host) == asciiLowered(*second->host) && urlDefaultPort(*a) == urlDefaultPort(*b);
}

std::optional<ProjectIdentity> projectIdentity(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  auto items = queryItems(*url);
  // A "bundle" value, which may be relative to the URL, takes over completely: the project is then
  // read from the bundle's own query, and the outer pmkProjectId and pmkAppName are ignored. If it
  // cannot be resolved there is no identity.
  if (auto bundle = lastValue(items, "bundle")) {
    auto resolved = net::resolveURL(*url, *bundle);
    items = resolved ? queryItems(*resolved) : std::vector<QueryItem>{};
  }
  auto key = unicode::trimmedUnicodeSpace(lastValue(items, "pmkProjectId").value_or(""));
  auto name = unicode::trimmedUnicodeSpace(lastValue(items, "pmkAppName").value_or(""));
  if (key.empty() || name.empty()) return std::nullopt;
  return ProjectIdentity{name, key};
}

std::optional<std::string> documentOriginOf(const std::string& url) {
  auto uri = net::parseURL(url, net::UrlEscapes::decoded);
  if (!uri || !uri->host || uri->host->empty() || !hostReadsAsHost(*uri->host, url)) return std::nullopt;
  const std::string scheme = asciiLowered(uri->scheme);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string origin = scheme + "://";
  const std::string name = asciiLowered(*uri->host);
  // A colon left in the host means an IPv6 literal, whose brackets must be put back to keep it
  // apart from the port.
  origin += name.find(':') != std::string::npos ? "[" + name + "]" : name;
  const int port = uri->port;
  const int defaultPort = scheme == "https" ? 443 : 80;
  if (port > 0 && port != defaultPort) origin += ":" + std::to_string(port);
  return origin;
}

}  // namespace tarvo
