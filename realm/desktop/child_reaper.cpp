#include "realm/desktop/child_reaper.h"

#include <map>

#include "tarvo/dispatch/process_watch.h"
#include "tarvo/dispatch/queue.h"

namespace tarvo::realm {
namespace {

// The exit watches of children not yet reaped; a watch stays until its child ended,
// even after the handle that started the child is gone. Main thread only.
std::map<pid_t, dispatch::ProcessWatch>& pendingChildren() {
  static std::map<pid_t, dispatch::ProcessWatch> children;
  return children;
}

}  // namespace

void reapWhenEnded(pid_t pid) {
  dispatch::ProcessWatch watch(pid, [pid](const dispatch::ProcessExit&) {
    // The watch reaped the child; drop it after its report has returned.
    dispatch::mainQueue().async([pid] { pendingChildren().erase(pid); });
  });
  if (watch.valid()) pendingChildren()[pid] = std::move(watch);
}

}  // namespace tarvo::realm
