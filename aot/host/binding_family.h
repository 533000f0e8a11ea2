#pragma once

// The members of a linked module's binding family that depend only on a signature
// (and, for imports, on the import's index within its kind). The module generator
// instantiates them for each module: import bridges and cell accessors under the
// symbol names the translated code calls, call adapters for every function type.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <JavaScriptCore/JavaScript.h>
#include <wasm-rt.h>

#include "aot/host/descriptor.h"
#include "aot/host/trap_guard.h"
#include "js/EngineLock.h"

namespace tarvo_aot {

// Conversions between script values and one module value type. Conversions pass
// no exception slot: a conversion that throws yields the engine's failure value.
template <class T>
struct WasmValue;

template <>
struct WasmValue<std::uint32_t> {
  static std::uint32_t fromJs(JSContextRef context, JSValueRef value) {
    return static_cast<std::uint32_t>(JSValueToInt32(context, value, nullptr));
  }
  static JSValueRef toJs(JSContextRef context, std::uint32_t value) {
    return JSValueMakeNumber(context, static_cast<std::int32_t>(value));
  }
};

template <>
struct WasmValue<std::uint64_t> {
  static std::uint64_t fromJs(JSContextRef context, JSValueRef value) {
    return static_cast<std::uint64_t>(JSValueToInt64(context, value, nullptr));
  }
  static JSValueRef toJs(JSContextRef context, std::uint64_t value) {
    return JSBigIntCreateWithInt64(context, static_cast<std::int64_t>(value), nullptr);
  }
};

template <>
struct WasmValue<float> {
  static float fromJs(JSContextRef context, JSValueRef value) {
    return static_cast<float>(JSValueToNumber(context, value, nullptr));
  }
  static JSValueRef toJs(JSContextRef context, float value) {
    return JSValueMakeNumber(context, static_cast<double>(value));
  }
};

template <>
struct WasmValue<double> {
  static double fromJs(JSContextRef context, JSValueRef value) { return JSValueToNumber(context, value, nullptr); }
  static JSValueRef toJs(JSContextRef context, double value) { return JSValueMakeNumber(context, value); }
};

inline JSValueRef argumentOrUndefined(JSContextRef context, std::size_t index, std::size_t count,
                                      const JSValueRef arguments[]) {
  return index < count ? arguments[index] : JSValueMakeUndefined(context);
}

// JsCallAdapter of one function type: converts the arguments left to right (missing
// ones are undefined, extra ones are never touched), calls the function with its
// instance first, and converts the result (null for a type without one). Its
// caller holds the engine's lock when the type converts values, so that each
// conversion is a nested acquire rather than a full one.
template <class Signature>
struct CallAdapter;

template <class Result, class... Params>
struct CallAdapter<Result(Params...)> {
  static constexpr bool kConvertsValues = sizeof...(Params) != 0 || !std::is_void_v<Result>;

  static JSValueRef call(JSContextRef context, const FuncRef& function, std::size_t count,
                         const JSValueRef arguments[]) {
    return callWith(context, function, count, arguments, std::index_sequence_for<Params...>{});
  }

 private:
  template <std::size_t... Index>
  static JSValueRef callWith(JSContextRef context, const FuncRef& function, [[maybe_unused]] std::size_t count,
                             [[maybe_unused]] const JSValueRef arguments[], std::index_sequence<Index...>) {
    // A braced list evaluates its elements in order: conversions run left to right.
    const std::tuple<Params...> values{
        WasmValue<Params>::fromJs(context, argumentOrUndefined(context, Index, count, arguments))...};
    const auto native = reinterpret_cast<Result (*)(void*, Params...)>(function.func);
    if constexpr (std::is_void_v<Result>) {
      native(function.module_instance, std::get<Index>(values)...);
      return nullptr;
    } else {
      return WasmValue<Result>::toJs(context, native(function.module_instance, std::get<Index>(values)...));
    }
  }
};

// The script path of an import bridge: arguments become script values on the
// stack, the slot's script function is called and its result is converted back.
// With values to convert, all of it happens under one hold of the engine's lock
// (nested when a script call into the module holds it already); a call of ":"
// is the engine's one call and its own lock. A throw leaves through the guard
// once the lock is let go: the unwind skips destructors.
template <class Result, class... Params>
[[gnu::noinline]] Result callScriptImport(const ImportSlot& slot, Params... arguments) {
  const JSContextRef context = slot.context;
  JSValueRef thrown = nullptr;
  [[maybe_unused]] std::conditional_t<std::is_void_v<Result>, int, Result> converted{};
  {
    [[maybe_unused]] const std::optional<tarvo::js::EngineLock> lock =
        CallAdapter<Result(Params...)>::kConvertsValues ? std::optional<tarvo::js::EngineLock>(std::in_place, context)
                                                         : std::nullopt;
    JSValueRef result;
    if constexpr (sizeof...(Params) == 0) {
      result = callScriptFunction(slot, 0, nullptr, &thrown);
    } else {
      const JSValueRef values[] = {WasmValue<Params>::toJs(context, arguments)...};
      result = callScriptFunction(slot, sizeof...(Params), values, &thrown);
    }
    if constexpr (!std::is_void_v<Result>) {
      if (thrown == nullptr) converted = WasmValue<Result>::fromJs(context, result);
    }
  }
  if (thrown != nullptr) throwIntoWasm(context, thrown);
  if constexpr (!std::is_void_v<Result>) return converted;
}

inline const ImportModuleRecord& importRecordOf(const void* translatedRecord) {
  return *static_cast<const ImportModuleRecord*>(translatedRecord)->self;
}

// ImportBridge of the function import at index Index within its import module:
// the bound native function with the slot's instance word (a tail call that
// converts nothing), else the script function.
template <std::size_t Index, class Signature>
struct ImportBridge;

template <std::size_t Index, class Result, class... Params>
struct ImportBridge<Index, Result(Params...)> {
  [[gnu::always_inline]] static inline Result call(const void* record, Params... arguments) {
    const ImportSlot& slot = importRecordOf(record).functions[Index];
    if (slot.function.func != nullptr) {
      return reinterpret_cast<Result (*)(void*, Params...)>(slot.function.func)(slot.function.module_instance,
                                                                                 arguments...);
    }
    return callScriptImport<Result, Params...>(slot, arguments...);
  }
};

// Cell accessors: what the translated module keeps for each memory, table and
// global import, read once while it instantiates.
inline wasm_rt_memory_t* importedMemory(const void* record, std::size_t index) {
  return importRecordOf(record).memories[index];
}
inline wasm_rt_funcref_table_t* importedTable(const void* record, std::size_t index) {
  return importRecordOf(record).tables[index];
}
inline std::uint32_t* importedGlobal(const void* record, std::size_t index) {
  return reinterpret_cast<std::uint32_t*>(importRecordOf(record).globals[index]);
}

}  // namespace tarvo_aot
