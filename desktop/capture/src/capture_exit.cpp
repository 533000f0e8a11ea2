#include "tarvo/desktop/capture/capture_exit.h"

#include <cstdio>
#include <cstdlib>

#include "tarvo/desktop/desktop_options.h"
#include "tarvo/desktop/node_host_library.h"

namespace tarvo {

void exitCaptureRun(int status) {
  auto exitNow = [status] {
    std::fflush(nullptr);
    // At once: the windows, web processes and realm processes need no orderly end here.
    std::_Exit(status);
  };
  if (desktopOptions().compositor == "node") loadNodeHostLibrary().stop(exitNow);
  else exitNow();
}

}  // namespace tarvo
