// The runtime alone: a module translated by wasm2c runs in-process, and each way
// out of module code ends at the innermost guard of its own thread.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "aot/runtime/fault_handler.h"
#include "aot/runtime/guard.h"
#include "aot/runtime/memory_base_table.h"
#include "aot_trap_module_c.h"

// The module's one import; the tests give it a plain native body.
extern "C" u32 Z_envZ_host_add(struct Z_env_instance_t*, u32 a, u32 b) { return a + b; }

namespace tarvo_aot {
namespace {

// Turns a trap into its code and a normal return into 0. A C++ exception is not turned into a
// code: it passes through to the caller.
int guarded(const std::function<void()>& call) {
  auto body = [&] { call(); };
  return runUnderGuard(body);
}

// One instantiated module whose memory faults become traps.
class TrapModule {
 public:
  // Instantiation runs under a guard so that a trap in it fails the test instead of ending the
  // process. The null import instance is enough because the host function above ignores it. The
  // memory's address exists only after this step, so registration follows it.
  TrapModule() {
    EXPECT_EQ(guarded([&] { Z_trapmod_instantiate(&instance_, nullptr); }), 0);
    EXPECT_TRUE(registerMemoryBase(memoryBase()));
  }
  // memoryBase() reads through the instance, so it has to be used before the instance is freed.
  ~TrapModule() {
    unregisterMemoryBase(memoryBase());
    Z_trapmod_free(&instance_);
  }
  TrapModule(const TrapModule&) = delete;
  TrapModule& operator=(const TrapModule&) = delete;

  Z_trapmod_instance_t* get() { return &instance_; }
  u32 memoryBytes() { return Z_trapmodZ_memory(&instance_)->size; }
  std::uintptr_t memoryBase() { return reinterpret_cast<std::uintptr_t>(Z_trapmodZ_memory(&instance_)->data); }

