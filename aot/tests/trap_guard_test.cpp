// Traps, faults and script exceptions crossing the module boundary, on a module
// registered by its descriptor and called from scripts.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "aot/host/js_error.h"
#include "aot/host/trap_guard.h"
#include "js_test_context.h"
#include "module_instance.h"
#include "trap_module_descriptor.h"

namespace tarvo_aot::testing {
namespace {

// An out-of-bounds access and an exhausted stack share one message, so a test comparing this text
// can't tell which of them happened.
constexpr char kOutOfBounds[] =
    "Error: wasm trap: Out-of-bounds access in linear memory or a table, or call stack exhausted";

// Every test gets a fresh context in js, so globals set by one test's scripts don't reach another.
class TrapGuard : public ::testing::Test {
 protected:
  // Runs once for the suite, not once per test. The threaded test further down isn't part of this
  // fixture and makes the call itself.
  static void SetUpTestSuite() { installFaultHandlerAfterScriptEngine(); }

  // A slot whose script function is the given script's value.
  ImportSlot scriptImport(const std::string& script) {
    // Only the script function and its context are filled in. The import bridge looks at
    // slot.function first and turns to the script function when no native pointer is set.
    ImportSlot slot;
    slot.scriptFunction = JSValueToObject(js.get(), js.evaluate(script), nullptr);
    slot.context = js.get();
    return slot;
  }

  JSValueRef number(double value) { return JSValueMakeNumber(js.get(), value); }

