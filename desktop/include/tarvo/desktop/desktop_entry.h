#pragma once
// The program entry of tarvo-desktop: the realm process or the desktop process.

#include "tarvo/desktop/desktop_options.h"

namespace tarvo {

// Sends "--realm-process" to the realm process entry; otherwise parses and checks the command
// line (status 2 when invalid), takes the capture lock for capture runs and runs the desktop.
int desktopMain(int argc, char** argv);

// Runs the desktop process with the options already set; answers its exit status.
int runDesktopProcess(const DesktopOptions& options);

}  // namespace tarvo