 private:
  Z_trapmod_instance_t instance_{};
};

class RuntimeTraps : public ::testing::Test {
 protected:
  // Runs once for the suite, before any test builds a TrapModule.
  static void SetUpTestSuite() {
    installFaultHandler();
    Z_trapmod_init_module();
  }
};

struct TrapCase {
  const char* name;
  // Takes the module as an argument, so one table of cases can run on a module that each thread
  // makes for itself.
  std::function<void(TrapModule&)> call;
  int expectedCode;
};

TEST_F(RuntimeTraps, EachWayOutOfModuleCodeEndsAtTheGuardAndTheThreadGoesOn) {
  // INT_MIN / -1 would be 2147483648, one more than an i32 holds. Valid byte addresses end at
  // memoryBytes() - 1, so loading at memoryBytes() is the nearest miss. Running out of stack is
  // reported with the out-of-bounds code.
  const std::vector<TrapCase> cases = {
      {"divide by zero", [](TrapModule& m) { Z_trapmodZ_divide(m.get(), 7, 0); }, WASM_RT_TRAP_DIV_BY_ZERO},
      {"divide overflow", [](TrapModule& m) { Z_trapmodZ_divide(m.get(), INT_MIN, static_cast<u32>(-1)); },
       WASM_RT_TRAP_INT_OVERFLOW},
      {"load one byte past memory", [](TrapModule& m) { Z_trapmodZ_load_byte(m.get(), m.memoryBytes()); },
       WASM_RT_TRAP_OOB},
      {"load at the top of the address space", [](TrapModule& m) { Z_trapmodZ_load_byte(m.get(), UINT32_MAX); },
       WASM_RT_TRAP_OOB},
      {"unbounded recursion", [](TrapModule& m) { Z_trapmodZ_recurse(m.get(), 0); }, WASM_RT_TRAP_OOB},
  };
  TrapModule module;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(guarded([&] { c.call(module); }), c.expectedCode);
    // A guard left behind here would point into a frame that has already returned.
    EXPECT_EQ(currentGuard(), nullptr);
    u32 quotient = 0;
    // The same module and thread must still work after each trap, stack exhaustion included: 7 / 2
    // gives 3.
    EXPECT_EQ(guarded([&] { quotient = Z_trapmodZ_divide(module.get(), 7, 2); }), 0);
    EXPECT_EQ(quotient, 3u);
  }
}

TEST_F(RuntimeTraps, CallsThatStayInBoundsReturnTheirResults) {
  TrapModule module;
  // Starts at 1 because the expected byte is 0; a load that never ran would show.
  u32 lastByte = 1;
  u32 sum = 0;
  EXPECT_EQ(guarded([&] { lastByte = Z_trapmodZ_load_byte(module.get(), module.memoryBytes() - 1); }), 0);
  // The sum goes out through the module's import to the native body and back: 40 + 2 = 42.
  EXPECT_EQ(guarded([&] { sum = Z_trapmodZ_add_via_host(module.get(), 40, 2); }), 0);
  EXPECT_EQ(lastByte, 0u);
  EXPECT_EQ(sum, 42u);
  EXPECT_EQ(Z_trapmodZ_memory_bytes(module.get()), 2u * 65536u);
}

TEST_F(RuntimeTraps, ATrapEndsAtTheInnermostGuardOnly) {
  TrapModule module;
  int innerCode = -1;
  u32 afterInner = 0;
  const int outerCode = guarded([&] {
    innerCode = guarded([&] { Z_trapmodZ_divide(module.get(), 1, 0); });
    // Runs only if the inner trap came back to the inner guard; 9 / 3 then replaces the starting 0
    // with 3.
    afterInner = Z_trapmodZ_divide(module.get(), 9, 3);
  });
  EXPECT_EQ(outerCode, 0);
  EXPECT_EQ(innerCode, WASM_RT_TRAP_DIV_BY_ZERO);
  EXPECT_EQ(afterInner, 3u);
}

TEST_F(RuntimeTraps, AHostExceptionLeavingTheBodyRestoresTheOuterGuard) {
  TrapModule module;
  int innerOutcome = -1;
  const int outerCode = guarded([&] {
    GuardRecord* const outer = currentGuard();
    try {
      // Leaves the inner guard by C++ unwinding and not by a trap, so the guard has to be taken
      // off on this path too.
      guarded([] { throw std::runtime_error("host failure"); });
    } catch (const std::runtime_error&) {
      innerOutcome = currentGuard() == outer ? 0 : 1;
    }
    // Shows that the restored guard is usable: this trap must land at the outer one, not in the
    // inner frame that is gone.
    Z_trapmodZ_divide(module.get(), 1, 0);
  });
  EXPECT_EQ(innerOutcome, 0);
  EXPECT_EQ(outerCode, WASM_RT_TRAP_DIV_BY_ZERO);
  EXPECT_EQ(currentGuard(), nullptr);
}

TEST_F(RuntimeTraps, ThreadsTrappingAtOnceEachGetTheirOwnTrap) {
  const std::vector<TrapCase> cases = {
      {"divide by zero", [](TrapModule& m) { Z_trapmodZ_divide(m.get(), 1, 0); }, WASM_RT_TRAP_DIV_BY_ZERO},
      {"load past memory", [](TrapModule& m) { Z_trapmodZ_load_byte(m.get(), m.memoryBytes() + 3); }, WASM_RT_TRAP_OOB},
      {"recursion", [](TrapModule& m) { Z_trapmodZ_recurse(m.get(), 0); }, WASM_RT_TRAP_OOB},
      {"divide overflow", [](TrapModule& m) { Z_trapmodZ_divide(m.get(), INT_MIN, static_cast<u32>(-1)); },
       WASM_RT_TRAP_INT_OVERFLOW},
  };
  constexpr int kRounds = 20;
  // Sized before the threads start; each thread then appends only to its own inner vector, so no
  // lock is needed.
  std::vector<std::vector<int>> codes(cases.size());
  std::latch start(static_cast<std::ptrdiff_t>(cases.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      TrapModule module;
      // Each module is instantiated before the wait, so the threads begin trapping together.
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) codes[i].push_back(guarded([&] { cases[i].call(module); }));
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Compares all 20 rounds at once, so a single code that came from another thread's trap fails
    // the case.
    EXPECT_EQ(codes[i], std::vector<int>(kRounds, cases[i].expectedCode));
  }
}

}  // namespace
}  // namespace tarvo_aot
