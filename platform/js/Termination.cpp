#include "js/Termination.h"

namespace tarvo::js {
namespace {

constexpr double kIntervalSeconds = std::chrono::duration<double>(kTerminationCheckInterval).count();

bool checkStop(JSContextRef ctx, void* flag) {
  if (static_cast<const std::atomic<bool>*>(flag)->load()) return true;
  // The engine does not arm the limit again by itself once the callback lets a script go on.
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), kIntervalSeconds, checkStop, flag);
  return false;
}

}  // namespace

void endScriptsWhen(JSGlobalContextRef ctx, const std::atomic<bool>& stop) {
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(ctx), kIntervalSeconds, checkStop,
                                      const_cast<std::atomic<bool>*>(&stop));
}

}  // namespace tarvo::js
