#include "aot/runtime/guard.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace tarvo_aot {

namespace guard_tls {
__thread GuardRecord* currentGuard = nullptr;
__thread bool signalStackChecked = false;
}  // namespace guard_tls

namespace {

// Initial-exec TLS: the fault handler reads these, and a signal handler must not
// trigger a lazy TLS allocation.
#define TARVO_AOT_SIGNAL_SAFE_TLS thread_local __attribute__((tls_model("initial-exec")))

TARVO_AOT_SIGNAL_SAFE_TLS const void* tPendingException = nullptr;
TARVO_AOT_SIGNAL_SAFE_TLS std::uintptr_t tStackLow = 0;
TARVO_AOT_SIGNAL_SAFE_TLS std::uintptr_t tStackHigh = 0;

constexpr std::size_t kAlternateStackBytes = 128 * 1024;

// The alternate stack this thread installed; taken down when the thread ends.
class AlternateStack {
 public:
  ~AlternateStack() {
    if (memory_ == nullptr) return;
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    munmap(memory_, kAlternateStackBytes);
  }
  void install() noexcept {
    if (memory_ != nullptr) return;
    void* memory = mmap(nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      std::fputs("[aot] cannot allocate an alternate signal stack\n", stderr);
      return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
      std::fputs("[aot] cannot install an alternate signal stack\n", stderr);
      munmap(memory, kAlternateStackBytes);
      return;
    }
    memory_ = memory;
  }

 private:
  void* memory_ = nullptr;
};

thread_local AlternateStack tAlternateStack;

void recordStackBounds() noexcept {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
    tStackLow = reinterpret_cast<std::uintptr_t>(low);
    tStackHigh = tStackLow + size;
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace

void setPendingException(const void* value) noexcept { tPendingException = value; }
const void* takePendingException() noexcept {
  const void* value = tPendingException;
  tPendingException = nullptr;
  return value;
}

void unwindToGuard(int code) noexcept {
  GuardRecord* guard = guard_tls::currentGuard;
  if (guard == nullptr) {
    std::fprintf(stderr, "[aot] unwind with code %d outside any guard\n", code);
    std::abort();
  }
  std::longjmp(guard->jump, code);
}

void trapLongjmp(int code) noexcept { unwindToGuard(code); }

void ensureSignalStack() noexcept {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    tAlternateStack.install();
  }
}

void prepareThreadForGuardsOnce() noexcept {
  ensureSignalStack();
  // The stack query is not safe inside a signal handler (it may read
  // /proc/self/maps), so the bounds are taken here, once, for the handler.
  recordStackBounds();
  guard_tls::signalStackChecked = true;
}

StackBounds guardedThreadStack() noexcept { return {tStackLow, tStackHigh}; }

}  // namespace tarvo_aot
