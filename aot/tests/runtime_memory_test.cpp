// Linear memories, tables, function types and the memory base table of the runtime.
#include <gtest/gtest.h>

#include <csetjmp>
#include <functional>
#include <thread>
#include <vector>

#include "aot/runtime/fault_handler.h"
#include "aot/runtime/func_types.h"
#include "aot/runtime/guard.h"
#include "aot/runtime/linear_memory.h"
#include "aot/runtime/memory_base_table.h"
#include "aot/runtime/trap_codes.h"

namespace tarvo_aot {
namespace {

// Returns 0 when the call runs to its end, otherwise the code of the trap that cut it short. A
// trap skips the rest of the call, so results have to leave through captured variables.
int guarded(const std::function<void()>& call) {
  auto body = [&] { call(); };
  return runUnderGuard(body);
}

// A memory that is registered for traps while it lives.
class TestMemory {
 public:
  // A failed allocation is not registered; allocated() tells the test which case it has.
  TestMemory(std::uint32_t initial, std::uint32_t maximum) : allocated_(allocateMemory(memory_, initial, maximum)) {
    if (allocated_) registerMemoryBase(base());
  }
  // The base is read from memory_, so it is unregistered before the memory is freed. Both calls
  // also run after a failed allocation, when data is null.
  ~TestMemory() {
    unregisterMemoryBase(base());
    freeMemory(memory_);
  }
  // A copy would unregister and free the same memory a second time.
  TestMemory(const TestMemory&) = delete;
  TestMemory& operator=(const TestMemory&) = delete;

  bool allocated() const { return allocated_; }
  wasm_rt_memory_t& get() { return memory_; }
  std::uintptr_t base() const { return reinterpret_cast<std::uintptr_t>(memory_.data); }

  // Writes a byte at offset under a guard; returns the guard's code.
  int write(std::uint64_t offset) {
    // The volatile store cannot be optimised away, even though nothing reads the byte back. The
    // 64-bit offset can point past the end of a memory of any size.
    return guarded([&] { *reinterpret_cast<volatile std::uint8_t*>(memory_.data + offset) = 7; });
  }

