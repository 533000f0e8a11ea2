// Faults that are not the module host's go on to the handler installed before
// it. Each case runs in a child process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "aot/runtime/fault_handler.h"
#include "aot/runtime/guard.h"
#include "aot/runtime/linear_memory.h"
#include "aot/runtime/memory_base_table.h"
#include "js_test_context.h"

namespace tarvo_aot::testing {
namespace {

// Exit codes tell how a child ended. Besides these two, the chaining cases use 1 for a wrong fault
// address, 2 for a failed mapping and 3 for a fault that never ended the process.
constexpr int kSigInfoHandlerExit = 42;
constexpr int kPlainHandlerExit = 43;

// Set by touch and compared in the signal handler; volatile because the handler reads it outside
// the normal flow of the code.
volatile std::uintptr_t gExpectedFaultAddress = 0;

// Checks that the original siginfo was passed on: the address must be the one touched, not merely
// some fault.
void previousSigInfoHandler(int, siginfo_t* info, void*) {
  const bool sameAddress = reinterpret_cast<std::uintptr_t>(info->si_addr) == gExpectedFaultAddress;
  // _exit may be called from a signal handler. Returning instead would run the faulting read
  // again.
  _exit(sameAddress ? kSigInfoHandlerExit : 1);
}

void previousPlainHandler(int) { _exit(kPlainHandlerExit); }

enum class Previous { SigInfo, Plain, Default };

// Has to run before installFaultHandler, so that the module host's handler finds this action in
// place as the previous one.
void installPrevious(Previous previous) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (previous == Previous::SigInfo) {
    action.sa_sigaction = previousSigInfoHandler;
    action.sa_flags = SA_SIGINFO;
  } else {
    // The flags stay zero here, without SA_SIGINFO, so the handler is of the one-argument kind and
    // must be called that way.
    action.sa_handler = previous == Previous::Plain ? previousPlainHandler : SIG_DFL;
  }
  sigaction(SIGSEGV, &action, nullptr);
}

// Reads the address, expecting a fault.
void touch(std::uintptr_t address) {
  // Stored before the read, because control may not come back from it.
  gExpectedFaultAddress = address;
  (void)*reinterpret_cast<volatile const char*>(address);
}

// An inaccessible region that belongs to no module memory.
std::uintptr_t inaccessibleRegion(std::uintptr_t at = 0) {
  // With an address given, MAP_FIXED_NOREPLACE makes the call fail rather than replace a mapping
  // that is already there.
  void* region = mmap(reinterpret_cast<void*>(at), 65536, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | (at != 0 ? MAP_FIXED_NOREPLACE : 0), -1, 0);
  // Exit code 2 matches no expected status, so a failed setup cannot pass as a forwarded fault.
  if (region == MAP_FAILED) _exit(2);
  return reinterpret_cast<std::uintptr_t>(region);
}

// Drops the trap code on purpose of the cases: were a fault wrongly taken as a module trap,
// control would return here and the child would go on to exit with 3.
void underGuard(const std::function<void()>& call) {
  auto body = [&] { call(); };
  runUnderGuard(body);
}

struct ChainCase {
  const char* name;
  Previous previous;
  std::function<void()> fault;
  std::function<bool(int)> expectedStatus;
};

class FaultChaining : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for each child instead of going on from a
  // bare fork, so handlers installed in one child do not reach the next.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FaultChaining, FaultsThatAreNotModuleTrapsReachThePreviousHandler) {
  const std::vector<ChainCase> cases = {
      {"outside any memory on an unguarded thread", Previous::SigInfo, [] { touch(inaccessibleRegion()); },
       ::testing::ExitedWithCode(kSigInfoHandlerExit)},
      {"outside any memory under a guard", Previous::SigInfo, [] { underGuard([] { touch(inaccessibleRegion()); }); },
       ::testing::ExitedWithCode(kSigInfoHandlerExit)},
      {"inside a registered memory on an unguarded thread", Previous::SigInfo,
       [] {
         wasm_rt_memory_t memory;
         allocateMemory(memory, 1, 2);
         registerMemoryBase(reinterpret_cast<std::uintptr_t>(memory.data));
         // One page is accessible, so data + 65536 is the first byte past it. The base is
         // registered, but without a guard there is no call to unwind to, and the fault must be
         // forwarded.
         touch(reinterpret_cast<std::uintptr_t>(memory.data) + memory.size);
       },
       ::testing::ExitedWithCode(kSigInfoHandlerExit)},
      {"a memory registered twice and unregistered once", Previous::SigInfo,
       [] {
         wasm_rt_memory_t memory;
         allocateMemory(memory, 1, 2);
         const auto base = reinterpret_cast<std::uintptr_t>(memory.data);
         registerMemoryBase(base);
         registerMemoryBase(base);
         // One unregister must remove the base although it was registered twice; the guarded read
         // below then counts as foreign.
         unregisterMemoryBase(base);
         underGuard([&] { touch(base + memory.size); });
       },
       ::testing::ExitedWithCode(kSigInfoHandlerExit)},
      {"2 MiB below the guarded thread's stack", Previous::SigInfo,
       [] {
         underGuard([] {
           const std::uintptr_t low = guardedThreadStack().low;
           // Close to the stack but 2 MiB under its low end, this address must not be mistaken for
           // an exhausted stack.
           touch(inaccessibleRegion(low - 2 * 1024 * 1024));
         });
       },
       ::testing::ExitedWithCode(kSigInfoHandlerExit)},
      {"a previous one-argument handler", Previous::Plain, [] { touch(inaccessibleRegion()); },
       ::testing::ExitedWithCode(kPlainHandlerExit)},
      {"the default action before", Previous::Default, [] { touch(inaccessibleRegion()); },
       ::testing::KilledBySignal(SIGSEGV)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          installPrevious(c.previous);
          installFaultHandler();
          c.fault();
          _exit(3);
        },
        c.expectedStatus, "");
  }
}

