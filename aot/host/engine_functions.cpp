/*
 * Makes host functions and calls script functions through entry points of the engine looked up by
 * symbol name, after a one-time check that they behave like the public C API.
 * engineFunctionsAvailable starts that check: missingSymbol fills gSymbols, probeMismatch runs one
 * script against a host function of each kind, and scriptCallMismatch does the same for calls into
 * script and learns the function cell type. makeEngineFunction, callThroughEngine and throwValue
 * then read gSymbols without checking it, so a caller must have had true from
 * engineFunctionsAvailable first. A failing step prints its reason and makes the answer false for
 * the whole process.
 */
#include "aot/host/engine_functions.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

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

// The engine's CallData: its kind in the first byte (0: not callable), then what a call runs.
struct EngineCallData {
  // Returned by value, so this must be no smaller than the engine's own struct, which the callee
  // writes out in full.
  std::uint64_t words[3];
};
// The engine's ArgList: the arguments in a row and their count.
struct EngineArgList {
  const JSValueRef* values;
  int count;
};
using GetCallData = EngineCallData (*)(const void* cell);
// The form that hands a thrown exception back (and clears it) rather than leaving it pending.
using Call = std::int64_t (*)(void* globalObject, std::int64_t function, const EngineCallData& callData,
                              std::int64_t thisValue, const EngineArgList& arguments, void** exception);

// dlsym matches these names letter for letter. A mangled name carries the parameter types, so an
// engine with a changed parameter list lacks the symbol and the C API path is taken. The return
// type is not in the name; only the probe can notice a change there.
constexpr const char* kCreateSymbol =
    "_ZN3JSC10JSFunction6createERNS_2VMEPNS_14JSGlobalObjectEjRKN3WTF6StringENS5_11FunctionPtrILNS5_6PtrTagE1EFlS4_"
    "PNS_9CallFrameEELNS5_18FunctionAttributesE2EEENS_24ImplementationVisibilityENS_9IntrinsicESF_PKNS_6DOMJIT9SignatureE";
constexpr const char* kThrowSymbol = "_ZN3JSC2VM14throwExceptionEPNS_14JSGlobalObjectENS_7JSValueE";
constexpr const char* kConstructorSymbol =
    "_ZN3JSC29callHostFunctionAsConstructorEPNS_14JSGlobalObjectEPNS_9CallFrameE";
constexpr const char* kGetCallDataSymbol = "_ZN3JSC10JSFunction11getCallDataEPNS_6JSCellE";
constexpr const char* kCallSymbol =
    "_ZN3JSC4callEPNS_14JSGlobalObjectENS_7JSValueERKNS_8CallDataES2_RKNS_7ArgListERN3WTF8NakedPtrINS_9ExceptionEEE";

// An exception cell holds its value in the word after its header.
constexpr std::size_t kExceptionValueOffset = 8;
constexpr std::size_t kCellTypeOffset = 5;

struct EngineSymbols {
  CreateFunction create = nullptr;
  ThrowException throwException = nullptr;
  EngineNative notAConstructor = nullptr;
  GetCallData functionCallData = nullptr;
  Call call = nullptr;
  // The cell type of the engine's function objects, whose call data JSFunction gives;
  // learned by the probe.
  unsigned char functionType = 0;
};

// Resolved once, before any function is made; read-only afterwards.
EngineSymbols gSymbols;

