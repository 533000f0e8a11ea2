// URL references as RFC 3986 reads them: split into components that stay exactly as
// written (percent escapes untouched), and resolved against a base.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::realm {

struct UrlReference {
  std::optional<std::string> scheme;
  bool hasAuthority = false;
  std::string userinfo;
  std::string host;  // IPv6 literals keep their brackets
  std::optional<unsigned> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// None for text that is not a URI reference: characters outside the URI set, a malformed
// percent escape, scheme, host or port.
std::optional<UrlReference> parseUrlReference(std::string_view text);

// The target of `reference` against `base` (RFC 3986 section 5.2.2); none when neither
// has a scheme.
std::optional<UrlReference> resolveUrlReference(const UrlReference& reference, const std::optional<UrlReference>& base);

}  // namespace tarvo::realm
