#include "tarvo/desktop/app/launch_request.h"

#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/launch_url.h"
#include "tarvo/product/url_rules.h"

#include "app/GObjectPtr.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace tarvo {

std::optional<std::string> tarvoURLHost(const std::string& url)
{
    app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri || g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "tarvo") != 0)
        return std::nullopt;
    const char* host = g_uri_get_host(uri.get());
    return std::string(host ? host : "");
}

LaunchRequest launchRequest(const std::string& url, const std::string& commandLineProfile, int commandLineOwner)
{
    LaunchRequest request;
    std::optional<std::string> text = url;
    request.profile = commandLineProfile;
    request.owner = commandLineOwner;

    if (tarvoURLHost(url) == "dev") {
        std::optional<std::string> profileItem;
        std::optional<std::string> ownerItem;
        text.reset();
        // Items without a value are ignored; a later item replaces an earlier one.
        for (const auto& item : queryItems(url)) {
            if (!item.value)
                continue;
            if (item.name == "url")
                text = item.value;
            else if (item.name == "device")
                request.device = item.value;
            else if (item.name == "profile")
                profileItem = item.value;
            else if (item.name == "ephemeral")
                request.ephemeral = *item.value == "1";
            else if (item.name == "new")
                request.newWindow = *item.value == "1";
            else if (item.name == "ownerPid")
                ownerItem = item.value;
        }
        request.noURL = !text;
        request.profile = validProfileName(profileItem.value_or(""));
        long long owner = ownerItem ? leadingInteger(*ownerItem) : 0;
        request.owner = static_cast<int>(std::clamp<long long>(owner, INT_MIN, INT_MAX));
    }

    if (auto checked = validLaunchURL(text.value_or("")))
        request.target = urlWithDevice(*checked, request.device.value_or(""));
    return request;
}

} // namespace tarvo
