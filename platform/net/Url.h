#pragma once
// URLs as RFC 3986 reads them (GLib's GUri, with percent-encoding kept as written).

#include <optional>
#include <string>

namespace tarvo::net {

struct UrlParts {
    std::string scheme; // lower-cased
    std::optional<std::string> userinfo;
    std::optional<std::string> host;
    int port = -1; // none
    std::string path;
    std::optional<std::string> query;
};

// The parts of an absolute URL, or none when it cannot be parsed.
std::optional<UrlParts> parseURL(const std::string& url);

// `reference` resolved against `base`, or none when either cannot be parsed.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

} // namespace tarvo::net
