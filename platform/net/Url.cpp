#include "net/Url.h"

#include "app/GObjectPtr.h"

namespace tarvo::net {
namespace {

std::optional<std::string> text(const char* part)
{
    return part ? std::optional<std::string>(part) : std::nullopt;
}

} // namespace

std::optional<UrlParts> parseURL(const std::string& url)
{
    app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = g_uri_get_scheme(uri.get());
    parts.userinfo = text(g_uri_get_userinfo(uri.get()));
    parts.host = text(g_uri_get_host(uri.get()));
    parts.port = g_uri_get_port(uri.get());
    parts.path = g_uri_get_path(uri.get());
    parts.query = text(g_uri_get_query(uri.get()));
    return parts;
}

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference)
{
    app::GUniquePtr<GUri> uri(g_uri_parse(base.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri)
        return std::nullopt;
    app::GUniquePtr<GUri> resolved(g_uri_parse_relative(uri.get(), reference.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!resolved)
        return std::nullopt;
    app::GUniquePtr<char> text(g_uri_to_string(resolved.get()));
    return std::string(text.get());
}

} // namespace tarvo::net
