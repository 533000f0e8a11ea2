#pragma once
// Which navigations a simulator window's page web view follows.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tarvo/page/splash_page.h"

namespace tarvo {

struct NavigationRequest {
  std::string url;
  bool wantsDownload = false;
  bool claimedByWebViewHost = false;  // an embedded web view takes the navigation
  bool hasDeviceModel = false;
  // Unset while the engine has not said which frame the navigation is for: it names the main
  // frame's main resource only once the response arrives (or the load fails), never at the
  // action itself.
  std::optional<bool> mainFrame;
};

enum class NavigationDecision {
  download,
  allow,
  cancel,
  openExternally,    // cancel, then open the URL in the user's browser
  decideAtResponse,  // the frame is not known yet: let the request go, decide on its response
};

// First matching rule: downloads; navigations an embedded web view claims; windows without a
// device model and frames other than the main one; the splash page; what the device model
// allows; anything else is cancelled, and http, https and mailto URLs go to the browser. A
// navigation that only a main frame would be refused waits for its response while its frame is
// unknown.
NavigationDecision decideNavigation(const NavigationRequest& request, const std::filesystem::path& splashPage,
                                    const std::function<bool(const std::string& url)>& deviceModelAllows);

}  // namespace tarvo
