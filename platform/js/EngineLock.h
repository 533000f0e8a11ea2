#pragma once
// The engine's lock, held once around a stretch of engine calls made from native code.
//
// The engine lets go of its lock while a native function runs, and every engine call made from
// there takes it again and lets it go (a full acquire: thread registration, stack bounds,
// atom table). Holding it once for the whole stretch makes each of those calls a nested,
// counted acquire. Uses the lock holder the engine's library exports; its public headers do
// not declare it.

#include <JavaScriptCore/JavaScript.h>

namespace JSC {
class VM {
 public:
  void drainMicrotasks();
};
class JSLockHolder {
 public:
  explicit JSLockHolder(VM& vm);
  ~JSLockHolder();
  JSLockHolder(const JSLockHolder&) = delete;
  JSLockHolder& operator=(const JSLockHolder&) = delete;

 private:
  VM* vm_;
};
}  // namespace JSC

namespace tarvo::js {

// A context group is the engine's virtual machine itself.
inline JSC::VM& engineOf(JSContextRef ctx) {
  return *reinterpret_cast<JSC::VM*>(const_cast<OpaqueJSContextGroup*>(JSContextGetGroup(ctx)));
}

// Holds ctx's engine lock for its scope. Never let a longjmp cross one: its release would be
// skipped and the thread would keep the lock.
class EngineLock {
 public:
  explicit EngineLock(JSContextRef ctx) : hold_(engineOf(ctx)) {}
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;

 private:
  JSC::JSLockHolder hold_;
};

}  // namespace tarvo::js
