#pragma once
// The process's first simulator window, for a launch from the command line.

#include "tarvo/desktop/desktop_options.h"
#include "tarvo/desktop/host/host.h"

#include <functional>
#include <memory>

namespace tarvo {

// Opens the window for the launch URL, or for the runtime page once the daemon supervisor has
// it (the splash page shows meanwhile); follows "--owner-pid". `quit` ends the program when the
// window closes and an owner process was named. Without a display no window opens: the runtime
// is still started and its page reported. The result stays open while the caller keeps it.
std::shared_ptr<Host> openFirstWindow(const DesktopOptions& options, std::function<void()> quit);

} // namespace tarvo
