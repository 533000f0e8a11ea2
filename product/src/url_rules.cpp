#include "tarvo/product/url_rules.h"

#include "app/GObjectPtr.h"

#include <glib.h>

#include <memory>
#include <string_view>

namespace tarvo {
namespace {

using UriPtr = app::GUniquePtr<GUri>;
using GText = app::GUniquePtr<char>;

UriPtr parseURL(const std::optional<std::string>& text)
{
    if (!text)
        return nullptr;
    return UriPtr(g_uri_parse(text->c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

std::string percentDecoded(std::string_view text)
{
    std::string owned(text);
    GText decoded(g_uri_unescape_string(owned.c_str(), nullptr));
    return decoded ? std::string(decoded.get()) : owned;
}

std::string lowered(const char* text)
{
    GText lower(g_ascii_strdown(text ? text : "", -1));
    return lower.get();
}

// Removes white space and line breaks (Unicode's notion of them) from both ends.
std::string trimmed(const std::string& text)
{
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin)))
        begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (!previous || !g_unichar_isspace(g_utf8_get_char(previous)))
            break;
        end = previous;
    }
    return std::string(begin, end);
}

std::optional<std::string> lastValue(const std::vector<QueryItem>& items, std::string_view name)
{
    std::optional<std::string> found;
    for (const auto& item : items) {
        if (item.name == name && item.value)
            found = item.value;
    }
    return found;
}

} // namespace

std::vector<QueryItem> queryItems(const std::string& url)
{
    std::vector<QueryItem> items;
    auto uri = parseURL(url);
    if (!uri || !g_uri_get_query(uri.get()))
        return items;
    std::string_view rest(g_uri_get_query(uri.get()));
    while (true) {
        auto end = rest.find('&');
        auto item = rest.substr(0, end);
        auto equals = item.find('=');
        if (equals == std::string_view::npos)
            items.push_back({percentDecoded(item), std::nullopt});
        else
            items.push_back({percentDecoded(item.substr(0, equals)), percentDecoded(item.substr(equals + 1))});
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return items;
}

int urlDefaultPort(const std::string& url)
{
    auto uri = parseURL(url);
    if (!uri)
        return 80;
    int port = g_uri_get_port(uri.get());
    if (port > 0)
        return port;
    return lowered(g_uri_get_scheme(uri.get())) == "https" ? 443 : 80;
}

bool sameOrigin(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    auto first = parseURL(a);
    auto second = parseURL(b);
    if (!first || !second)
        return false;
    const char* firstHost = g_uri_get_host(first.get());
    const char* secondHost = g_uri_get_host(second.get());
    if (!firstHost || !*firstHost || !secondHost || !*secondHost)
        return false;
    return lowered(g_uri_get_scheme(first.get())) == lowered(g_uri_get_scheme(second.get()))
        && lowered(firstHost) == lowered(secondHost) && urlDefaultPort(*a) == urlDefaultPort(*b);
}

std::optional<ProjectIdentity> projectIdentity(const std::optional<std::string>& url)
{
    if (!url)
        return std::nullopt;
    auto items = queryItems(*url);
    if (auto bundle = lastValue(items, "bundle")) {
        GText resolved(g_uri_resolve_relative(url->c_str(), bundle->c_str(), G_URI_FLAGS_ENCODED, nullptr));
        items = resolved ? queryItems(resolved.get()) : std::vector<QueryItem>{};
    }
    auto key = trimmed(lastValue(items, "pmkProjectId").value_or(""));
    auto name = trimmed(lastValue(items, "pmkAppName").value_or(""));
    if (key.empty() || name.empty())
        return std::nullopt;
    return ProjectIdentity{name, key};
}

namespace {

std::string asciiLowered(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

} // namespace

std::optional<std::string> documentOriginOf(const std::string& url)
{
    app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    if (!host || !*host)
        return std::nullopt;
    const std::string scheme = asciiLowered(g_uri_get_scheme(uri.get()));
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    std::string origin = scheme + "://";
    const std::string name = asciiLowered(host);
    origin += name.find(':') != std::string::npos ? "[" + name + "]" : name;
    const int port = g_uri_get_port(uri.get());
    const int defaultPort = scheme == "https" ? 443 : 80;
    if (port > 0 && port != defaultPort)
        origin += ":" + std::to_string(port);
    return origin;
}

} // namespace tarvo
