#pragma once

#include <csetjmp>
#include <cstdint>

#include <wasm-rt.h>

namespace tarvo_aot {

// One active guard, living in the frame of the call that entered module code.
// The jump buffer comes first: the current-guard pointer points at it.
struct GuardRecord {
  std::jmp_buf jump;
  GuardRecord* previous = nullptr;
  // Lowest address of the guard's own frame; the fault handler resumes below it.
  std::uintptr_t stackPointer = 0;
  // What the host keeps for the crossing this guard stands for (opaque here); its
  // import bridges find it through the innermost guard.
  void* crossing = nullptr;
};

// The thread's guard state, read and written inline on every crossing. Initial-exec TLS: the
// fault handler reads it, and a signal handler must not trigger a lazy TLS allocation.
// Plain __thread: nothing to initialize dynamically, so no access goes through a wrapper.
namespace guard_tls {
extern __thread GuardRecord* currentGuard __attribute__((tls_model("initial-exec")));
extern __thread bool signalStackChecked __attribute__((tls_model("initial-exec")));
// What wasm_rt_get_unwind_target and wasm_rt_set_unwind_target read and write.
extern __thread WASM_RT_UNWIND_TARGET* unwindTarget __attribute__((tls_model("initial-exec")));
}  // namespace guard_tls

inline GuardRecord* currentGuard() noexcept { return guard_tls::currentGuard; }
inline void setCurrentGuard(GuardRecord* guard) noexcept { guard_tls::currentGuard = guard; }

// The script value carried by a script-exception unwind (opaque to the runtime).
void setPendingException(const void* value) noexcept;
const void* takePendingException() noexcept;

// Unwinds to the innermost guard with the given code; aborts when the thread has
// no guard, since module code is only ever entered under one.
[[noreturn]] void unwindToGuard(int code) noexcept;

// The runtime's trap entry ends here.
[[noreturn]] void trapLongjmp(int code) noexcept;

// Makes sure this thread has an alternate signal stack, so that a fault on an
// exhausted stack can still be handled.
void ensureSignalStack() noexcept;

// Done once per thread, the first time it enters a guard: the alternate signal
// stack and the thread's stack bounds for the fault handler.
void prepareThreadForGuardsOnce() noexcept;
inline void prepareThreadForGuards() noexcept {
  if (!guard_tls::signalStackChecked) prepareThreadForGuardsOnce();
}

// The thread's stack as [low, high), recorded by prepareThreadForGuards (zero before).
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};
StackBounds guardedThreadStack() noexcept;

[[gnu::always_inline]] inline std::uintptr_t currentStackPointer() noexcept {
  std::uintptr_t sp;
  __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
  return sp;
}

// Runs body under a new innermost guard, which carries crossing. Returns 0 when the body completed, else
// the code it was unwound with (a trap code or kScriptExceptionUnwind). Frames
// between the guard and the unwind point are abandoned without destructors, so
// only translated code and import bridges may lie between them. A C++ exception
// leaving the body restores the previous guard on its way out.
template <class Body>
[[gnu::noinline]] int runUnderGuard(Body& body, void* crossing = nullptr) {
  prepareThreadForGuards();
  GuardRecord record;
  record.previous = currentGuard();
  record.crossing = crossing;
  record.stackPointer = currentStackPointer();
  // An exception thrown by module code must end at this guard, not at a try
  // block of an outer call.
  WASM_RT_UNWIND_TARGET* const outerUnwindTarget = guard_tls::unwindTarget;
  guard_tls::unwindTarget = nullptr;
  setCurrentGuard(&record);
  const int code = setjmp(record.jump);
  if (code == 0) {
    try {
      body();
    } catch (...) {
      setCurrentGuard(record.previous);
      guard_tls::unwindTarget = outerUnwindTarget;
      throw;
    }
  }
  setCurrentGuard(record.previous);
  guard_tls::unwindTarget = outerUnwindTarget;
  return code;
}

}  // namespace tarvo_aot
