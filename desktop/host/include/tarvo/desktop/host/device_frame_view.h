#pragma once
// The device frame view of a simulator window: a widget beneath the page's web view that paints
// the device body, side buttons and screen placeholder (with a spinner) from the frame art, and
// takes the page's frame messages ("tarvoFrame"). It never takes input.

#include "tarvo/desktop/host/host_parts.h"

#include <filesystem>

namespace tarvo {

// `scripts` is the resource folder of the page scripts (frame.js). A missing page script is a
// defect of the install tree: the process stops.
std::unique_ptr<TarvoDeviceFrame> makeDeviceFrameView(WebKitUserContentManager* userContent,
                                                      std::function<nlohmann::json()> state,
                                                      const std::filesystem::path& scripts);

// Seconds since 1970 at which this process started, from the kernel's process table.
double processStartSeconds();

}  // namespace tarvo
