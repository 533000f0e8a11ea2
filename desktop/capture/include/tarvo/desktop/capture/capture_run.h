#pragma once
// The headless capture run of the first window: wait for the page's document, optionally start a
// window video, record numbered frames and measure presentation while the "--eval" script runs,
// then write the "--capture" PNG and end the process with status 0 (written) or 1 (any failure).

#include <memory>

#include "tarvo/desktop/desktop_options.h"

namespace tarvo {

class Host;

// Schedules the run "--capture-after" seconds from now (main queue). Without a window the run
// fails when it starts. The run lives as long as the answer is held.
std::shared_ptr<void> scheduleCaptureRun(std::shared_ptr<Host> host, const DesktopOptions& options);

}  // namespace tarvo
