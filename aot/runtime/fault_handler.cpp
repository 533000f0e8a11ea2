/*
 * Turns memory faults raised under a guard into out-of-bounds traps. The handler does not trap
 * from signal context: it edits the saved registers and returns, and the thread then resumes in a
 * trampoline that calls the runtime's trap entry. Faults outside registered memories and the stack
 * window, or on a thread without a guard, go to the action saved at installation.
 */
#include "aot/runtime/fault_handler.h"

#include <ucontext.h>

#include <cstdint>
#include <mutex>

#include <wasm-rt.h>

#include "aot/runtime/guard.h"
#include "aot/runtime/memory_base_table.h"

#if !defined(__x86_64__)
#error "the fault handler rewrites x86-64 machine contexts"
#endif

// Where a thread interrupted by a module fault resumes: a call of the runtime's
// trap entry with the code already in the first argument register. The handler
// points the stack 16-byte aligned below the guard's frame, so the call sees the
// usual alignment.
extern "C" void tarvo_aot_fault_trampoline();
// The call pushes a return address, giving wasm_rt_trap the stack alignment of an ordinary call;
// ud2 stops the thread should it ever return.
__asm__(
    ".text\n"
    ".globl tarvo_aot_fault_trampoline\n"
    ".hidden tarvo_aot_fault_trampoline\n"
    ".type tarvo_aot_fault_trampoline, @function\n"
    "tarvo_aot_fault_trampoline:\n"
    "  call wasm_rt_trap@PLT\n"
    "  ud2\n"
    ".size tarvo_aot_fault_trampoline, .-tarvo_aot_fault_trampoline\n");

namespace tarvo_aot {
namespace {

// Filled before the handler is installed, since the handler reads them without a lock.
struct sigaction gSavedSegv {};
struct sigaction gSavedBus {};

constexpr std::uintptr_t kStackWindowBelow = 1024 * 1024;
constexpr std::uintptr_t kStackWindowAbove = 4096;
constexpr std::uintptr_t kTrampolineStackGap = 512;

bool isStackFault(std::uintptr_t address) noexcept {
  const StackBounds stack = guardedThreadStack();
  if (stack.low == 0) return false;
  const std::uintptr_t windowLow = stack.low > kStackWindowBelow ? stack.low - kStackWindowBelow : 0;
  return address >= windowLow && address < stack.low + kStackWindowAbove;
}

void chainToSavedAction(int signal, siginfo_t* info, void* machineContext) noexcept {
  const struct sigaction& saved = signal == SIGBUS ? gSavedBus : gSavedSegv;
  if ((saved.sa_flags & SA_SIGINFO) != 0) {
    saved.sa_sigaction(signal, info, machineContext);
  } else if (saved.sa_handler == SIG_DFL) {
    // Returning repeats the fault, now under the default action.
    sigaction(signal, &saved, nullptr);
  } else if (saved.sa_handler == SIG_IGN) {
    return;
  } else {
    saved.sa_handler(signal);
  }
}

}  // namespace

void aotFaultHandler(int signal, siginfo_t* info, void* machineContext) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  GuardRecord* guard = currentGuard();
  if (guard != nullptr && (addressInRegisteredMemory(address) || isStackFault(address))) {
    auto* context = static_cast<ucontext_t*>(machineContext);
    // Rounding down and then subtracting a multiple of 16 keeps the alignment: 0x7ffe1238 becomes
    // 0x7ffe1230, then 0x7ffe1030.
    const std::uintptr_t resumeStack = (guard->stackPointer & ~std::uintptr_t{15}) - kTrampolineStackGap;
    // The kernel loads these registers when the handler returns, which also restores the
    // interrupted signal mask.
    context->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(resumeStack);
    context->uc_mcontext.gregs[REG_RIP] =
        static_cast<greg_t>(reinterpret_cast<std::uintptr_t>(&tarvo_aot_fault_trampoline));
    context->uc_mcontext.gregs[REG_RDI] = WASM_RT_TRAP_OOB;
    return;
  }
  chainToSavedAction(signal, info, machineContext);
}

void installFaultHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Saved before wasm_rt_init, so any handler the runtime sets there is not chained to; the
    // sigaction calls below then replace it.
    sigaction(SIGSEGV, nullptr, &gSavedSegv);
    sigaction(SIGBUS, nullptr, &gSavedBus);
    wasm_rt_init();
    struct sigaction action {};
    action.sa_sigaction = aotFaultHandler;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK lets the handler run on the thread's alternate signal stack when its normal one
    // is exhausted.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
  });
}

}  // namespace tarvo_aot
