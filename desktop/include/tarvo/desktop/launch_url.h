#pragma once
// Launch URL and profile name rules shared by the command line, tarvo URLs and the bridge.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

// The text when it is a URL with a non-empty host, scheme http or https (any case) and no
// user name or password; none otherwise.
std::optional<std::string> validLaunchURL(const std::string& text);

// Longest profile name: a profile's name is a folder's.
inline constexpr std::size_t maxProfileNameLength = 255;

// "default" for an empty name; the name itself when it matches ^[A-Za-z0-9][A-Za-z0-9._-]*$
// and is at most maxProfileNameLength long; none otherwise (the caller rejects it).
std::optional<std::string> validProfileName(const std::string& name);

// The URL with every query item of the removed names taken out (other items keep their order)
// and the appended items added at the end; the URL unchanged when it does not parse. Only the
// query changes: the rest stays as written.
std::string urlWithItems(const std::string& url, const std::vector<std::string>& removed,
                         const std::vector<std::pair<std::string, std::string>>& appended);

// The URL with every "device" query item removed and "device" = device appended, other items
// in their order; the URL unchanged when the device text is empty or the URL does not parse.
std::string urlWithDevice(const std::string& url, const std::string& device);

// The runtime page's home screen: the runtime's URL with the fragment "home" (and the path "/"
// when it has none); a URL that already has a fragment, or does not parse, unchanged.
std::string runtimeHomeURL(const std::string& runtimeURL);

}  // namespace tarvo
