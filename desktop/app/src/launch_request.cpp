/*
 * Handles a launch URL in two ways: launchURLProblem says why a URL is refused, and launchRequest
 * turns a URL into a profile, owner, device and target. Both ask tarvoURLHost what kind of URL
 * they hold, and both walk the query items by the same rules, so a change to one loop belongs in
 * the other. launchRequest itself reports no error; a URL that fails validLaunchURL just leaves
 * the target unset.
 */
#include "tarvo/desktop/app/launch_request.h"

#include "tarvo/desktop/json_values.h"
#include "tarvo/desktop/launch_url.h"
#include "tarvo/product/url_rules.h"

#include "app/GObjectPtr.h"
#include "net/Url.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace tarvo {

std::optional<std::string> tarvoURLHost(const std::string& url) {
  if (!net::isValidURL(url)) return std::nullopt;
  app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri || g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "tarvo") != 0) return std::nullopt;
  const char* host = g_uri_get_host(uri.get());
  return std::string(host ? host : "");
}

LaunchRequest launchRequest(const std::string& url, const std::string& commandLineProfile, int commandLineOwner) {
  LaunchRequest request;
  std::optional<std::string> text = url;
  request.profile = commandLineProfile;
  request.owner = commandLineOwner;

  if (tarvoURLHost(url) == "dev") {
    std::optional<std::string> profileItem;
    std::optional<std::string> ownerItem;
    // A dev link's own text is no page address, so only a url item may set it again.
    text.reset();
    // Items without a value are ignored; a later item replaces an earlier one.
    for (const auto& item : queryItems(url)) {
      if (!item.value) continue;
      if (item.name == "url") text = item.value;
      else if (item.name == "device") request.device = item.value;
      else if (item.name == "profile") profileItem = item.value;
      else if (item.name == "ephemeral") request.ephemeral = *item.value == "1";
      else if (item.name == "new") request.newWindow = *item.value == "1";
      else if (item.name == "ownerPid") ownerItem = item.value;
    }
    request.noURL = !text;
    request.profile = validProfileName(profileItem.value_or(""));
    long long owner = ownerItem ? leadingInteger(*ownerItem) : 0;
    // A parsed owner of 3000000000 becomes 2147483647 here; the cast alone would not keep it in
    // range.
    request.owner = static_cast<int>(std::clamp<long long>(owner, INT_MIN, INT_MAX));
  }

  if (auto checked = validLaunchURL(text.value_or("")))
    request.target = urlWithDevice(*checked, request.device.value_or(""));
  return request;
}

std::optional<std::string> launchURLProblem(const std::string& url,
                                            const std::function<bool(const std::string& device)>& validDevice) {
  // Compares six characters without regard to case, so TARVO: counts too, and it works on text
  // that does not parse.
  bool tarvoScheme = g_ascii_strncasecmp(url.c_str(), "tarvo:", 6) == 0;
  if (tarvoScheme && url.size() > maxTarvoLinkLength)
    return "tarvo link of " + std::to_string(url.size()) + " characters refused (at most " +
           std::to_string(maxTarvoLinkLength) + ")";
  if (tarvoScheme && !net::isValidURL(url)) return "tarvo link does not parse: " + url;
  auto host = tarvoURLHost(url);
  if (!host)
    return validLaunchURL(url) ? std::nullopt
                               : std::optional<std::string>("invalid launch URL (http or https only): " + url);
  if (*host == "varnette" || *host == "auth-callback") return std::nullopt;
  if (*host != "dev") return "unknown tarvo link: " + url + " (tarvo://dev, tarvo://varnette or tarvo://auth-callback)";

  // The items as launchRequest reads them: items without a value are ignored, a later one wins.
  std::optional<std::string> launchURL, profile, device;
  for (const auto& item : queryItems(url)) {
    if (!item.value) continue;
    if (item.name == "url") launchURL = item.value;
    else if (item.name == "profile") profile = item.value;
    else if (item.name == "device") device = item.value;
  }
  if (launchURL && !validLaunchURL(*launchURL))
    return "invalid launch URL in tarvo link (http or https only): " + *launchURL;
  if (profile && !validProfileName(*profile)) return "invalid profile in tarvo link: \"" + *profile + "\"";
  // An empty device item passes, and without a validDevice function no device is checked.
  if (device && !device->empty() && validDevice && !validDevice(*device)) return "unknown device: " + *device;
  return std::nullopt;
}

}  // namespace tarvo