// Stops at the first symbol not found and returns its readable name for the message. Later
// pointers then stay null, and the caller skips the probe that would call through them.
const char* missingSymbol() {
  gSymbols.create = reinterpret_cast<CreateFunction>(dlsym(RTLD_DEFAULT, kCreateSymbol));
  if (gSymbols.create == nullptr) return "JSC::JSFunction::create";
  gSymbols.throwException = reinterpret_cast<ThrowException>(dlsym(RTLD_DEFAULT, kThrowSymbol));
  if (gSymbols.throwException == nullptr) return "JSC::VM::throwException";
  gSymbols.notAConstructor = reinterpret_cast<EngineNative>(dlsym(RTLD_DEFAULT, kConstructorSymbol));
  if (gSymbols.notAConstructor == nullptr) return "JSC::callHostFunctionAsConstructor";
  gSymbols.functionCallData = reinterpret_cast<GetCallData>(dlsym(RTLD_DEFAULT, kGetCallDataSymbol));
  if (gSymbols.functionCallData == nullptr) return "JSC::JSFunction::getCallData";
  gSymbols.call = reinterpret_cast<Call>(dlsym(RTLD_DEFAULT, kCallSymbol));
  if (gSymbols.call == nullptr) return "JSC::call";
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
  // Three calls are expected; the fourth slot is for a new expression that runs the body after
  // all. Recording stops when the slots are full, but the counter goes on, so runProbe sees
  // surplus calls too.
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

// Drops the this object, which engine-made functions do not hand to their body, so both paths run
// the same probeBody.
JSValueRef probeCallback(JSContextRef context, JSObjectRef callee, JSObjectRef, std::size_t count,
                         const JSValueRef arguments[], JSValueRef* exception) {
  return probeBody(context, callee, count, arguments, exception);
}

// Gives null when the script does not parse or throws, and the exception itself is dropped. The
// result is not protected from collection.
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

// Expects the script to return three booleans in the order called, threw, noNew. The flags start
// false, so leaving early on an exception or an odd result reads as a failed probe.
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
  // Two calls with arguments and one without make 3; a count of 4 means that new ran the body
  // before the TypeError came.
  run.noNew = element(2) && gProbeCount == 3;
  for (std::size_t i = 0; i < 3; ++i) run.calls[i] = gProbeSeen[i];
  return run;
}

// Leaves out the callee, as the two paths use different function objects. Comparing handles
// compares the encoded values on a 64-bit engine.
bool sameCall(const ProbeCall& a, const ProbeCall& b, std::size_t compared) {
  if (a.count != b.count || a.context != b.context) return false;
  for (std::size_t i = 0; i < compared; ++i)
    if (a.arguments[i] != b.arguments[i]) return false;
  return true;
}

// The value must be a heap cell, such as an object: its handle is followed as a pointer, which a
// number's is not.
unsigned char cellTypeOf(JSValueRef value) { return reinterpret_cast<const unsigned char*>(value)[kCellTypeOffset]; }

std::uint64_t bitsOf(JSValueRef value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

JSValueRef property(JSContextRef context, JSObjectRef object, const char* name) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  const JSValueRef value = JSObjectGetProperty(context, object, key, nullptr);
  JSStringRelease(key);
  return value;
}

// What one call into script gave back, by either path.
struct ScriptCall {
  // Either path sets just one of result and thrown. A script's undefined has a non-null handle, so
  // a null result means a throw.
  JSValueRef result = nullptr;
  JSValueRef thrown = nullptr;
  bool sawItsCall = false;  // the callee saw this and the arguments as passed
};

using ScriptCaller = JSValueRef (*)(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                                    std::size_t count, const JSValueRef arguments[], JSValueRef* thrown);

// Serves as the probe's reference and as the fallback of callThroughEngine, hence the same
// contract: thrown is written only on a throw, and the result is then null.
JSValueRef callThroughApi(JSContextRef context, JSObjectRef function, JSObjectRef thisObject, std::size_t count,
                          const JSValueRef arguments[], JSValueRef* thrown) {
  JSValueRef exception = nullptr;
  const JSValueRef result =
      JSObjectCallAsFunction(context, function, thisObject, count, count != 0 ? arguments : nullptr, &exception);
  if (exception == nullptr) return result;
  *thrown = exception;
  return nullptr;
}

