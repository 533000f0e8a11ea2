#pragma once

// The engine's lock for one call from script into module code, taken only once the
// crossing needs an engine call.
//
// The engine lets go of its lock around every native callback, so taking it again is a full
// acquire. A crossing whose numbers convert without the engine (engine_values.h) and whose
// module code calls no import needs none; one that converts through the engine or calls an
// import takes it at that point and keeps it to its end, so that every further engine call
// of the crossing is a nested acquire. It lives in the frame that set up the crossing's
// guard, outside it: an unwind to the guard never skips its release.

#include <optional>

#include <JavaScriptCore/JavaScript.h>

#include "aot/runtime/guard.h"
#include "js/EngineLock.h"

namespace tarvo_aot {

class CrossingLock {
 public:
  // coversNativeImports: whether calls to native imports take the lock too (they make
  // their own engine calls, if any; a crossing that converts values has always held the
  // lock for them).
  explicit CrossingLock(bool coversNativeImports) : coversNativeImports_(coversNativeImports) {}
  CrossingLock(const CrossingLock&) = delete;
  CrossingLock& operator=(const CrossingLock&) = delete;

  void hold(JSContextRef context) {
    if (!lock_) lock_.emplace(context);
  }
  bool held() const { return lock_.has_value(); }
  bool coversNativeImports() const { return coversNativeImports_; }

 private:
  bool coversNativeImports_;
  std::optional<tarvo::js::EngineLock> lock_;
};

// The crossing lock of the innermost guard, or null when that guard is not a script's
// call into module code (an instantiation, which holds the lock throughout).
inline CrossingLock* currentCrossingLock() {
  GuardRecord* guard = currentGuard();
  return guard != nullptr ? static_cast<CrossingLock*>(guard->crossing) : nullptr;
}

}  // namespace tarvo_aot
