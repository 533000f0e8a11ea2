/*
 * Runs a plain callback on the global dispatch queue as part of a group.
 */
#include <tarvo/dispatch/queue.h>

namespace tarvo::webgpu {

// userdata is captured as a bare pointer and must outlive the queued call.
void runInGroup(dispatch::Group& group, void (*callback)(void*), void* userdata) {
  group.async(dispatch::globalQueue(), [callback, userdata] { callback(userdata); });
}

}  // namespace tarvo::webgpu