// Calls a script function into script by each path, with arguments, with none and with
// a throw between them, and compares what the callee saw and what came back.
const char* scriptCallMismatch(JSGlobalContextRef context) {
  const tarvo::js::EngineLock lock(context);
  // The callee is strict because sloppy code would turn a missing this into the global object, the
  // very this the probe passes, and so hide the loss. saw clears seen, so a call that never
  // reaches callee cannot pass on the record of the one before.
  const JSValueRef made =
      evaluate(context,
               "(function () {"
               "  let seen = null;"
               "  function callee(a, b, c) {"
               "    'use strict'; seen = [this, a, b, c, arguments.length];"
               "    if (a === 'throw') throw b;"
               "    return b;"
               "  }"
               "  const saw = (self, a, b, c, n) => {"
               "    const s = seen; seen = null;"
               "    return s !== null && s[0] === self && s[1] === a && s[2] === b && s[3] === c"
               "      && s[4] === n;"
               "  };"
               "  return { callee, saw, arrow: () => 0, object: {}, error: new RangeError('probe') };"
               "})()");
  if (made == nullptr || !JSValueIsObject(context, made)) return "the call probe script did not run";
  const JSObjectRef parts = JSValueToObject(context, made, nullptr);
  const JSObjectRef callee = JSValueToObject(context, property(context, parts, "callee"), nullptr);
  const JSObjectRef saw = JSValueToObject(context, property(context, parts, "saw"), nullptr);
  const JSValueRef arrow = property(context, parts, "arrow");
  const JSValueRef object = property(context, parts, "object");
  const JSValueRef error = property(context, parts, "error");
  const JSObjectRef self = JSContextGetGlobalObject(context);
  const JSObjectRef callback = JSObjectMakeFunctionWithCallback(context, nullptr, &probeCallback);
  if (callee == nullptr || saw == nullptr) return "the call probe script did not run";

  // The cell type the engine gives its call data for through JSFunction: a script function's,
  // an arrow's, a host function object's; never a C API callback's.
  gSymbols.functionType = cellTypeOf(callee);
  const JSObjectRef engineHost = makeEngineFunction<&probeBody>(context);
  // callThroughEngine chooses its path by this one byte, so the three kinds with JSFunction call
  // data must agree on it and the C API callback must differ.
  if (cellTypeOf(arrow) != gSymbols.functionType || cellTypeOf(engineHost) != gSymbols.functionType ||
      cellTypeOf(callback) == gSymbols.functionType)
    return "the engine's function objects do not share one cell type";
  const EngineCallData calleeData = gSymbols.functionCallData(callee);
  const EngineCallData hostData = gSymbols.functionCallData(engineHost);
  // The low byte is the kind. A script function and a native one must both be callable, so not 0,
  // and must differ in kind.
  if ((calleeData.words[0] & 0xff) == 0 || (hostData.words[0] & 0xff) == 0 ||
      (calleeData.words[0] & 0xff) == (hostData.words[0] & 0xff))
    return "a function's call data is not what the engine calls";

  const JSValueRef throwText = evaluate(context, "'throw'");
  const JSValueRef undefined = JSValueMakeUndefined(context);
  const auto run = [&](ScriptCaller caller) {
    std::vector<ScriptCall> calls;
    const auto call = [&](std::initializer_list<JSValueRef> arguments, JSValueRef a, JSValueRef b, JSValueRef c) {
      ScriptCall seen;
      seen.result = caller(context, callee, self, arguments.size(), arguments.begin(), &seen.thrown);
      // The callee has three parameters, so undefined fills those not passed: the throwing call
      // expects 'throw', the error, undefined and a count of 2.
      const JSValueRef expected[] = {self, a, b, c, JSValueMakeNumber(context, double(arguments.size()))};
      seen.sawItsCall = isTrue(context, JSObjectCallAsFunction(context, saw, nullptr, 5, expected, nullptr));
      calls.push_back(seen);
    };
    const JSValueRef seven = JSValueMakeNumber(context, 7), half = JSValueMakeNumber(context, 2.5);
    call({seven, object, half}, seven, object, half);
    call({throwText, error}, throwText, error, undefined);
    // Coming after the throw, this call also shows whether an exception was left pending.
    call({}, undefined, undefined, undefined);
    return calls;
  };
  const std::vector<ScriptCall> byEngine = run(&callThroughEngine);
  const std::vector<ScriptCall> byApi = run(&callThroughApi);
  // Each path is held against fixed outcomes and not only against the other, so a fault common to
  // both is found.
  const ScriptCall expected[] = {{object, nullptr, true}, {nullptr, error, true}, {undefined, nullptr, true}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto same = [&](const ScriptCall& a, const ScriptCall& b) {
      return bitsOf(a.result) == bitsOf(b.result) && bitsOf(a.thrown) == bitsOf(b.thrown) &&
             a.sawItsCall == b.sawItsCall;
    };
    if (!same(byApi[i], expected[i])) return "the C API's call into script failed the probe";
    if (!same(byEngine[i], expected[i]))
      return i == 1 ? "a script's exception came back otherwise" : "a call into script came out otherwise";
  }
  return nullptr;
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
    // Kept in a static variable, which the collector does not scan, hence the protection.
    gProbeError = evaluate(context, "new RangeError('probe')");
    JSValueProtect(context, gProbeError);
    // The arguments mix whole numbers, a negative one, a fraction, one beyond 32 bits (2 ** 40), a
    // string and an object, so a slot read at the wrong place or width shows up.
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
      // The reference is judged first, then what the script saw, then the raw frame data. Calls
      // into script come last, as their check needs a working host function. noNew is asked only
      // of the engine's function.
      if (!byApi.called || !byApi.threw) mismatch = "the C API function failed the probe";
      else if (!byEngine.called) mismatch = "a call's result came out otherwise";
      else if (!byEngine.threw) mismatch = "a thrown error came out otherwise";
      else if (!byEngine.noNew) mismatch = "`new` on a host function did not throw a TypeError";
      else if (byEngine.calls[0].callee != engine || byEngine.calls[0].context != global)
        mismatch = "the call frame's callee or global object is not where expected";
      else if (!sameCall(byEngine.calls[0], byApi.calls[0], 4) || !sameCall(byEngine.calls[1], byApi.calls[1], 4) ||
               !sameCall(byEngine.calls[2], byApi.calls[2], 0))
        mismatch = "the arguments read from the call frame differ from the C API's";
      else mismatch = scriptCallMismatch(context);
    }
    // Balances the protections while the context is still alive; the static is cleared, as it
    // would otherwise point into a released realm.
    JSValueUnprotect(context, gProbeError);
    JSValueUnprotect(context, engine);
    gProbeError = nullptr;
  }
  JSGlobalContextRelease(context);
  return mismatch;
}

