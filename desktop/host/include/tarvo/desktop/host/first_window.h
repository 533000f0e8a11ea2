#pragma once
// The simulator windows of this process: the display they need and the parts each is built with.

#include "tarvo/desktop/desktop_options.h"
#include "tarvo/desktop/host/host.h"
#include "tarvo/desktop/host/product_device_model.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo {

// Writes the runtime supervisor's answer to standard error: "[host] runtime page <URL>", or
// "[host] No Tarvo runtime: <error>".
void reportRuntime(const std::optional<std::string>& url, const std::optional<std::string>& error);

// Opens the display. Without one no window can open: says so on standard error and answers false.
bool openDisplay();

// A simulator window of this process with its device model, compositor and page parts; none when
// it could not be made. `services` reach the application from the window's desktop bridge;
// `startHarness` is the window's part in serve runs (HostParts).
std::shared_ptr<Host> makeDesktopHost(const std::optional<std::string>& url, const std::string& profile, bool ephemeral,
                                      const DesktopOptions& options, ProductDeviceModelServices services,
                                      std::function<void(const std::shared_ptr<Host>&)> startHarness = nullptr);

}  // namespace tarvo
