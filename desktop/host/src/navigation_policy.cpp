/*
 * Decides whether a navigation is allowed, cancelled, downloaded, opened outside or left until the
 * response. The checks run in order and the first match wins, so a download is settled before
 * anything else and the scheme comes last.
 */
#include "tarvo/desktop/host/navigation_policy.h"

#include "app/GObjectPtr.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace tarvo {
namespace {

std::string lowerScheme(const std::string& url) {
  app::GUniquePtr<char> scheme(g_uri_parse_scheme(url.c_str()));
  std::string text = scheme ? scheme.get() : "";
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return text;
}

// Compares the decoded path alone, so a query or fragment on the splash page's URL still matches.
bool isSplashPage(const std::string& url, const std::filesystem::path& splashPage) {
  if (lowerScheme(url) != "file") return false;
  app::GUniquePtr<GUri> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  return uri && std::filesystem::path(g_uri_get_path(uri.get())) == splashPage;
}

}  // namespace

NavigationDecision decideNavigation(const NavigationRequest& request, const std::filesystem::path& splashPage,
                                    const std::function<bool(const std::string& url)>& deviceModelAllows) {
  if (request.wantsDownload) return NavigationDecision::download;
  if (request.claimedByWebViewHost) return NavigationDecision::cancel;
  if (!request.hasDeviceModel || request.mainFrame == false) return NavigationDecision::allow;
  if (isSplashPage(request.url, splashPage)) return NavigationDecision::allow;
  if (deviceModelAllows && deviceModelAllows(request.url)) return NavigationDecision::allow;
  // Here mainFrame is unset rather than false, because a known subframe was already allowed above.
  // Without knowing the frame, nothing is sent to an outside application yet.
  if (!request.mainFrame) return NavigationDecision::decideAtResponse;
  auto scheme = lowerScheme(request.url);
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return NavigationDecision::openExternally;
  return NavigationDecision::cancel;
}

}  // namespace tarvo
