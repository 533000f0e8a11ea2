#pragma once
// The end of a capture run: the process exits with its status (0 success, 1 failure). In the
// "node" compositor mode the node host is stopped first.

namespace tarvo {

void exitCaptureRun(int status);

}  // namespace tarvo