// The counterpart of the cases above: with both a registered base and an active guard, the same
// read just past the memory returns WASM_RT_TRAP_OOB from runUnderGuard. Exit code 4 stands for
// another result.
TEST_F(FaultChaining, AFaultInARegisteredMemoryUnderAGuardIsATrap) {
  EXPECT_EXIT(
      {
        installPrevious(Previous::SigInfo);
        installFaultHandler();
        wasm_rt_memory_t memory;
        allocateMemory(memory, 1, 2);
        const auto base = reinterpret_cast<std::uintptr_t>(memory.data);
        registerMemoryBase(base);
        auto body = [&] { touch(base + memory.size); };
        _exit(runUnderGuard(body) == WASM_RT_TRAP_OOB ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A module out of bounds in the engine's own WebAssembly: one i32.load of memory
// 1 page at the given address, exported as "load".
constexpr char kEngineWasmScript[] = R"(
  (function () {
    const bytes = new Uint8Array([
      0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
      0x01, 0x06, 0x01, 0x60, 0x01, 0x7f, 0x01, 0x7f,
      0x03, 0x02, 0x01, 0x00,
      0x05, 0x03, 0x01, 0x00, 0x01,
      0x07, 0x08, 0x01, 0x04, 0x6c, 0x6f, 0x61, 0x64, 0x00, 0x00,
      0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x28, 0x02, 0x00, 0x0b]);
    const load = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports.load;
    let sum = 0;
    for (let i = 0; i < 200000; ++i) sum += load((i * 4) & 0xfff0);
    const outcomes = [sum];
    for (const address of [65536, 65533, 0x7fffffff, -4]) {
      try { outcomes.push(load(address)); } catch (e) { outcomes.push(String(e)); }
    }
    return JSON.stringify(outcomes);
  })())";

// Uses a fresh context for each run. Of the addresses tried, 65533 fails too, since a 4-byte load
// there reaches byte 65536, one past the page.
std::string runEngineWasm() {
  JsTestContext js;
  return js.text(js.evaluate(kEngineWasmScript));
}

TEST_F(FaultChaining, TheEnginesOwnWebAssemblyBehavesAsWithoutTheModuleHost) {
  // Computed before this process installs the module host's handler, this text is the reference
  // for the comparison below.
  const std::string plain = runEngineWasm();
  // Without an out-of-bounds error in the reference, equal outcomes would say nothing about fault
  // handling.
  ASSERT_NE(plain.find("RuntimeError: Out of bounds memory access"), std::string::npos) << plain;
  struct Order {
    const char* name;
    bool engineFirst;
  };
  for (const Order order : {Order{"engine first", true}, Order{"module host first", false}}) {
    SCOPED_TRACE(order.name);
    EXPECT_EXIT(
        {
          if (order.engineFirst) JSGlobalContextRelease(JSGlobalContextCreate(nullptr));
          installFaultHandler();
          // A registered module memory in the same process changes nothing.
          wasm_rt_memory_t memory;
          allocateMemory(memory, 1, 2);
          registerMemoryBase(reinterpret_cast<std::uintptr_t>(memory.data));
          const std::string outcome = runEngineWasm();
          if (outcome != plain) {
            std::fprintf(stderr, "[aot test] %s\n", outcome.c_str());
            _exit(1);
          }
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tarvo_aot::testing
