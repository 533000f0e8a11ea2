#include "tarvo/desktop/launch_url.h"

#include "app/GObjectPtr.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string_view>
#include <vector>

namespace tarvo {
namespace {

using UriPtr = app::GUniquePtr<GUri>;
using GText = app::GUniquePtr<char>;

UriPtr parse(const std::string& text, GUriFlags flags)
{
    return UriPtr(g_uri_parse(text.c_str(), flags, nullptr));
}

std::string decodedName(std::string_view item)
{
    std::string name(item.substr(0, item.find('=')));
    GText decoded(g_uri_unescape_string(name.c_str(), nullptr));
    return decoded ? std::string(decoded.get()) : name;
}

} // namespace

std::optional<std::string> validLaunchURL(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    auto uri = parse(text, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD));
    if (!uri)
        return std::nullopt;
    std::string scheme = g_uri_get_scheme(uri.get());
    GText lower(g_ascii_strdown(scheme.c_str(), -1));
    if (std::string_view(lower.get()) != "http" && std::string_view(lower.get()) != "https")
        return std::nullopt;
    const char* host = g_uri_get_host(uri.get());
    if (!host || !*host)
        return std::nullopt;
    const char* user = g_uri_get_user(uri.get());
    const char* password = g_uri_get_password(uri.get());
    if ((user && *user) || (password && *password))
        return std::nullopt;
    return text;
}

std::optional<std::string> validProfileName(const std::string& name)
{
    if (name.empty())
        return std::string("default");
    static const std::regex rule("^[A-Za-z0-9][A-Za-z0-9._-]*$");
    if (std::regex_match(name, rule))
        return name;
    return std::nullopt;
}

std::string urlWithItems(const std::string& url, const std::vector<std::string>& removed,
    const std::vector<std::pair<std::string, std::string>>& appended)
{
    auto uri = parse(url, G_URI_FLAGS_ENCODED);
    if (!uri)
        return url;
    std::vector<std::string> kept;
    if (const char* query = g_uri_get_query(uri.get())) {
        std::string_view rest(query);
        while (true) {
            auto end = rest.find('&');
            auto item = rest.substr(0, end);
            if (!item.empty() && std::find(removed.begin(), removed.end(), decodedName(item)) == removed.end())
                kept.emplace_back(item);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    for (const auto& [name, value] : appended) {
        GText escapedName(g_uri_escape_string(name.c_str(), nullptr, FALSE));
        GText escapedValue(g_uri_escape_string(value.c_str(), nullptr, FALSE));
        kept.push_back(std::string(escapedName.get()) + "=" + escapedValue.get());
    }
    std::string query;
    for (const auto& item : kept)
        query += (query.empty() ? "" : "&") + item;
    UriPtr rebuilt(g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
        g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), g_uri_get_path(uri.get()), query.c_str(),
        g_uri_get_fragment(uri.get())));
    GText text(g_uri_to_string(rebuilt.get()));
    return text.get();
}

std::string urlWithDevice(const std::string& url, const std::string& device)
{
    if (device.empty())
        return url;
    return urlWithItems(url, {"device"}, {{"device", device}});
}

std::string runtimeHomeURL(const std::string& runtimeURL)
{
    auto uri = parse(runtimeURL, G_URI_FLAGS_ENCODED);
    if (!uri || g_uri_get_fragment(uri.get()))
        return runtimeURL;
    const char* path = g_uri_get_path(uri.get());
    UriPtr home(g_uri_build(g_uri_get_flags(uri.get()), g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
        g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), path && *path ? path : "/", g_uri_get_query(uri.get()),
        "home"));
    GText text(g_uri_to_string(home.get()));
    return text ? std::string(text.get()) : runtimeURL;
}

} // namespace tarvo
