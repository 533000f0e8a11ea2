// Calls across the module boundary from a realm's scripts, through the module
// host's `aot` object and, on the same .wasm bytes, through the engine's own
// WebAssembly: a no-op export called from script, and a script import called
// from the module. Beside them the floors of the engine's C API, which every
// crossing of ours goes through: script calling a native callback that makes no
// engine call at all, and native code calling an empty script function from
// inside such a callback, through the C API and through the engine's own call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <JavaScriptCore/JavaScript.h>

#include "aot/host/engine_functions.h"
#include "aot/script/install_aot.h"
#include "js/EngineLock.h"
#include "bench_exit.h"

namespace {

constexpr int kCallsPerRun = 10000;

std::vector<unsigned char> benchModuleBytes() {
  std::ifstream file(TARVO_AOT_BENCH_WASM, std::ios::binary);
  if (!file) throw std::runtime_error("no module at " TARVO_AOT_BENCH_WASM);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One realm-like context with `__native.aot`, the module's bytes as `bytes`, and
// a script function `run(n)` made from the given setup script.
class BenchRealm {
 public:
  explicit BenchRealm(const std::string& setup) : context_(JSGlobalContextCreate(nullptr)) {
    JSObjectRef global = JSContextGetGlobalObject(context_);
    JSObjectRef native = JSObjectMake(context_, nullptr, nullptr);
    set(global, "__native", native);
    tarvo_aot::installAotWebAssembly(context_, native);
    const std::vector<unsigned char> bytes = benchModuleBytes();
    JSObjectRef array = JSObjectMakeTypedArray(context_, kJSTypedArrayTypeUint8Array, bytes.size(), nullptr);
    std::memcpy(JSObjectGetTypedArrayBytesPtr(context_, array, nullptr), bytes.data(), bytes.size());
    set(global, "bytes", array);
    set(global, "emptyCallback", JSObjectMakeFunctionWithCallback(context_, nullptr, &emptyCallback));
    // A callable object of a class of its own, the form a module function takes (its
    // record is the object's private data).
    JSClassDefinition callable = kJSClassDefinitionEmpty;
    callable.callAsFunction = &emptyCallback;
    JSClassRef callableClass = JSClassCreate(&callable);
    set(global, "emptyClassCallback", JSObjectMake(context_, callableClass, nullptr));
    JSClassRelease(callableClass);
    set(global, "callScriptFunction", JSObjectMakeFunctionWithCallback(context_, nullptr, &callScriptFunction));
    set(global, "callScriptFunctionByEngine",
        JSObjectMakeFunctionWithCallback(context_, nullptr, &callScriptFunctionByEngine));
    const JSValueRef made = evaluate(setup + "; run");
    run_ = JSValueToObject(context_, made, nullptr);
    JSValueProtect(context_, run_);
  }
  ~BenchRealm() {
    JSValueUnprotect(context_, run_);
    tarvo_aot::dropAotRealm(context_);
    JSGlobalContextRelease(context_);
  }

  void run(int calls) {
    const JSValueRef count = JSValueMakeNumber(context_, calls);
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(context_, run_, nullptr, 1, &count, &exception);
    if (exception != nullptr) throw std::runtime_error("benchmark script threw");
  }

 private:
  // Makes no engine call: answers the function itself.
  static JSValueRef emptyCallback(JSContextRef, JSObjectRef function, JSObjectRef, size_t, const JSValueRef[],
                                  JSValueRef*) {
    return function;
  }
  // callScriptFunction(f, n): calls f n times with no arguments, under one hold of the
  // engine's lock as a module call into script imports holds it.
  static JSValueRef callScriptFunction(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count,
                                       const JSValueRef arguments[], JSValueRef* exception) {
    const tarvo::js::EngineLock lock(context);
    if (count < 2 || !JSValueIsObject(context, arguments[0])) return function;
    JSObjectRef target = JSValueToObject(context, arguments[0], nullptr);
    const int calls = int(JSValueToNumber(context, arguments[1], nullptr));
    for (int i = 0; i < calls && *exception == nullptr; ++i)
      JSObjectCallAsFunction(context, target, nullptr, 0, nullptr, exception);
    return function;
  }

  // callScriptFunctionByEngine(f, n): the same through the engine's own call, which a module's
  // script imports take where the start-up check passed.
  static JSValueRef callScriptFunctionByEngine(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count,
                                               const JSValueRef arguments[], JSValueRef* exception) {
    const tarvo::js::EngineLock lock(context);
    if (count < 2 || !JSValueIsObject(context, arguments[0]) || !tarvo_aot::engineFunctionsAvailable()) return function;
    JSObjectRef target = JSValueToObject(context, arguments[0], nullptr);
    JSObjectRef self = JSContextGetGlobalObject(context);
    const int calls = int(JSValueToNumber(context, arguments[1], nullptr));
    for (int i = 0; i < calls && *exception == nullptr; ++i)
      tarvo_aot::callThroughEngine(context, target, self, 0, nullptr, exception);
    return function;
  }

  void set(JSObjectRef object, const char* name, JSValueRef value) {
    JSStringRef property = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(context_, object, property, value, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(property);
  }
  JSValueRef evaluate(const std::string& script) {
    JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    const JSValueRef result = JSEvaluateScript(context_, source, nullptr, nullptr, 1, &exception);
    JSStringRelease(source);
    if (exception != nullptr) throw std::runtime_error("benchmark setup threw: " + script);
    return result;
  }

  JSGlobalContextRef context_;
  JSObjectRef run_ = nullptr;
};

void runCalls(benchmark::State& state, const std::string& setup) {
  BenchRealm realm(setup);
  realm.run(kCallsPerRun);  // warm up the engine's tiers
  for (auto _ : state) realm.run(kCallsPerRun);
  state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

constexpr char kAotInstance[] =
    "var ticks = 0;"
    "var instance = __native.aot.instantiate(__native.aot.compile(bytes), { env: { tick: () => { ++ticks; } } })";
constexpr char kEngineInstance[] =
    "var ticks = 0;"
    "var instance = new WebAssembly.Instance(new WebAssembly.Module(bytes), { env: { tick: () => { ++ticks; } } })"
    ".exports";

void BM_NoopExportFromScript_ModuleHost(benchmark::State& state) {
  runCalls(state, std::string(kAotInstance) +
                      "; var noop = instance.noop;"
                      "function run(n) { for (var i = 0; i < n; ++i) noop(); }");
}

void BM_NoopExportFromScript_EngineWebAssembly(benchmark::State& state) {
  runCalls(state, std::string(kEngineInstance) +
                      "; var noop = instance.noop;"
                      "function run(n) { for (var i = 0; i < n; ++i) noop(); }");
}

// Two numbers in and one out: the crossing with values to convert.
void BM_AddExportFromScript_ModuleHost(benchmark::State& state) {
  runCalls(state, std::string(kAotInstance) +
                      "; var add = instance.add;"
                      "function run(n) { var s = 0; for (var i = 0; i < n; ++i) s = add(s, i); return s; }");
}

void BM_AddExportFromScript_EngineWebAssembly(benchmark::State& state) {
  runCalls(state, std::string(kEngineInstance) +
                      "; var add = instance.add;"
                      "function run(n) { var s = 0; for (var i = 0; i < n; ++i) s = add(s, i); return s; }");
}

void BM_ScriptImportFromModule_ModuleHost(benchmark::State& state) {
  runCalls(state, std::string(kAotInstance) + "; function run(n) { instance.repeat(n); }");
}

void BM_ScriptImportFromModule_EngineWebAssembly(benchmark::State& state) {
  runCalls(state, std::string(kEngineInstance) + "; function run(n) { instance.repeat(n); }");
}

// The floor of a script call into native code through the engine's C API: the callback
// wrapper lets go of the engine's lock and takes it again around every call.
void BM_EmptyCallbackFromScript_EngineCApiFloor(benchmark::State& state) {
  runCalls(state, "function run(n) { for (var i = 0; i < n; ++i) emptyCallback(); }");
}

// The same floor for a callable object of a class, which a module function is: the engine's
// call of such an object does more than its call of a plain callback function.
void BM_EmptyClassCallbackFromScript_EngineCApiFloor(benchmark::State& state) {
  runCalls(state, "function run(n) { for (var i = 0; i < n; ++i) emptyClassCallback(); }");
}

// The floor of a native call into script: one engine entry per call.
void BM_EmptyScriptFunctionFromNative_EngineCApiFloor(benchmark::State& state) {
  runCalls(state, "var ticks = 0; function tick() { ++ticks; } function run(n) { callScriptFunction(tick, n); }");
}

// The floor of the engine's own call into script, the way a module's script imports go.
void BM_EmptyScriptFunctionFromNative_EngineCallFloor(benchmark::State& state) {
  if (!tarvo_aot::engineFunctionsAvailable()) {
    state.SkipWithError("the engine's own calls failed the start-up check");
    return;
  }
  runCalls(state,
           "var ticks = 0; function tick() { ++ticks; } function run(n) { callScriptFunctionByEngine(tick, n); }");
}

BENCHMARK(BM_NoopExportFromScript_ModuleHost);
BENCHMARK(BM_NoopExportFromScript_EngineWebAssembly);
BENCHMARK(BM_AddExportFromScript_ModuleHost);
BENCHMARK(BM_AddExportFromScript_EngineWebAssembly);
BENCHMARK(BM_ScriptImportFromModule_ModuleHost);
BENCHMARK(BM_ScriptImportFromModule_EngineWebAssembly);
BENCHMARK(BM_EmptyCallbackFromScript_EngineCApiFloor);
BENCHMARK(BM_EmptyClassCallbackFromScript_EngineCApiFloor);
BENCHMARK(BM_EmptyScriptFunctionFromNative_EngineCApiFloor);
BENCHMARK(BM_EmptyScriptFunctionFromNative_EngineCallFloor);

}  // namespace

TARVO_BENCHMARK_MAIN()