  JsTestContext js;
};

// One export call that must trap. Arguments are kept as doubles because they are passed as
// JavaScript numbers and only become 32-bit integers in the call adapters.
struct ExportCall {
  const char* name;
  std::string exportName;
  std::vector<double> arguments;  // the byte past memory is filled in by the test
  std::string expectedError;
};

// Each trapping call must return undefined and set the exception. The overflow row divides
// -2147483648 by -1, whose result 2147483648 doesn't fit a signed 32-bit integer.
TEST_F(TrapGuard, TrapsReachTheScriptAsErrorsAndTheThreadGoesOn) {
  ModuleInstance module(js.get(), trapModuleDescriptor(), {scriptImport("(function (a, b) { return a + b; })")});
  ASSERT_EQ(module.instantiateException(), nullptr);
  // Valid addresses run from 0 to the size minus 1, so the size itself is the first address out of
  // bounds.
  const double pastEnd = module.memoryBytes();
  const std::vector<ExportCall> calls = {
      {"division by zero", "divide", {1, 0}, "Error: wasm trap: Integer divide by zero"},
      {"division overflow",
       "divide",
       {-2147483648.0, -1},
       "Error: wasm trap: Integer overflow on divide or truncation"},
      {"load one byte past memory", "load_byte", {pastEnd}, kOutOfBounds},
      {"unbounded recursion", "recurse", {0}, kOutOfBounds},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    std::vector<JSValueRef> arguments;
    for (double a : c.arguments) arguments.push_back(number(a));
    JSValueRef exception = nullptr;
    const JSValueRef result = module.call(c.exportName, arguments, &exception);
    EXPECT_TRUE(JSValueIsUndefined(js.get(), result));
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(js.text(exception), c.expectedError);
    // No guard may stay active on the thread once the outermost export call has returned, even
    // when it ended in a trap.
    EXPECT_EQ(currentGuard(), nullptr);

    JSValueRef none = nullptr;
    // An ordinary call on the same instance must work after each kind of trap, stack exhaustion
    // included. 9 / 2 is cut to 4 by integer division.
    EXPECT_EQ(js.text(module.call("divide", {number(9), number(2)}, &none)), "4");
    EXPECT_EQ(none, nullptr);
  }
}

// The error must come from the calling context's own Error constructor, since the instance check
// would fail for an Error made in another context.
TEST_F(TrapGuard, TheTrapErrorIsAnInstanceOfTheRealmsError) {
  ModuleInstance module(js.get(), trapModuleDescriptor(), {scriptImport("(function () { return 0; })")});
  JSValueRef exception = nullptr;
  module.call("divide", {number(1), number(0)}, &exception);
  ASSERT_NE(exception, nullptr);
  JSObjectRef errorConstructor = JSValueToObject(js.get(), js.evaluate("Error"), nullptr);
  EXPECT_TRUE(JSValueIsInstanceOfConstructor(js.get(), exception, errorConstructor, nullptr));
}

// Strict equality on objects compares identity, so this passes only if the thrown object arrives
// itself, neither copied nor wrapped in an Error.
TEST_F(TrapGuard, AScriptImportThatThrowsEndsTheExportCallWithThatVeryValue) {
  js.evaluate("var thrown = { reason: 'from the import' };");
  ModuleInstance module(js.get(), trapModuleDescriptor(), {scriptImport("(function () { throw thrown; })")});
  JSValueRef exception = nullptr;
  module.call("add_via_host", {number(1), number(2)}, &exception);
  ASSERT_NE(exception, nullptr);
  EXPECT_TRUE(JSValueIsStrictEqual(js.get(), exception, js.evaluate("thrown")));
  EXPECT_EQ(currentGuard(), nullptr);
}

// A native import that fails the way native import code does: a HostFailure
// thrown below, caught at its outermost frame and carried on into the module.
struct FailingImport {
  JSContextRef context;
  JSValueRef value;
};
// The C++ exception is caught inside this function so that it never unwinds through module code;
// throwIntoWasm then carries the value on. That call doesn't come back, which is why no value is
// returned. The binding is the address stored in the slot, so the FailingImport must outlive the
// calls.
std::uint32_t failingNativeImport(void* binding, std::uint32_t, std::uint32_t) {
  const auto& failing = *static_cast<FailingImport*>(binding);
  try {
    throwHostFailure(failing.context, failing.value);
  } catch (const HostFailure& failure) {
    throwIntoWasm(failure.context, failure.value);
  }
}

TEST_F(TrapGuard, AHostFailureInANativeImportEndsTheExportCallWithItsValue) {
  FailingImport failing{js.get(), js.evaluate("({ reason: 'native import failed' })")};
  ImportSlot slot;
  // The bridge casts the pointer back to a function taking the instance word and two 32-bit
  // integers. The declared type and the real signature of failingNativeImport have to agree with
  // that.
  slot.function = {funcTypeFor({WASM_RT_I32, WASM_RT_I32}, {WASM_RT_I32}),
                   reinterpret_cast<wasm_rt_function_ptr_t>(&failingNativeImport), &failing};
  slot.context = js.get();
  ModuleInstance module(js.get(), trapModuleDescriptor(), {slot});
  JSValueRef exception = nullptr;
  module.call("add_via_host", {number(1), number(2)}, &exception);
  EXPECT_EQ(exception, failing.value);
  EXPECT_EQ(currentGuard(), nullptr);
}

// The formula shows the argument order: 4 and 2 give 42, while swapped arguments would give 24.
TEST_F(TrapGuard, AScriptImportsResultReachesTheModule) {
  ModuleInstance module(js.get(), trapModuleDescriptor(), {scriptImport("(function (a, b) { return a * 10 + b; })")});
  JSValueRef exception = nullptr;
  EXPECT_EQ(js.text(module.call("add_via_host", {number(4), number(2)}, &exception)), "42");
  EXPECT_EQ(exception, nullptr);
}

// A body that finishes gives null. One that leaves through a C++ HostFailure or throwIntoWasm
// gives back the very value it was given, while a trap gives a newly made Error.
TEST_F(TrapGuard, RunGuardedReportsHostFailuresTrapsAndScriptUnwinds) {
  const JSValueRef value = js.evaluate("({ tag: 'failure' })");

  EXPECT_EQ(runGuarded(js.get(), [] {}), nullptr);
  EXPECT_EQ(runGuarded(js.get(), [&] { throwHostFailure(js.get(), value); }), value);
  JSValueProtect(js.get(), value);
  EXPECT_EQ(runGuarded(js.get(), [&] { throwIntoWasm(js.get(), value); }), value);
  const JSValueRef trap = runGuarded(js.get(), [] { wasm_rt_trap(WASM_RT_TRAP_UNREACHABLE); });
  EXPECT_EQ(js.text(trap), "Error: wasm trap: Unreachable instruction executed");
  EXPECT_EQ(currentGuard(), nullptr);
}

TEST_F(TrapGuard, AnExceptionFromANestedExportCallGoesOnToTheOuterGuard) {
  // The import calls back into the module, whose nested call traps; the import
  // rethrows what it caught, which must reach the outer caller unchanged.
  js.evaluate("var seen = null;");
  ModuleInstance module(js.get(), trapModuleDescriptor(),
                        {scriptImport("(function () { try { inner(); } catch (e) { seen = e; throw e; } })")});
  // inner() enters the module again, through a guard of its own.
  static ModuleInstance* nested = nullptr;
  nested = &module;
  JSObjectRef reenter = JSObjectMakeFunctionWithCallback(
      js.get(), nullptr,
      [](JSContextRef context, JSObjectRef, JSObjectRef, std::size_t, const JSValueRef[], JSValueRef* exception) {
        // Handing on the exception pointer makes the nested trap a normal JavaScript throw at
        // inner(), which the script's catch can see.
        return nested->call("divide", {JSValueMakeNumber(context, 1), JSValueMakeNumber(context, 0)}, exception);
      });
  js.setGlobal("inner", reenter);
  JSValueRef exception = nullptr;
  module.call("add_via_host", {number(1), number(2)}, &exception);
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(js.text(exception), "Error: wasm trap: Integer divide by zero");
  EXPECT_TRUE(JSValueIsStrictEqual(js.get(), exception, js.evaluate("seen")));
  EXPECT_EQ(currentGuard(), nullptr);
}

// Each thread has its own context and module instance and repeats one kind of failure. A trap
// state shared between threads would show up as another row's message in a thread's list.
TEST(TrapGuardThreads, ThreadsTrappingAtOnceEachGetTheirOwnTrap) {
  installFaultHandlerAfterScriptEngine();
  struct Case {
    const char* exportName;
    bool pastMemory;
    std::string expectedError;
  };
  const std::vector<Case> cases = {
      {"divide", false, "Error: wasm trap: Integer divide by zero"},
      {"load_byte", true, kOutOfBounds},
      {"recurse", false, kOutOfBounds},
      {"add_via_host", false, "thrown by the import"},
  };
  constexpr int kRounds = 10;
  // Sized before the threads start, so the outer vector never moves and each thread appends only
  // to its own inner vector, without a lock.
  std::vector<std::vector<std::string>> errors(cases.size());
  // Holds every thread until all have finished their setup, so that the failing calls overlap.
  std::latch start(static_cast<std::ptrdiff_t>(cases.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index is captured by value because the loop changes it while threads run; the rest is
    // captured by reference and outlives them thanks to the joins below.
    threads.emplace_back([&, i] {
      JsTestContext js;
      ImportSlot slot;
      slot.scriptFunction =
          JSValueToObject(js.get(), js.evaluate("(function () { throw 'thrown by the import'; })"), nullptr);
      slot.context = js.get();
      ModuleInstance module(js.get(), trapModuleDescriptor(), {slot});
      // Zero suits the other exports: divide computes 0 / 0, which traps as a division by zero,
      // and recurse starts at depth 0.
      const double argument = cases[i].pastMemory ? module.memoryBytes() : 0;
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        JSValueRef exception = nullptr;
        module.call(cases[i].exportName, {JSValueMakeNumber(js.get(), argument), JSValueMakeNumber(js.get(), 0)},
                    &exception);
        errors[i].push_back(js.text(exception));
      }
    });
  }
  // Joining comes before the comparison, since the lists may only be read once no thread is
  // writing to them.
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].exportName);
    EXPECT_EQ(errors[i], std::vector<std::string>(kRounds, cases[i].expectedError));
  }
}