// Each test guards the next: the word size lets handles stand for encoded values, and the symbols
// must be found before the probe calls through them. Only the first failure is reported.
bool probeEngineFunctions() {
  // Unset, empty and 0 let the probe run; anything else, even false, forces the C API.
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

// The handle's bits are the encoded value, so they are copied and not converted. The exception
// stays pending in the engine when this returns.
void engine_function::throwValue(void* globalObject, JSValueRef value) {
  std::int64_t encoded;
  std::memcpy(&encoded, &value, sizeof encoded);
  gSymbols.throwException(&tarvo::js::engineOf(static_cast<JSContextRef>(globalObject)), globalObject, encoded);
}

// The static is initialised once while other threads wait, so gSymbols is complete before anyone
// gets an answer. The probe must not ask this function, as it would re-enter its own
// initialisation; that is why makeEngineFunction and callThroughEngine cannot check it themselves.
bool engineFunctionsAvailable() {
  static const bool available = probeEngineFunctions();
  return available;
}

JSValueRef callThroughEngine(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                             std::size_t argumentCount, const JSValueRef arguments[], JSValueRef* thrown) {
  // The call data below comes from JSFunction's own function, which fits only objects of the cell
  // type learned by the probe.
  if (cellTypeOf(function) != gSymbols.functionType)
    return callThroughApi(context, function, thisObject, argumentCount, arguments, thrown);
  const EngineCallData callData = gSymbols.functionCallData(function);
  const EngineArgList list{arguments, static_cast<int>(argumentCount)};
  void* exception = nullptr;
  const std::int64_t result =
      gSymbols.call(const_cast<OpaqueJSContext*>(context), static_cast<std::int64_t>(bitsOf(function)), callData,
                    static_cast<std::int64_t>(bitsOf(thisObject)), list, &exception);
  if (exception != nullptr) {
    // The engine hands back a cell wrapping the thrown value. The value is taken out, so the
    // caller gets, say, the RangeError itself, as from the C API. On success thrown stays
    // untouched.
    std::memcpy(thrown, static_cast<const unsigned char*>(exception) + kExceptionValueOffset, sizeof *thrown);
    return nullptr;
  }
  JSValueRef value;
  std::memcpy(&value, &result, sizeof value);
  return value;
}

// Takes the lock itself, so callers need not hold it. scriptCallMismatch calls this with the lock
// already held, so the lock has to allow nesting.
JSObjectRef makeEngineFunction(JSContextRef context, EngineNative native) {
  const tarvo::js::EngineLock lock(context);
  // A null name: the engine's String is a single pointer to its contents.
  const void* const name = nullptr;
  void* const globalObject = const_cast<OpaqueJSContext*>(JSContextGetGlobalContext(context));
  // The name goes by address, so the engine finds a null String there and not a null reference.
  // notAConstructor is what runs on new and throws the TypeError.
  return static_cast<JSObjectRef>(gSymbols.create(tarvo::js::engineOf(context), globalObject, 0, &name, native, 0, 0,
                                                  gSymbols.notAConstructor, nullptr));
}

}  // namespace tarvo_aot
