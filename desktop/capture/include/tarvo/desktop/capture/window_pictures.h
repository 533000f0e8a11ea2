#pragma once
// A picture of a window written to one PNG file again and again, so a simulator running without
// a screen (under a virtual X server) can still be looked at. Main thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace tarvo {

class Host;

// Every `interval` writes a picture of the window `window` answers (none: no window yet, or no
// more) atomically to `path`; says where once the first picture is there, and each new kind of
// failure. Stops when the handle goes.
std::shared_ptr<void> writeWindowPictures(std::function<std::shared_ptr<Host>()> window, std::filesystem::path path,
                                          std::chrono::milliseconds interval);

}  // namespace tarvo
