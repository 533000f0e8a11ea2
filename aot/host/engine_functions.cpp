#include "aot/host/engine_functions.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "js/EngineLock.h"

namespace tarvo_aot {
namespace {

// The exported members this uses, called through plain function pointers of the same
// calling convention: a reference or this as a pointer, the engine's one-word value and
// function-pointer wrappers as their word, its small enums as their integers.
using CreateFunction = void* (*)(JSC::VM& vm, void* globalObject, unsigned length, const void* name,
                                 EngineNative native, std::uint8_t visibility, std::uint16_t intrinsic,
                                 EngineNative constructor, const void* signature);
using ThrowException = void* (*)(JSC::VM* vm, void* globalObject, std::int64_t value);

constexpr const char* kCreateSymbol =
    "_ZN3JSC10JSFunction6createERNS_2VMEPNS_14JSGlobalObjectEjRKN3WTF6StringENS5_11FunctionPtrILNS5_6PtrTagE1EFlS4_"
    "PNS_9CallFrameEELNS5_18FunctionAttributesE2EEENS_24ImplementationVisibilityENS_9IntrinsicESF_PKNS_6DOMJIT9SignatureE";
constexpr const char* kThrowSymbol = "_ZN3JSC2VM14throwExceptionEPNS_14JSGlobalObjectENS_7JSValueE";
constexpr const char* kConstructorSymbol =
    "_ZN3JSC29callHostFunctionAsConstructorEPNS_14JSGlobalObjectEPNS_9CallFrameE";

struct EngineSymbols {
  CreateFunction create = nullptr;
  ThrowException throwException = nullptr;
  EngineNative notAConstructor = nullptr;
};

// Resolved once, before any function is made; read-only afterwards.
EngineSymbols gSymbols;

const char* missingSymbol() {
  gSymbols.create = reinterpret_cast<CreateFunction>(dlsym(RTLD_DEFAULT, kCreateSymbol));
  if (gSymbols.create == nullptr) return "JSC::JSFunction::create";
  gSymbols.throwException = reinterpret_cast<ThrowException>(dlsym(RTLD_DEFAULT, kThrowSymbol));
  if (gSymbols.throwException == nullptr) return "JSC::VM::throwException";
  gSymbols.notAConstructor = reinterpret_cast<EngineNative>(dlsym(RTLD_DEFAULT, kConstructorSymbol));
  if (gSymbols.notAConstructor == nullptr) return "JSC::callHostFunctionAsConstructor";
  return nullptr;
}

// What one probe call saw, from either path.
struct ProbeCall {
  JSContextRef context = nullptr;
  JSObjectRef callee = nullptr;
  std::size_t count = 0;
  JSValueRef arguments[4] = {};
};

// The probe runs on one thread, once, before any module function exists.
constexpr std::size_t kProbeCalls = 4;
ProbeCall gProbeSeen[kProbeCalls];
std::size_t gProbeCount = 0;
JSValueRef gProbeError = nullptr;

// Returns its second argument; called without arguments, throws the probe's error.
JSValueRef probeBody(JSContextRef context, JSObjectRef callee, std::size_t count, const JSValueRef arguments[],
                     JSValueRef* exception) {
  if (gProbeCount < kProbeCalls) {
    ProbeCall& seen = gProbeSeen[gProbeCount];
    seen = ProbeCall{context, callee, count, {}};
    for (std::size_t i = 0; i < count && i < 4; ++i) seen.arguments[i] = arguments[i];
  }
  ++gProbeCount;
  if (count == 0) {
    *exception = gProbeError;
    return JSValueMakeUndefined(context);
  }
  return count > 1 ? arguments[1] : JSValueMakeUndefined(context);
}

JSValueRef probeCallback(JSContextRef context, JSObjectRef callee, JSObjectRef, std::size_t count,
                         const JSValueRef arguments[], JSValueRef* exception) {
  return probeBody(context, callee, count, arguments, exception);
}

JSValueRef evaluate(JSGlobalContextRef context, const char* script) {
  JSStringRef source = JSStringCreateWithUTF8CString(script);
  JSValueRef value = JSEvaluateScript(context, source, nullptr, nullptr, 1, nullptr);
  JSStringRelease(source);
  return value;
}

bool isTrue(JSContextRef context, JSValueRef value) {
  return value != nullptr && JSValueIsBoolean(context, value) && JSValueToBoolean(context, value);
}

// One function through one script: its arguments, result, error and constructor behaviour
// as seen by the native side and by the script.
struct ProbeRun {
  bool called = false;  // both calls with arguments returned o
  bool threw = false;   // the call without arguments threw the probe's error
  bool noNew = false;   // `new` threw a TypeError without running the body
  ProbeCall calls[3];   // with arguments, twice, then without
};

ProbeRun runProbe(JSGlobalContextRef context, JSObjectRef function, JSObjectRef object, JSObjectRef script) {
  ProbeRun run;
  gProbeCount = 0;
  const JSValueRef call[] = {function, object};
  JSValueRef thrown = nullptr;
  const JSValueRef result = JSObjectCallAsFunction(context, script, nullptr, 2, call, &thrown);
  if (thrown != nullptr || result == nullptr || !JSValueIsObject(context, result)) return run;
  const auto element = [&](unsigned index) {
    return isTrue(context, JSObjectGetPropertyAtIndex(context, const_cast<JSObjectRef>(result), index, nullptr));
  };
  run.called = element(0);
  run.threw = element(1);
  run.noNew = element(2) && gProbeCount == 3;
  for (std::size_t i = 0; i < 3; ++i) run.calls[i] = gProbeSeen[i];
  return run;
}

bool sameCall(const ProbeCall& a, const ProbeCall& b, std::size_t compared) {
  if (a.count != b.count || a.context != b.context) return false;
  for (std::size_t i = 0; i < compared; ++i)
    if (a.arguments[i] != b.arguments[i]) return false;
  return true;
}

// Calls a host function of each path from the same script and compares what each side saw.
const char* probeMismatch() {
  JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  const char* mismatch = nullptr;
  {
    const JSObjectRef engine = makeEngineFunction<&probeBody>(context);
    JSValueProtect(context, engine);
    const JSObjectRef api = JSObjectMakeFunctionWithCallback(context, nullptr, &probeCallback);
    const JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
    gProbeError = evaluate(context, "new RangeError('probe')");
    JSValueProtect(context, gProbeError);
    const JSValueRef made =
        evaluate(context,
                 "(function (f, o) {"
                 ""
                 "  const results = [f(7, o, 2.5, 'text') === o];"
                 "  results.push(f(-1, o, 2 ** 40, o) === o);"
                 "  try { f(); results.push(false) } catch (e) { results.push(e instanceof RangeError"
                 "    && e.message === 'probe') }"
                 "  try { new f(1, o); results.push(false) } catch (e) {"
                 "    results.push(e instanceof TypeError) }"
                 "  return [results[0] && results[1], results[2], results[3]];"
                 "})");
    const JSObjectRef script = made != nullptr ? JSValueToObject(context, made, nullptr) : nullptr;
    if (script == nullptr) {
      mismatch = "the probe script did not compile";
    } else {
      const ProbeRun byEngine = runProbe(context, engine, object, script);
      const ProbeRun byApi = runProbe(context, api, object, script);
      const JSContextRef global = JSContextGetGlobalContext(context);
      if (!byApi.called || !byApi.threw) mismatch = "the C API function failed the probe";
      else if (!byEngine.called) mismatch = "a call's result came out otherwise";
      else if (!byEngine.threw) mismatch = "a thrown error came out otherwise";
      else if (!byEngine.noNew) mismatch = "`new` on a host function did not throw a TypeError";
      else if (byEngine.calls[0].callee != engine || byEngine.calls[0].context != global)
        mismatch = "the call frame's callee or global object is not where expected";
      else if (!sameCall(byEngine.calls[0], byApi.calls[0], 4) || !sameCall(byEngine.calls[1], byApi.calls[1], 4) ||
               !sameCall(byEngine.calls[2], byApi.calls[2], 0))
        mismatch = "the arguments read from the call frame differ from the C API's";
    }
    JSValueUnprotect(context, gProbeError);
    JSValueUnprotect(context, engine);
    gProbeError = nullptr;
  }
  JSGlobalContextRelease(context);
  return mismatch;
}

bool probeEngineFunctions() {
  if (const char* forced = std::getenv("TARVO_AOT_PUBLIC_CALLS");
      forced != nullptr && std::string(forced) != "0" && !std::string(forced).empty()) {
    std::fputs("[aot] TARVO_AOT_PUBLIC_CALLS is set: module calls go through the engine's public C API\n", stderr);
    return false;
  }
  std::string reason;
  if (sizeof(void*) != sizeof(std::int64_t)) {
    reason = "this is not a 64-bit engine";
  } else if (const char* missing = missingSymbol()) {
    reason = std::string("the engine's library does not export ") + missing;
  } else if (const char* mismatch = probeMismatch()) {
    reason = mismatch;
  }
  if (reason.empty()) return true;
  std::fprintf(stderr,
               "[aot] module calls go through the engine's public C API (slower): the engine's own function "
               "objects failed the start-up check: %s\n",
               reason.c_str());
  return false;
}

}  // namespace

void engine_function::throwValue(void* globalObject, JSValueRef value) {
  std::int64_t encoded;
  std::memcpy(&encoded, &value, sizeof encoded);
  gSymbols.throwException(&tarvo::js::engineOf(static_cast<JSContextRef>(globalObject)), globalObject, encoded);
}

bool engineFunctionsAvailable() {
  static const bool available = probeEngineFunctions();
  return available;
}

JSObjectRef makeEngineFunction(JSContextRef context, EngineNative native) {
  const tarvo::js::EngineLock lock(context);
  // A null name: the engine's String is a single pointer to its contents.
  const void* const name = nullptr;
  void* const globalObject = const_cast<OpaqueJSContext*>(JSContextGetGlobalContext(context));
  return static_cast<JSObjectRef>(gSymbols.create(tarvo::js::engineOf(context), globalObject, 0, &name, native, 0, 0,
                                                  gSymbols.notAConstructor, nullptr));
}

}  // namespace tarvo_aot
