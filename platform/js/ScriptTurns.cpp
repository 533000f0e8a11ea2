#include "js/ScriptTurns.h"

#include <utility>

#include "js/EngineLock.h"
#include "js/NativeFunction.h"

namespace tarvo::js {

ScriptTurns::ScriptTurns(JSGlobalContextRef ctx) : ctx_(ctx) {
  entry_ = ProtectedValue(ctx, makeFunction(ctx, "", [this](const CallInfo&) -> JSValueRef {
                            enter();
                            return nullptr;
                          }));
}

void ScriptTurns::enter() {
  entered_ = true;
  try {
    (*work_)();
  } catch (...) {
    failure_ = std::current_exception();
  }
  // Native functions run with the engine's lock let go; draining needs it held. Nested in
  // this entry, each microtask counts towards the entry's time, so the watchdog sees them.
  auto& vm = engineOf(ctx_);
  JSC::JSLockHolder hold(vm);
  vm.drainMicrotasks();
}

void ScriptTurns::run(const std::function<void()>& work) {
  if (work_) {
    work();
    return;
  }
  work_ = &work;
  entered_ = false;
  JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, entry_.get(), nullptr), nullptr, 0, nullptr, nullptr);
  work_ = nullptr;
  // Script that is being ended may be refused the entry itself; the work (a teardown among
  // it) still runs, only without the shared entry.
  if (!entered_) work();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace tarvo::js
