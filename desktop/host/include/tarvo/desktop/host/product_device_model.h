#pragma once
// The device model of a simulator window as the window controller calls it: the window's
// DesktopProduct with its desktop bridge. The bridge hears the page only through the web-process
// channel that names the sending frame (see loadWebProcessExtensions), never through a plain
// script message handler.

#include "tarvo/desktop/host/host_parts.h"

#include <functional>
#include <memory>
#include <string>

namespace tarvo {

struct ProductDeviceModelServices {
  // Opens a simulator window for a tarvo://dev URL (the application delegate's openURLs). Unset:
  // the bridge's "open-window" answers "unsupported desktop method".
  std::function<void(const std::string& url)> openLaunchURL;
  // Whether the window offers the user's home-screen apps from the start: the seed of the
  // window's first page is prepared as the window is made, before anyone could set it later.
  bool personalHome = false;
};

// None when the window model cannot be made (its sign-in folder or website data store).
std::unique_ptr<HostDeviceModel> makeProductDeviceModel(const HostPartsRequest& request,
                                                        ProductDeviceModelServices services = {});

}  // namespace tarvo