 private:
  // Must stay declared before allocated_: members are initialised in this order, and
  // allocateMemory fills memory_ while allocated_ is being initialised. The other way round, the
  // {} would wipe the result.
  wasm_rt_memory_t memory_{};
  bool allocated_;
};

class LinearMemory : public ::testing::Test {
 protected:
  // The tests below write out of bounds on purpose; the handler must be in place before the first
  // such fault.
  static void SetUpTestSuite() { installFaultHandler(); }
};

TEST_F(LinearMemory, AllocationOpensTheInitialPagesAndCapsTheMaximum) {
  struct Case {
    const char* name;
    std::uint32_t initial, maximum;
    bool allocated;
    std::uint32_t expectedMaximum;
  };
  // A maximum above kMaxMemoryPages is lowered to it, but an initial size is never lowered: 65536
  // pages are accepted as a maximum and refused as an initial size.
  const std::vector<Case> cases = {
      {"empty", 0, 0, true, 0},
      {"one of two", 1, 2, true, 2},
      {"unbounded", 2, UINT32_MAX, true, kMaxMemoryPages},
      {"65536 pages", 1, 65536, true, kMaxMemoryPages},
      {"initial above maximum", 3, 2, false, 0},
      {"initial above the cap", 65536, 65536, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMemory memory(c.initial, c.maximum);
    ASSERT_EQ(memory.allocated(), c.allocated);
    if (!c.allocated) {
      EXPECT_EQ(memory.get().data, nullptr);
      continue;
    }
    EXPECT_EQ(memory.get().pages, c.initial);
    EXPECT_EQ(memory.get().size, c.initial * kWasmPageBytes);
    EXPECT_EQ(memory.get().max_pages, c.expectedMaximum);
    // An empty memory has no last byte; size - 1 would wrap round.
    if (c.initial > 0) {
      EXPECT_EQ(memory.write(memory.get().size - 1), 0);
    }
    // The first byte after the open pages has to trap, which for an empty memory is offset 0.
    EXPECT_EQ(memory.write(memory.get().size), WASM_RT_TRAP_OOB);
  }
}

// growMemory returns the page count from before the call, or UINT32_MAX when it refuses. A refusal
// must leave the memory as it was.
TEST_F(LinearMemory, GrowingOpensPagesInPlaceUpToTheMaximum) {
  TestMemory memory(1, 3);
  std::uint8_t* const base = memory.get().data;
  EXPECT_EQ(memory.write(kWasmPageBytes), WASM_RT_TRAP_OOB);
  // Growing by 0 asks for the current size, here 1 page.
  EXPECT_EQ(growMemory(memory.get(), 0), 1u);
  EXPECT_EQ(growMemory(memory.get(), 1), 1u);
  // The data must not move, since the registered base and pointers already taken refer to it.
  EXPECT_EQ(memory.get().data, base);
  EXPECT_EQ(memory.get().size, 2 * kWasmPageBytes);
  EXPECT_EQ(memory.write(2 * kWasmPageBytes - 1), 0);
  EXPECT_EQ(memory.write(2 * kWasmPageBytes), WASM_RT_TRAP_OOB);

  // 2 + 2 = 4 pages is above the maximum of 3, so not even the one page that would fit is opened.
  EXPECT_EQ(growMemory(memory.get(), 2), UINT32_MAX);
  EXPECT_EQ(memory.get().pages, 2u);
  EXPECT_EQ(memory.write(2 * kWasmPageBytes), WASM_RT_TRAP_OOB);
  // In 32 bits 2 + UINT32_MAX wraps to 1, which would look like a size within the maximum.
  EXPECT_EQ(growMemory(memory.get(), UINT32_MAX), UINT32_MAX);
  // The refusals above used nothing up: the third and last page can still be opened.
  EXPECT_EQ(growMemory(memory.get(), 1), 2u);
  EXPECT_EQ(memory.get().size, 3 * kWasmPageBytes);
}

TEST(RuntimeTables, GrowFillsNewElementsUpToTheMaximum) {
  wasm_rt_funcref_table_t table;
  wasm_rt_allocate_funcref_table(&table, 2, 4);
  EXPECT_EQ(table.size, 2u);
  EXPECT_EQ(table.data[1].func, nullptr);
  // The function pointer is only stored here, never called; any non-null function would do.
  const wasm_rt_funcref_t element{5, reinterpret_cast<wasm_rt_function_ptr_t>(&guarded), &table};
  EXPECT_EQ(wasm_rt_grow_funcref_table(&table, 0, element), 2u);
  // Goes from 2 to 4 elements, so indexes 2 and 3 receive the element and the old size is
  // returned.
  EXPECT_EQ(wasm_rt_grow_funcref_table(&table, 2, element), 2u);
  EXPECT_EQ(table.size, 4u);
  EXPECT_EQ(table.data[3].func_type, 5u);
  EXPECT_EQ(table.data[3].module_instance, &table);
  EXPECT_EQ(wasm_rt_grow_funcref_table(&table, 1, element), UINT32_MAX);
  EXPECT_EQ(table.size, 4u);
  wasm_rt_free_funcref_table(&table);
  EXPECT_EQ(table.data, nullptr);
}

// Eight threads register the same signature at once, each writing only its own element of seen,
// and all must get one identity.
TEST(FuncTypes, EqualSignaturesShareOneIdentityAcrossThreads) {
  std::vector<FuncTypeId> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back(
        [&, i] { seen[i] = wasm_rt_register_func_type(3, 1, WASM_RT_I64, WASM_RT_F32, WASM_RT_F64, WASM_RT_I32); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_NE(seen[0], kNoFuncType);
  for (FuncTypeId id : seen) EXPECT_EQ(id, seen[0]);
  EXPECT_EQ(funcTypeFor({WASM_RT_I64, WASM_RT_F32, WASM_RT_F64}, {WASM_RT_I32}), seen[0]);
  EXPECT_NE(funcTypeFor({WASM_RT_I64, WASM_RT_F32, WASM_RT_F64}, {}), seen[0]);
  // Both signatures list i32, i64, f32 in the same order and differ only in where the parameters
  // end, so that split has to be part of the identity.
  EXPECT_NE(funcTypeFor({WASM_RT_I32}, {WASM_RT_I64, WASM_RT_F32}),
            funcTypeFor({WASM_RT_I32, WASM_RT_I64}, {WASM_RT_F32}));
}

TEST(MemoryBaseTable, RegistrationIsIdempotentAndUnregistrationClearsEverySlot) {
  // Only a number to the table: nothing is mapped at this address and the test never accesses it.
  const std::uintptr_t base = 0x7e0000000000;
  EXPECT_FALSE(addressInRegisteredMemory(base));
  EXPECT_TRUE(registerMemoryBase(base));
  EXPECT_TRUE(registerMemoryBase(base));
  EXPECT_TRUE(addressInRegisteredMemory(base));
  // The range covers the whole reservation, not just the open pages, and excludes its end.
  EXPECT_TRUE(addressInRegisteredMemory(base + kMemoryReservationBytes - 1));
  EXPECT_FALSE(addressInRegisteredMemory(base + kMemoryReservationBytes));
  EXPECT_FALSE(addressInRegisteredMemory(base - 1));
  // Registrations are not counted: one call undoes both of those above.
  unregisterMemoryBase(base);
  EXPECT_FALSE(addressInRegisteredMemory(base));
}

TEST(MemoryBaseTable, AFullTableRefusesANewBase) {
  std::vector<std::uintptr_t> bases;
  std::uintptr_t next = 0x100000000000;
  while (bases.size() < kMemoryBaseSlots) {
    // Stops at the first refusal as well, so the test still holds if some slots were taken
    // beforehand. Either way next is a base that is not in the table.
    if (!registerMemoryBase(next)) break;
    bases.push_back(next);
    next += kMemoryReservationBytes;
  }
  EXPECT_FALSE(registerMemoryBase(next));
  EXPECT_FALSE(addressInRegisteredMemory(next));
  // A base that is already in the table is still found.
  EXPECT_TRUE(registerMemoryBase(bases.back()));
  for (std::uintptr_t base : bases) unregisterMemoryBase(base);
  // The same base that was refused fits once slots are free again.
  EXPECT_TRUE(registerMemoryBase(next));
  unregisterMemoryBase(next);
}

TEST(TrapCodes, EachCodeHasTheRuntimesDescription) {
  struct Case {
    int code;
    const char* text;
  };
  // Exhaustion shares the out-of-bounds text. The last two codes are not in the runtime's trap
  // list and must get the fallback text instead of reading past it.
  const std::vector<Case> cases = {
      {WASM_RT_TRAP_NONE, "No error"},
      {WASM_RT_TRAP_OOB, "Out-of-bounds access in linear memory or a table, or call stack exhausted"},
      {WASM_RT_TRAP_INT_OVERFLOW, "Integer overflow on divide or truncation"},
      {WASM_RT_TRAP_DIV_BY_ZERO, "Integer divide by zero"},
      {WASM_RT_TRAP_INVALID_CONVERSION, "Conversion from NaN to integer"},
      {WASM_RT_TRAP_UNREACHABLE, "Unreachable instruction executed"},
      {WASM_RT_TRAP_CALL_INDIRECT, "Invalid call_indirect or return_call_indirect"},
      {WASM_RT_TRAP_UNCAUGHT_EXCEPTION, "Uncaught exception"},
      {WASM_RT_TRAP_EXHAUSTION, "Out-of-bounds access in linear memory or a table, or call stack exhausted"},
      {-1, "invalid trap code"},
      {kScriptExceptionUnwind, "invalid trap code"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(trapDescription(c.code), c.text) << c.code;
    EXPECT_STREQ(wasm_rt_strerror(static_cast<wasm_rt_trap_t>(c.code)), c.text) << c.code;
  }
}

TEST(ModuleExceptions, AnExceptionWithoutATryBlockInsideTheGuardTrapsAtTheGuard) {
  // An outer try target, set before the guard, must not receive the exception.
  WASM_RT_UNWIND_TARGET outer;
  // Reads 0 on the direct pass; a throw that reached this target would come back here with a
  // nonzero value.
  if (WASM_RT_SETJMP(outer) != 0) FAIL() << "the exception escaped its guard";
  wasm_rt_set_unwind_target(&outer);
  // The tag is registered with 4 bytes, the size of the payload.
  const std::uint32_t tag = wasm_rt_register_tag(4);
  const std::uint32_t payload = 0xfeedu;
  const int code = guarded([&] {
    wasm_rt_load_exception(tag, sizeof payload, &payload);
    wasm_rt_throw();
  });
  EXPECT_EQ(code, WASM_RT_TRAP_UNCAUGHT_EXCEPTION);
  // The guard puts back the unwind target that was set before it, while the exception's tag and
  // payload stay readable.
  EXPECT_EQ(wasm_rt_get_unwind_target(), &outer);
  EXPECT_EQ(wasm_rt_exception_tag(), tag);
  EXPECT_EQ(*static_cast<std::uint32_t*>(wasm_rt_exception()), payload);
  // outer lives in this stack frame, so the runtime must not keep pointing to it after the test.
  wasm_rt_set_unwind_target(nullptr);
}

TEST(ModuleExceptions, ATryBlockInsideTheGuardCatchesTheException) {
  bool caught = false;
  const int code = guarded([&] {
    WASM_RT_UNWIND_TARGET target;
    // Not changed after the setjmp, so its value is still defined when the throw jumps back.
    WASM_RT_UNWIND_TARGET* const previous = wasm_rt_get_unwind_target();
    if (WASM_RT_SETJMP(target) == 0) {
      // The target is set only after the setjmp has filled it; throwing to it earlier would jump
      // to an unset context.
      wasm_rt_set_unwind_target(&target);
      wasm_rt_load_exception(wasm_rt_register_tag(0), 0, nullptr);
      wasm_rt_throw();
    }
    // Reached through the jump, as wasm_rt_throw does not return. The previous target goes back
    // before this frame, which holds target, ends.
    wasm_rt_set_unwind_target(previous);
    caught = true;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(caught);
}

TEST(TrapOutsideAGuard, StopsTheProcess) {
  // This style runs the death test in a freshly started process, not just a fork, which matters in
  // a program whose other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(wasm_rt_trap(WASM_RT_TRAP_UNREACHABLE), "outside any guard");
}

}  // namespace
}  // namespace tarvo_aot