struct ErrorCase {
  const char* name;
  const char* setup;
  const char* constructorName;
  const char* expected;  // null: no error object
};

// The constructor is looked up by name in the context at the time of the call, so a script's
// replacement is used. If the name holds a non-object such as 7, a plain Error is made instead. If
// the constructor throws, the result is null, which callers have to allow for.
TEST(MakeJsError, UsesTheRealmsConstructorOrAPlainError) {
  const std::vector<ErrorCase> cases = {
      {"Error", "", "Error", "Error: broken"},
      {"TypeError", "", "TypeError", "TypeError: broken"},
      {"RangeError", "", "RangeError", "RangeError: broken"},
      {"replaced by a script", "TypeError = function (m) { this.m = m; this.toString = () => 'mine ' + m; };",
       "TypeError", "mine broken"},
      {"not an object", "RangeError = 7;", "RangeError", "Error: broken"},
      {"constructor throws", "Error = function () { throw 1; };", "Error", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context per row, because the setup scripts overwrite global constructors.
    JsTestContext js;
    js.evaluate(c.setup);
    JSObjectRef error = makeJsError(js.get(), c.constructorName, "broken");
    if (c.expected == nullptr) {
      EXPECT_EQ(error, nullptr);
    } else {
      EXPECT_EQ(js.text(error), c.expected);
    }
  }
}

}  // namespace
}  // namespace tarvo_aot::testing
